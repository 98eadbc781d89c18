// Members a member has blocked.
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "platform/base/log.h"
#include "posts/reactions/reaction_common.h"
#include "posts/reactions/reactions.h"

namespace nb {
namespace {

using reactions_detail::message;

// An empty Error means success. The number of deleted rows is not looked at, so unblocking someone
// who was not blocked also succeeds.
Error unblock(int64_t user_id, int64_t blocked_user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  auto deleted =
      db->DeletePrepared("DELETE FROM nb_blocks WHERE user_id = ? AND blocked_user_id = ?",
                         {user_id, blocked_user_id});
  return errorOf(deleted);
}

Error block(int64_t user_id, int64_t blocked_user_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  // INSERT IGNORE skips a row that would repeat a unique key instead of failing, so a second block
  // of the same member is answered as a success and keeps the first created_at.
  auto inserted = db->InsertPrepared(
      "INSERT IGNORE INTO nb_blocks (user_id, blocked_user_id, created_at) VALUES (?, ?, ?)",
      {user_id, blocked_user_id, now()});
  return errorOf(inserted);
}

}  // namespace

void apiBlock(App& app, http::Request& req, http::Response& res) {
  SessionPtr session = reactions_detail::requireMemberWithToken(app, req, res);
  // The null test has to come first, because the permission check reads session->UserID.
  if (!session || !requireUserPerm(app, res, session->UserID, "block.manage")) return;

  const std::optional<int64_t> other_id = formID(req, "user_id");
  if (!other_id) return answerBadID(req, res);
  const int64_t other = *other_id;
  // Refused before either write, so a member can neither block nor unblock their own id.
  if (other == session->UserID) {
    jsonErr(res, 400, message(req, "api.s511"));
    return;
  }
  // Exactly "off" unblocks; a missing op or any other text blocks.
  const bool off = req.FormValue("op") == "off";
  if (Error err = off ? unblock(session->UserID, other) : block(session->UserID, other)) {
    logf("[block] member {} {} {}: {}", session->UserID, off ? "unblock" : "block", other,
         err.message());
    jsonErr(res, 500, message(req, "api.server_error"));
    return;
  }
  jsonOK(res, nullptr, message(req, off ? "api.s512" : "api.t135"));
}

}  // namespace nb
