// The console's attachment list and its operations: run the orphan collector now, queue a
// purge, move an attachment to the trash, restore one to its owner or another member.
#include <string>

#include "admin/audit/mod_log.h"
#include "admin/console/console_detail.h"
#include "admin/console/storage_console.h"
#include "attach/purge/purge.h"
#include "attach/refs/attach_refs.h"
#include "attach/store/attach_rows.h"
#include "attach/store/driver.h"
#include "core/app/json_answer.h"
#include "core/db/transaction.h"
#include "core/guards/form_input.h"
#include "core/render/render.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb::console {
namespace {

// Shows the active attachments and carries out single operations on them. The page reads its rows
// with optional owner and driver filters. The API handler validates op and id, then hands over to
// one function per operation. Trashing and restoring load the row in the status they start from
// and change it in a transaction together with a moderation-log line, while a purge is only queued
// and answers with its job id.
constexpr int64_t kListRows = 100;

// The newest active attachments, along the primary key; owners and reference counts per row.
Rows activeAttachments(const std::string& user, const std::string& driver) {
  auto db = DB();
  if (!db) return {};
  // The LEFT JOIN keeps an attachment whose owner no longer has a user row; its username is then
  // null. Such rows drop out once the user filter applies.
  std::string sql =
      "SELECT a.*, u.username, (SELECT COUNT(*) FROM nb_attachment_refs r "
      "WHERE r.attach_id = a.id) AS ref_count FROM nb_attachments a "
      "LEFT JOIN nb_users u ON u.id = a.user_id WHERE a.status = 1";
  Args args;
  if (!user.empty()) {
    sql += " AND u.username = ?";
    args.push_back(user);
  }
  if (!driver.empty()) {
    sql += " AND a.driver = ?";
    args.push_back(driver);
  }
  sql += " ORDER BY a.id DESC LIMIT ?";
  args.push_back(kListRows);
  auto rows = db->GetAllPrepared(sql, args);
  if (!rows) logf("[admin] attachment list: {}", rows.error().message());
  return rows ? std::move(*rows) : Rows();
}

// The status is part of the lookup, so it acts as the precondition of the operation: trashing asks
// for 1, restoring for 0, and a second click finds nothing. A database failure also gives no row,
// and callers answer both as not found.
std::optional<Row> attachmentRow(int64_t id, int status) {
  auto db = DB();
  if (!db) return std::nullopt;
  auto row = db->GetRowPrepared("SELECT * FROM nb_attachments WHERE id = ? AND status = ?",
                                {id, status});
  if (!row || !row->has_value()) return std::nullopt;
  return **row;
}

// The change rolled back with its log line: a server error.
void answerLogFailure(http::Response& res, const http::Request& req, std::string_view what,
                      int64_t id, const Error& error) {
  logf("[admin] attachment {} {}: {}", what, id, error.message());
  jsonErr(res, 500, tr(req, "api.server_error"));
}

void runGC(App& app, http::Response& res, const http::Request& req) {
  // Zero is a normal result, answered as success with cleaned 0; only a negative one is answered
  // as a conflict.
  const int cleaned = runOrphanGC(app, true);
  if (cleaned < 0) return jsonErr(res, 409, tr(req, "api.t036"));
  jsonOK(res, Value{{"cleaned", cleaned}}, tr(req, "api.t046"));
}

void queuePurge(App& app, http::Response& res, const http::Request& req, const Session& admin,
                int64_t id) {
  if (admin.UserID < 1) return jsonErr(res, 401, tr(req, "api.t001"));
  EnqueueResult queued = enqueueAttachIDsPurge(app, admin.UserID, {id});
  if (queued.error) {
    // An error can still carry a job id. With job_id 7 the answer is 409, with job_id 0 it is 400,
    // and the id is sent along in both cases.
    return jsonErrData(res, queued.job_id >= 1 ? 409 : 400, queued.error.message(),
                       Value{{"job_id", queued.job_id}});
  }
  jsonOK(res, Value{{"job_id", queued.job_id}}, tr(req, "api.s354"));
}

void trashOne(App& app, http::Response& res, const http::Request& req, const Session& admin,
              int64_t id) {
  std::optional<Row> row = attachmentRow(id, 1);
  if (!row) return jsonErr(res, 404, tr(req, "api.t032"));
  Result<bool> moved = inTransaction(DB(), [&]() -> Result<bool> {
    // The two failures differ: false means the attachment could not be moved and answers 400,
    // while an error from the log line undoes the move and answers 500.
    if (!softDeleteAttachFromPost(*row, 0)) return false;
    if (Error error = modLog(app, admin.UserID, "attach_trash", "attach", id, "")) return error;
    return true;
  });
  if (!moved) return answerLogFailure(res, req, "trash", id, moved.error());
  if (!*moved) return jsonErr(res, 400, tr(req, "api.t033"));
  jsonOK(res, nullptr, tr(req, "api.t045"));
}

void restoreOne(App& app, http::Response& res, const http::Request& req, const Session& admin,
                int64_t id) {
  std::optional<Row> row = attachmentRow(id, 0);
  if (!row) return jsonErr(res, 404, tr(req, "api.t034"));
  std::string who = trim(req.FormValue("username"));
  // username wins and user_id is read only when it is blank. Either text goes through
  // resolveActiveUserID, so the new owner has to be an active member.
  if (who.empty()) who = trim(req.FormValue("user_id"));
  if (!isValidUtf8(who)) return jsonErr(res, 400, tr(req, "admin.bad_text"));
  // With no member named, the attachment returns to the owner stored in its row and the log note
  // says "owner"; otherwise the note is the resolved member's name.
  int64_t owner = AsInt64(Col(*row, "user_id"));
  std::string note = "owner";
  if (!who.empty()) {
    auto target = resolveActiveUserID(who);
    if (!target) return jsonErr(res, 400, target.error().message());
    owner = target->id;
    note = target->username;
  }
  Result<bool> restored = inTransaction(DB(), [&]() -> Result<bool> {
    if (!restoreAttachToUser(*row, owner)) return false;
    if (Error error = modLog(app, admin.UserID, "attach_restore", "attach", id, note)) {
      return error;
    }
    return true;
  });
  if (!restored) return answerLogFailure(res, req, "restore", id, restored.error());
  if (!*restored) return jsonErr(res, 400, tr(req, "api.t035"));
  jsonOK(res, nullptr, tr(req, "api.s326"));
}

}  // namespace

void pageAdminAttachments(App& app, http::Request& req, http::Response& res, Value& data) {
  // Trashed attachments are listed on the trash page, so status=0 is sent there instead of being
  // filtered here.
  if (trim(req.queryValue("status")) == "0") return res.redirect("/admin/trash?tab=attach", 302);
  std::string user = trim(req.queryValue("user"));
  std::string driver = trim(req.queryValue("driver"));
  // A filter that is not valid UTF-8 is dropped rather than refused: the page lists without it and
  // shows the field empty.
  if (!isValidUtf8(user)) user.clear();
  if (!isValidUtf8(driver)) driver.clear();
  Rows rows = activeAttachments(user, driver);
  decorateAdminAttachRows(rows);
  data["ANav"] = "attach";
  data["PageTitle"] = tr(req, "page.admin_attachments");
  data["Attachments"] = std::move(rows);
  data["QUser"] = user;
  data["QDriver"] = driver;
  data["Drivers"] = attachdrv::RegisteredNames();
  render(app, req, res, "template/default/admin/attachments.html", std::move(data));
}

void apiAdminAttach(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::string op = trim(req.FormValue("op"));
  // The collector works without an id, so it has to branch off before the id check.
  if (op == "gc") return runGC(app, res, req);
  // Unknown operations are refused before the id is read. After this test, whatever is neither
  // purge nor delete below can only be restore.
  if (op != "purge" && op != "delete" && op != "restore") {
    return jsonErr(res, 400, tr(req, "api.t024"));
  }
  // An id that is missing or not a positive id of the column changes nothing.
  const std::optional<int64_t> id = formID(req, "id");
  if (!id) return answerBadID(req, res);
  if (op == "purge") return queuePurge(app, res, req, admin, *id);
  if (op == "delete") return trashOne(app, res, req, admin, *id);
  restoreOne(app, res, req, admin, *id);
}

}  // namespace nb::console
