// Board subscriptions of a member.
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/db/subscription_changes.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "platform/base/log.h"
#include "posts/reactions/reaction_common.h"
#include "posts/reactions/reactions.h"

namespace nb {
namespace {

using reactions_detail::message;

// Succeeds as well when the member was not subscribed, because the number of deleted rows is not
// examined.
Error unsubscribe(int64_t user_id, int64_t board_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  auto deleted = db->DeletePrepared(
      "DELETE FROM nb_subscriptions WHERE user_id = ? AND board_id = ?", {user_id, board_id});
  // Comes after the delete, so that the change is announced once the statement has run, and before
  // the result is examined, so that a failed statement is announced too.
  noteSubscriptionsChanged(user_id);
  return errorOf(deleted);
}

Error subscribe(int64_t user_id, int64_t board_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  // A row that would repeat a unique key is skipped without an error, so subscribing again
  // succeeds and the original created_at stays.
  auto inserted = db->InsertPrepared(
      "INSERT IGNORE INTO nb_subscriptions (user_id, board_id, created_at) VALUES (?, ?, ?)",
      {user_id, board_id, now()});
  // As in unsubscribe, called after the write whatever its result; only a missing database returns
  // without it.
  noteSubscriptionsChanged(user_id);
  return errorOf(inserted);
}

}  // namespace

void apiSubscribe(App& app, http::Request& req, http::Response& res) {
  SessionPtr session = reactions_detail::requireMemberWithToken(app, req, res);
  // The session is tested first because the permission check needs its UserID.
  if (!session || !requireUserPerm(app, res, session->UserID, "subscribe.manage")) return;

  const std::optional<int64_t> board = formID(req, "board_id");
  if (!board) return answerBadID(req, res);
  const int64_t board_id = *board;
  // Exactly "off" unsubscribes; a missing op or any other value subscribes.
  if (req.FormValue("op") == "off") {
    if (Error err = unsubscribe(session->UserID, board_id)) {
      logf("[subscribe] member {} board {} off: {}", session->UserID, board_id, err.message());
      jsonErr(res, 500, message(req, "api.server_error"));
      return;
    }
    jsonOK(res, nullptr, message(req, "api.s501"));
    return;
  }
  if (Error err = subscribe(session->UserID, board_id)) {
    logf("[subscribe] member {} board {}: {}", session->UserID, board_id, err.message());
    jsonErr(res, 500, message(req, "api.s502"));
    return;
  }
  jsonOK(res, nullptr, message(req, "api.s503"));
}

}  // namespace nb
