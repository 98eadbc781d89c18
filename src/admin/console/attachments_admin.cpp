// The console's attachment list and its operations: run the orphan collector now, queue a
// purge, move an attachment to the trash, restore one to its owner or another member.
#include <string>

#include "admin/console/console_detail.h"
#include "admin/moderation/attach_moves.h"
#include "admin/console/storage_console.h"
#include "attach/purge/purge.h"
#include "attach/refs/attach_refs.h"
#include "attach/store/attach_rows.h"
#include "attach/store/driver.h"
#include "core/app/json_answer.h"
#include "core/guards/form_input.h"
#include "core/render/render.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/base/log.h"

namespace nb::console {
namespace {

constexpr int64_t kListRows = 100;

bool attachmentInState(int64_t id, int status) {
  auto db = DB();
  if (!db) return false;
  auto found = db->GetOnePrepared("SELECT id FROM nb_attachments WHERE id = ? AND status = ?",
                                  {id, status});
  return found && !found->is_null();
}

void runGC(App& app, http::Response& res, const http::Request& req) {
  const int cleaned = runOrphanGC(app, true);
  if (cleaned < 0) return jsonErr(res, 409, tr(req, "api.t036"));
  jsonOK(res, Value{{"cleaned", cleaned}}, tr(req, "api.t046"));
}

void queuePurge(App& app, http::Response& res, const http::Request& req, const Session& admin,
                int64_t id) {
  if (admin.UserID < 1) return jsonErr(res, 401, tr(req, "api.t001"));
  EnqueueResult queued = enqueueAttachIDsPurge(app, admin.UserID, {id});
  if (queued.error) {
    return jsonErrData(res, queued.job_id >= 1 ? 409 : 400, queued.error.message(),
                       Value{{"job_id", queued.job_id}});
  }
  jsonOK(res, Value{{"job_id", queued.job_id}}, tr(req, "api.s354"));
}

// A row missing or in another state answers 404, a move another request made first is
// refused, and a database failure answers 500.
void answerMove(http::Response& res, const http::Request& req, AttachMove move,
                std::string_view missing_key, std::string_view refused_key,
                std::string_view done_key) {
  switch (move) {
    case AttachMove::kChanged:
      return jsonOK(res, nullptr, tr(req, done_key));
    case AttachMove::kNotFound:
    case AttachMove::kWrongState:
      return jsonErr(res, 404, tr(req, missing_key));
    case AttachMove::kRefused:
      return jsonErr(res, 400, tr(req, refused_key));
    case AttachMove::kFailed:
      return jsonErr(res, 500, tr(req, "api.server_error"));
  }
}

void trashOne(App& app, http::Response& res, const http::Request& req, const Session& admin,
              int64_t id) {
  answerMove(res, req, trashAttachLogged(app, admin.UserID, id, ""), "api.t032", "api.t033",
             "api.t045");
}

void restoreOne(App& app, http::Response& res, const http::Request& req, const Session& admin,
                int64_t id) {
  if (!attachmentInState(id, 0)) return jsonErr(res, 404, tr(req, "api.t034"));
  std::string who = trim(req.FormValue("username"));
  if (who.empty()) who = trim(req.FormValue("user_id"));
  if (!isValidUtf8(who)) return jsonErr(res, 400, tr(req, "admin.bad_text"));
  int64_t owner = 0;  // kept as it was
  std::string note = "owner";
  if (!who.empty()) {
    auto target = resolveActiveUserID(who);
    if (!target) return jsonErr(res, 400, target.error().message());
    owner = target->id;
    note = target->username;
  }
  answerMove(res, req, restoreAttachLogged(app, admin.UserID, id, owner, note), "api.t034",
             "api.t035", "api.s326");
}

}  // namespace

void pageAdminAttachments(App& app, http::Request& req, http::Response& res, Value& data) {
  if (trim(req.queryValue("status")) == "0") return res.redirect("/admin/trash?tab=attach", 302);
  std::string user = trim(req.queryValue("user"));
  std::string driver = trim(req.queryValue("driver"));
  if (!isValidUtf8(user)) user.clear();
  if (!isValidUtf8(driver)) driver.clear();
  Rows rows =
      consoleAttachmentList({.status = 1, .user = user, .driver = driver, .q = ""}, kListRows);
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
  if (op == "gc") return runGC(app, res, req);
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
