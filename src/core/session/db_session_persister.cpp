// The session back end over nb_sessions. The token column holds the SHA-256 of the session id,
// so the table alone never lets anyone take over a session.
#include <memory>
#include <string>

#include "core/db/database.h"
#include "core/session/session_persister.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "platform/crypto/hash.h"

namespace nb {
namespace {

constexpr size_t kMaxUserAgentBytes = 255;
constexpr int64_t kMaxRowsPerUser = 20;

constexpr const char* kLoadSQL =
    "SELECT token, kind, user_id, csrf, username, expire_at, last_seen FROM nb_sessions "
    "WHERE token = ? AND kind = ? LIMIT 1";
// For a table made before last_seen existed.
constexpr const char* kLoadWithoutLastSeenSQL =
    "SELECT token, kind, user_id, csrf, username, expire_at FROM nb_sessions "
    "WHERE token = ? AND kind = ? LIMIT 1";

// At most max_bytes bytes, never ending inside a UTF-8 sequence (the column is utf8mb4 and
// strict mode refuses half a character).
std::string cutAtCharBoundary(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The database when it can be used for sessions, else null.
std::shared_ptr<Database> sessionDB() {
  std::shared_ptr<Database> db = DB();
  if (!db || !EnsureSessionsTable()) return nullptr;
  return db;
}

Session sessionFromRow(const Row& row, const std::string& session_id) {
  Session s;
  s.ID = session_id;
  s.Kind = AsString(Col(row, "kind"));
  s.UserID = AsInt64(Col(row, "user_id"));
  s.Username = AsString(Col(row, "username"));
  s.CSRF = AsString(Col(row, "csrf"));
  s.ExpiresAt = AsInt64(Col(row, "expire_at"));
  s.LastSeen = AsInt64(Col(row, "last_seen"));
  return s;
}

class DBSessionPersister : public SessionPersister {
 public:
  Error Delete(const std::string& session_id) override {
    std::shared_ptr<Database> db = session_id.empty() ? nullptr : sessionDB();
    if (!db) return ErrSessionMemoryOnly();
    return errorOf(db->DeletePrepared("DELETE FROM nb_sessions WHERE token = ?",
                                      {sessionTokenDigest(session_id)}));
  }

  Result<std::optional<Session>> Load(const std::string& session_id,
                                      std::string_view kind) override {
    std::shared_ptr<Database> db = session_id.empty() ? nullptr : sessionDB();
    if (!db) return ErrSessionMemoryOnly();
    const std::string token = sessionTokenDigest(session_id);
    const Args args{token, std::string(kind)};
    auto row = db->GetRowPrepared(kLoadSQL, args);
    if (!row) row = db->GetRowPrepared(kLoadWithoutLastSeenSQL, args);
    if (!row) return row.error();
    if (!row->has_value()) return std::optional<Session>();
    Session s = sessionFromRow(**row, session_id);
    if (s.ExpiresAt > 0 && s.ExpiresAt < now()) {
      db->DeletePrepared("DELETE FROM nb_sessions WHERE token = ?", {token});
      return std::optional<Session>();
    }
    return std::optional<Session>(std::move(s));
  }

  Error Revoke(std::string_view kind, int64_t user_id) override {
    std::shared_ptr<Database> db = user_id > 0 ? sessionDB() : nullptr;
    if (!db) return ErrSessionMemoryOnly();
    return errorOf(db->DeletePrepared("DELETE FROM nb_sessions WHERE kind = ? AND user_id = ?",
                                      {std::string(kind), user_id}));
  }

  Error Save(const Session& s, const std::string& client_ip,
             const std::string& user_agent) override {
    std::shared_ptr<Database> db = sessionDB();
    if (!db) return ErrSessionMemoryOnly();
    const int64_t now_sec = now();
    const std::string token = sessionTokenDigest(s.ID);
    auto inserted = db->InsertPrepared(
        "INSERT INTO nb_sessions (kind, user_id, token, csrf, username, expire_at, client_ip, "
        "user_agent, created_at, last_seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {s.Kind, s.UserID, token, s.CSRF, s.Username, s.ExpiresAt, client_ip,
         cutAtCharBoundary(trimSpace(user_agent), kMaxUserAgentBytes), now_sec,
         s.LastSeen > 0 ? s.LastSeen : now_sec});
    if (!inserted) {
      logf("[会话] 写入失败 kind={} user={}: {}", s.Kind, s.UserID, inserted.error().message());
      return inserted.error();
    }
    // The trim runs on its own: a failed trim only leaves extra rows until the next save,
    // and keeping it out of the insert's transaction spares parallel sign-ins of one member
    // from waiting on each other's row locks.
    if (Error trimmed = pruneRows(*db, s.Kind, s.UserID, token, now_sec)) {
      logf("[会话] 清理旧会话失败 kind={} user={}: {}", s.Kind, s.UserID, trimmed.message());
    }
    return Error();
  }

  Error Touch(const std::string& session_id, int64_t last_seen) override {
    std::shared_ptr<Database> db = (session_id.empty() || last_seen <= 0) ? nullptr : sessionDB();
    if (!db) return ErrSessionMemoryOnly();
    return errorOf(db->UpdatePrepared("UPDATE nb_sessions SET last_seen = ? WHERE token = ?",
                                      {last_seen, sessionTokenDigest(session_id)}));
  }

 private:
  // Drops the owner's ended rows and keeps at most the newest 20, the one just written among
  // them. Failures only leave extra rows behind.
  static Error pruneRows(Database& db, const std::string& kind, int64_t user_id,
                         const std::string& kept_token, int64_t now_sec) {
    auto ended = db.DeletePrepared(
        "DELETE FROM nb_sessions WHERE kind = ? AND user_id = ? AND expire_at > 0 "
        "AND expire_at < ?",
        {kind, user_id, now_sec});
    if (!ended) return ended.error();
    auto count = db.GetOnePrepared(
        "SELECT COUNT(*) FROM nb_sessions WHERE kind = ? AND user_id = ?", {kind, user_id});
    if (!count) return count.error();
    const int64_t excess = AsInt64(*count) - kMaxRowsPerUser;
    if (excess <= 0) return {};
    return errorOf(db.DeletePrepared(
        "DELETE FROM nb_sessions WHERE kind = ? AND user_id = ? AND token <> ? "
        "ORDER BY created_at ASC LIMIT ?",
        {kind, user_id, kept_token, excess}));
  }
};

}  // namespace

Error ErrSessionMemoryOnly() { return Error("session memory only"); }

std::string sessionTokenDigest(std::string_view session_id) {
  return crypto::sha256Hex(session_id);
}

std::shared_ptr<SessionPersister> dbSessionPersister() {
  return std::make_shared<DBSessionPersister>();
}

}  // namespace nb
