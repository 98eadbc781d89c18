// The member's own attachments: list, delete one, delete several.
#include <charconv>

#include "attach/api/attach_api_detail.h"
#include "attach/store/attach_rows.h"
#include "core/app/json_answer.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/i18n/plural.h"
#include "core/web/input.h"
#include "core/web/text.h"

namespace nb::detail {
namespace {

// Lists and soft-deletes the signed-in member's own attachments. Each endpoint checks the HTTP
// method, then the session, and the two deletions also check the CSRF token before reading a key.
// Every query is bound to the member's id and to status 1, so another member's key, a deleted one
// and an unknown one all look alike to the caller.
constexpr size_t kMaxBatchKeys = 100;

std::string T(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

// Accepts a number only when it fills the whole trimmed text: "12" gives 12, while "12x", "+5", an
// empty text or a value beyond 64 bits gives the fallback.
int64_t intOr(std::string_view text, int64_t fallback) {
  std::string t = trim(text);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return fallback;
  return value;
}

// The selection of the list: the member's active rows, maybe only orphans, maybe one kind.
std::string listCondition(bool orphan, const std::string& kind) {
  // The text holds one placeholder, the member's id, and expects the table under the alias "a".
  // The kind is only compared, never pasted into the SQL, and an unknown one adds no filter.
  std::string where = "a.user_id = ? AND a.status = 1";
  if (orphan) {
    where += " AND NOT EXISTS (SELECT 1 FROM nb_attachment_refs r WHERE r.attach_id = a.id)";
  }
  // Either the MIME type or the extension is enough. The outer parentheses keep the OR together
  // when AND or NOT is put before it.
  const std::string image =
      "(a.mime LIKE 'image/%' OR LOWER(a.ext) IN ('jpg','jpeg','png','gif','webp'))";
  const std::string media =
      "(a.mime LIKE 'audio/%' OR a.mime LIKE 'video/%' OR "
      "LOWER(a.ext) IN ('mp3','m4a','ogg','wav','webm','mp4','mov'))";
  if (kind == "image") where += " AND " + image;
  if (kind == "media") where += " AND " + media;
  if (kind == "file") where += " AND NOT " + image + " AND NOT " + media;
  return where;
}

std::optional<Row> ownActiveRow(Database& db, int64_t user_id, const std::string& key) {
  auto row = db.GetRowPrepared(
      "SELECT * FROM nb_attachments WHERE attach_key = ? AND user_id = ? AND status = 1",
      {key, user_id});
  // A failed query gives the same empty result as a missing row.
  if (!row || !row->has_value()) return std::nullopt;
  return **row;
}

std::vector<std::string> parseAttachKeyList(const http::Request& req) {
  std::string text = trim(req.FormValue("keys"));
  if (text.empty()) text = req.FormValue("attach_keys");
  std::vector<std::string> keys;
  size_t start = 0;
  // The bound includes the text's end, so the last piece is read, then start moves past it and the
  // loop stops. "a, b,,a" gives a and b: the blank piece and the repeat are dropped.
  while (start <= text.size()) {
    size_t stop = text.find(',', start);
    if (stop == std::string::npos) stop = text.size();
    std::string key = trim(std::string_view(text).substr(start, stop - start));
    if (!key.empty() && std::find(keys.begin(), keys.end(), key) == keys.end()) {
      keys.push_back(std::move(key));
    }
    start = stop + 1;
  }
  return keys;
}

}  // namespace

void apiAttachList(App& app, http::Request& req, http::Response& res) {
  if (req.method != "GET") return jsonErr(res, 405, T(req, "api.t055"));
  SessionPtr user = requireUser(app, res, req);
  if (!user) return;
  auto db = DB();
  if (!db) return jsonErr(res, 500, T(req, "ui.s041"));
  const int64_t page = std::max<int64_t>(1, intOr(req.queryValue("page"), 1));
  int64_t limit = intOr(req.queryValue("limit"), 40);
  // A limit out of range falls back to 40 instead of being clamped: 500 gives 40, not 100.
  if (limit < 1 || limit > 100) limit = 40;
  std::string orphan_text = req.queryValue("orphan");
  const bool orphan = orphan_text == "1" || toLower(orphan_text) == "true";
  std::string kind = toLower(trim(req.queryValue("kind")));
  // The kind is echoed in the JSON answer, which must be valid UTF-8; clearing it also drops the
  // filter.
  if (!isValidUtf8(kind)) kind.clear();
  const std::string where = listCondition(orphan, kind);

  // Uses the same condition as the page query, so the total covers all pages. If this count alone
  // fails, the list is still answered, with a total of 0.
  auto total = db->GetOnePrepared("SELECT COUNT(*) FROM nb_attachments a WHERE " + where,
                                  {user->UserID});
  // Newest first; page 3 with a limit of 40 skips 80 rows.
  auto rows = db->GetAllPrepared(
      "SELECT a.*, (SELECT COUNT(*) FROM nb_attachment_refs r WHERE r.attach_id = a.id) AS "
      "ref_count FROM nb_attachments a WHERE " + where + " ORDER BY a.id DESC LIMIT ? OFFSET ?",
      {user->UserID, limit, (page - 1) * limit});
  if (!rows) return jsonErr(res, 500, T(req, "ui.s041"));
  Value items = Value::array();
  for (const Row& row : *rows) items.push_back(decorateUserAttachListItem(row));
  jsonOK(res,
         Value{{"items", std::move(items)},
               {"page", page},
               {"total", total ? AsInt64(*total) : 0},
               {"orphan", orphan},
               {"kind", kind}},
         "");
}

void apiAttachDelete(App& app, http::Request& req, http::Response& res) {
  if (req.method != "POST") return jsonErr(res, 405, T(req, "api.t055"));
  SessionPtr user = requireUser(app, res, req);
  if (!user) return;
  if (!checkCSRF(app, req, user.get())) return jsonErr(res, 403, T(req, "api.t002"));
  std::string key = trim(req.FormValue("attach_key"));
  // A JSON body is tried only when the form gave no key and the body is at most 16384 bytes.
  // Parsing is told not to throw: malformed text yields a value that is no object, and the key
  // stays empty.
  if (key.empty() && req.body.size() <= 16384) {
    Value body = Value::parse(req.body, nullptr, false);
    if (body.is_object() && body.contains("attach_key") && body["attach_key"].is_string()) {
      key = trim(body["attach_key"].get<std::string>());
    }
  }
  if (key.empty() || !isValidUtf8(key)) return jsonErr(res, 400, T(req, "api.t149"));
  auto db = DB();
  // Without a database there is no row either, so that case is answered 404 too.
  std::optional<Row> row = db ? ownActiveRow(*db, user->UserID, key) : std::nullopt;
  if (!row) return jsonErr(res, 404, T(req, "api.s349"));
  if (!softDeleteAttachFromPost(*row, 0)) return jsonErr(res, 400, T(req, "api.s312"));
  jsonOK(res, nullptr, T(req, "api.t151"));
}

void apiAttachBatch(App& app, http::Request& req, http::Response& res) {
  if (req.method != "POST") return jsonErr(res, 405, T(req, "api.t055"));
  SessionPtr user = requireUser(app, res, req);
  if (!user) return;
  if (!checkCSRF(app, req, user.get())) return jsonErr(res, 403, T(req, "api.t002"));
  if (trim(req.FormValue("op")) != "delete") return jsonErr(res, 400, T(req, "api.t024"));
  std::vector<std::string> keys = parseAttachKeyList(req);
  if (keys.empty()) return jsonErr(res, 400, T(req, "api.s389"));
  // Repeats were dropped while parsing, so the limit counts distinct keys.
  if (keys.size() > kMaxBatchKeys) return jsonErr(res, 400, T(req, "api.t150"));
  auto db = DB();
  int64_t count = 0;
  for (const std::string& key : keys) {
    if (!db || !isValidUtf8(key)) continue;
    // Ownership is looked up key by key, and a key that finds no row or cannot be deleted is
    // passed over without stopping the rest. Three keys with one belonging to someone else give a
    // count of at most 2.
    if (auto row = ownActiveRow(*db, user->UserID, key); row && softDeleteAttachFromPost(*row, 0)) {
      ++count;
    }
  }
  jsonOK(res, Value{{"count", count}},
         TLangCount(ResolveLanguage(req), "api.batch_deleted_attach", count));
}

}  // namespace nb::detail
