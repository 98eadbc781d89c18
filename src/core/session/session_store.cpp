/*
 * Issues, finds, refreshes and ends login sessions. Look-ups go to an in-memory map first and fall
 * through to an optional persister, whose answer is put back into the map; creating or ending a
 * session changes the map before the persister. The map, the persister pointer and the sweep
 * counters share the mutex mu, and methods copy out what they need under it and call the persister
 * after releasing it. A stored session is not modified in place: a change replaces the map's
 * pointer, so a caller may keep reading the one it got.
 */
#include "core/session/session_store.h"

#include <algorithm>
#include <utility>

#include "core/web/client_ip.h"
#include "core/web/clock.h"
#include "core/web/token.h"

namespace nb {
namespace {

constexpr size_t kSessionIdBytes = 32;
constexpr size_t kCsrfBytes = 16;
constexpr int64_t kTouchIntervalSec = 30;
constexpr size_t kMinInsertsBetweenSweeps = 1024;

// Path "/" is the Cookie default.
http::Cookie sessionCookie(std::string_view kind, const std::string& value, int64_t max_age,
                           bool secure) {
  http::Cookie c;
  c.name = std::string(sessionCookieName(kind));
  c.value = value;
  c.max_age = max_age;
  c.http_only = true;
  c.secure = secure;
  c.same_site = std::string("Lax");
  return c;
}

// The cookie value of that kind, or "" when the request has none.
std::string sessionIdFromCookie(const http::Request& req, std::string_view kind) {
  return req.cookie(sessionCookieName(kind)).value_or("");
}

}  // namespace

SessionPtr Store::Issue(http::Response& res, const http::Request* req, std::string_view kind,
                        int64_t user_id, const std::string& username, bool secure) {
  if (req) {
    const std::string old_id = sessionIdFromCookie(*req, kind);
    // The new cookie takes the old id away from the browser, so the old session is ended here
    // rather than left live until it expires.
    if (!old_id.empty()) Delete(old_id);
  }
  const int64_t now_sec = now();
  const int64_t lifetime = sessionLifetime(kind);
  auto session = std::make_shared<Session>();
  session->ID = RandomToken(kSessionIdBytes);
  session->Kind = std::string(kind);
  session->UserID = user_id;
  session->Username = username;
  session->CSRF = RandomToken(kCsrfBytes);
  session->ExpiresAt = now_sec + lifetime;
  session->LastSeen = now_sec;

  std::string client_ip, user_agent;
  if (req) {
    client_ip = ClientIP(*req);
    user_agent = req->header("User-Agent");
  }
  putMem(session);
  // A failed save leaves the session in memory only; the persister logs its own failures.
  if (auto p = persister()) p->Save(*session, client_ip, user_agent);
  res.setCookie(sessionCookie(kind, session->ID, lifetime, secure));
  return session;
}

SessionPtr Store::FromRequest(const http::Request& req, std::string_view kind) {
  SessionPtr session = Find(sessionIdFromCookie(req, kind), kind);
  if (session && kind == kSessionKindAdmin) session = touchSeen(std::move(session), now());
  return session;
}

SessionPtr Store::Find(const std::string& session_id, std::string_view kind) {
  if (session_id.empty()) return nullptr;
  const int64_t now_sec = now();
  SessionPtr session = getMem(session_id, now_sec);
  // The kind is part of the match: an id held in memory under another kind counts as a miss and is
  // put to the persister.
  if (!session || session->Kind != kind) {
    session = loadThroughPersister(session_id, kind, now_sec);
  }
  if (!session) return nullptr;
  if (!sessionAlive(session.get(), now_sec)) {
    Delete(session_id);
    return nullptr;
  }
  return session;
}

void Store::Delete(const std::string& session_id) {
  delMem(session_id);
  if (auto p = persister()) p->Delete(session_id);
}

void Store::RevokeUser(std::string_view kind, int64_t user_id) {
  {
    std::lock_guard<std::mutex> lock(mu);
    std::erase_if(data, [&](const auto& entry) {
      return entry.second->Kind == kind && entry.second->UserID == user_id;
    });
  }
  if (auto p = persister()) p->Revoke(kind, user_id);
}

void Store::ClearCookie(http::Response& res, std::string_view kind) {
  http::Cookie c;  // path "/", no other attributes
  c.name = std::string(sessionCookieName(kind));
  c.max_age = 0;
  res.setCookie(c);
}

SessionPtr Store::Get(const std::string& session_id) { return getMem(session_id, now()); }

void Store::Put(const Session& session) { putMem(std::make_shared<const Session>(session)); }

void Store::SetPersister(std::shared_ptr<SessionPersister> persister) {
  std::lock_guard<std::mutex> lock(mu);
  db = std::move(persister);
}

size_t Store::memorySize() const {
  std::lock_guard<std::mutex> lock(mu);
  return data.size();
}

// Returns a counted copy, so a persister in use on one thread stays alive when SetPersister swaps
// it on another.
std::shared_ptr<SessionPersister> Store::persister() const {
  std::lock_guard<std::mutex> lock(mu);
  return db;
}

SessionPtr Store::getMem(const std::string& session_id, int64_t now_sec) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = data.find(session_id);
  if (it == data.end()) return nullptr;
  if (!sessionAlive(it->second.get(), now_sec)) {
    data.erase(it);
    return nullptr;
  }
  return it->second;
}

SessionPtr Store::getMemOfKind(const std::string& session_id, std::string_view kind,
                               int64_t now_sec) {
  SessionPtr session = getMem(session_id, now_sec);
  return session && session->Kind == kind ? session : nullptr;
}

void Store::putMem(SessionPtr session) {
  std::lock_guard<std::mutex> lock(mu);
  // std::move is only a cast here; the pointer is emptied inside the assignment, after session->ID
  // has been read for the key.
  data[session->ID] = std::move(session);
  // After a sweep that kept 5000 sessions the next one comes at the 5000th insert; after one that
  // kept 10 it waits for 1024. Storing over an existing id counts as an insert too.
  if (++inserts_since_sweep >= std::max(kMinInsertsBetweenSweeps, kept_by_last_sweep)) {
    // mu is already held and is not recursive. now() runs under it as well, so a replacement test
    // clock must not call back into the store.
    sweepLocked(now());
  }
}

void Store::delMem(const std::string& session_id) {
  std::lock_guard<std::mutex> lock(mu);
  data.erase(session_id);
}

// Memory had nothing usable under the id: the persister decides, memory is the fallback
// when it fails. Whatever anyone answers, the result is of the requested kind.
SessionPtr Store::loadThroughPersister(const std::string& session_id, std::string_view kind,
                                       int64_t now_sec) {
  std::shared_ptr<SessionPersister> p = persister();
  if (!p) return getMemOfKind(session_id, kind, now_sec);
  auto loaded = p->Load(session_id, kind);
  if (!loaded) return getMemOfKind(session_id, kind, now_sec);
  if (!loaded->has_value()) {
    delMem(session_id);
    return nullptr;
  }
  if ((*loaded)->Kind != kind || (*loaded)->ID != session_id) return nullptr;
  auto session = std::make_shared<const Session>(std::move(**loaded));
  putMem(session);
  return session;
}

// Moves LastSeen forward at most once per interval. With LastSeen 1000, a request at 1029 gets the
// session back as it is; at 1030 a copy with LastSeen 1030 takes its place in the map and the
// persister is told. The check and the replacement share one lock, so simultaneous requests for a
// session in the map lead to one write. A LastSeen of zero or less skips the interval test.
SessionPtr Store::touchSeen(SessionPtr session, int64_t now_sec) {
  std::shared_ptr<SessionPersister> p;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = data.find(session->ID);
    const bool held = it != data.end() && it->second->Kind == session->Kind;
    if (held) session = it->second;  // the newest LastSeen another request may have set
    if (session->LastSeen > 0 && now_sec - session->LastSeen < kTouchIntervalSec) return session;
    auto seen = std::make_shared<Session>(*session);
    seen->LastSeen = now_sec;
    session = std::move(seen);
    // A session removed in the meantime is not put back, so a request still in progress cannot
    // undo a logout or revocation in memory.
    if (held) it->second = session;
    p = db;
  }
  if (p) p->Touch(session->ID, now_sec);
  return session;
}

void Store::sweepLocked(int64_t now_sec) {
  std::erase_if(
      data, [now_sec](const auto& entry) { return !sessionAlive(entry.second.get(), now_sec); });
  inserts_since_sweep = 0;
  kept_by_last_sweep = data.size();
}

}  // namespace nb
