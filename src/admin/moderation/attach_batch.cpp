// The console's batch actions on attachments: move to the trash, restore to a member, queue
// for deletion for good.
#include <fmt/format.h>

#include <string>

#include "admin/moderation/attach_moves.h"
#include "admin/moderation/batch_moderation.h"
#include "attach/purge/purge.h"
#include "attach/refs/attach_refs.h"
#include "community/moderation/moderation.h"
#include "core/app/json_answer.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"

namespace nb {
namespace {

constexpr size_t kMaxBatchAttachments = 100;

std::string tr(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

// Turns the outcome of a move into the tally's reason. The caller supplies the word for a wrong
// state, since trashing needs an active attachment and restoring a trashed one. kRefused gets the
// same word: another request moved the attachment first, so it is no longer in the starting state.
SkipReason moveReason(AttachMove move, SkipReason wrong_state) {
  switch (move) {
    case AttachMove::kChanged:
      return kChanged;
    case AttachMove::kNotFound:
      return "not_found";
    case AttachMove::kWrongState:
    case AttachMove::kRefused:
      return wrong_state;
    case AttachMove::kFailed:
      return "failed";
  }
  return "failed";
}

// Unlike the other two actions, this hands all ids over as one job, so the answer carries a job id
// and a count instead of a reason per id.
void queuePurge(App& app, http::Request& req, http::Response& res, const Session& admin,
                const std::vector<int64_t>& ids) {
  EnqueueResult queued = enqueueAttachIDsPurge(app, admin.UserID, ids);
  if (queued.error) {
    // The job id goes out with the refusal as well: an error with an id of 1 or more is a 409, one
    // without such an id a 400.
    return jsonErrData(res, queued.job_id >= 1 ? 409 : 400, queued.error.message(),
                       Value{{"job_id", queued.job_id}});
  }
  jsonOK(res, Value{{"job_id", queued.job_id}, {"count", ids.size()}}, tr(req, "api.t210"));
}

void trashBatch(App& app, http::Response& res, const Session& admin,
                const std::vector<int64_t>& ids) {
  BatchTally tally;
  for (int64_t id : ids) {
    // Each id is moved in its own transaction, so one failure neither stops the loop nor undoes
    // earlier moves. With ids 5, 6 and 7 where 6 does not exist, 5 and 7 are still tried and 6 is
    // recorded as not_found.
    tally.add(id, moveReason(trashAttachLogged(app, admin.UserID, id, "batch"), "not_active"));
  }
  jsonOK(res, tally.data(), fmt::format("已移入回收站 {} 个", tally.changed));
}

void restoreBatch(App& app, http::Request& req, http::Response& res, const Session& admin,
                  const std::vector<int64_t>& ids) {
  if (!checkTextFields(req, res, {"username", "user_id"})) return;
  std::string who = trim(req.FormValue("username"));
  // user_id counts only when username is blank; both go through the same lookup below.
  if (who.empty()) who = trim(req.FormValue("user_id"));
  if (who.empty()) return jsonErr(res, 400, tr(req, "api.t054"));
  // Resolved once, before the loop, so an unusable member ends the request before any attachment
  // has changed.
  Result<ActiveUser> target = resolveActiveUserID(who);
  if (!target) return jsonErr(res, 400, target.error().message());

  const std::string note = "batch:" + target->username;
  BatchTally tally;
  for (int64_t id : ids) {
    AttachMove move = restoreAttachLogged(app, admin.UserID, id, target->id, note);
    tally.add(id, moveReason(move, "not_trashed"));
  }
  jsonOK(res, tally.data(), fmt::format("已恢复 {} 个到 @{}", tally.changed, target->username));
}

}  // namespace

void apiAdminAttachBatch(App& app, http::Request& req, http::Response& res, const Session& admin) {
  const std::string op = trim(req.FormValue("op"));
  // Checked before the ids are read, so the last call below can only mean "restore".
  if (op != "delete" && op != "purge" && op != "restore") {
    return jsonErr(res, 400, tr(req, "api.t024"));
  }
  const BatchIDs list = readBatchIDs(req, kMaxBatchAttachments, {"id", "post_id"});
  if (answerBadBatchIDs(req, res, list, kMaxBatchAttachments)) return;
  if (list.ids.empty()) return jsonErr(res, 400, tr(req, "api.s548"));
  if (op == "purge") return queuePurge(app, req, res, admin, list.ids);
  if (op == "delete") return trashBatch(app, res, admin, list.ids);
  restoreBatch(app, req, res, admin, list.ids);
}

}  // namespace nb
