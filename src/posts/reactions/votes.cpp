// Up-votes, down-votes and withdrawals on posts and comments.
#include <optional>
#include <string>
#include <string_view>

#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "core/web/rate_limiter.h"
#include "platform/base/log.h"
#include "posts/comments/live_comments.h"
#include "posts/reactions/reaction_common.h"
#include "posts/reactions/reactions.h"
#include "posts/write/post_write.h"

namespace nb {
namespace {

using reactions_detail::message;
using reactions_detail::parseDecimal;

// Two requests of one member on the same target can race for the first vote row: the loser
// meets the duplicate key and runs its whole write again. (Deadlocks are retried by the
// transaction itself.)
constexpr int kVoteWriteAttempts = 4;

bool lostRace(const Error& error) { return error.message().starts_with("Error 1062 "); }

struct VoteTarget {
  std::string type;
  int64_t id = 0;
};

bool guardVote(App& app, const http::Request& req, http::Response& res, int64_t user_id) {
  if (!app.Limit.Allow(rate::kVote.key(user_id), rate::kVote.limit, rate::kVote.window)) {
    jsonErr(res, 429, message(req, "api.t119"));
    return false;
  }
  switch (userBanned(app, user_id)) {
    case UserBanState::kMayAct:
      break;
    case UserBanState::kBarred:
      jsonErr(res, 403, message(req, "api.t109"));
      return false;
    case UserBanState::kReadFailed:
      jsonErr(res, 500, message(req, "api.server_error"));
      return false;
  }
  return requireUserPerm(app, res, user_id, "vote.cast");
}

// Stores the member's vote and gives the value it replaced (0 when there was none). Runs inside
// the vote's transaction: the row stays locked until the counters are changed too. A first vote
// is inserted straight away: a locking read of a row that does not exist yet would lock the gap
// of the unique key, and many first votes on one target would then deadlock on each other.
Result<int64_t> recordVote(Database& db, int64_t user_id, const VoteTarget& target, int64_t value) {
  const int64_t at = now();
  auto inserted = db.InsertPrepared(
      "INSERT INTO nb_votes (user_id, target_type, target_id, value, created_at, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {user_id, target.type, target.id, value, at, at});
  if (inserted) return 0;
  if (!inserted.error().message().starts_with("Error 1062 ")) return inserted.error();
  auto row = db.GetRowPrepared(
      "SELECT id, value FROM nb_votes WHERE user_id = ? AND target_type = ? AND target_id = ? "
      "LIMIT 1 FOR UPDATE",
      {user_id, target.type, target.id});
  if (!row) return row.error();
  if (!row->has_value()) return Error("Error 1062 vote row vanished");  // run the write again
  const int64_t old_value = AsInt64(Col(**row, "value"));
  auto updated = db.UpdatePrepared("UPDATE nb_votes SET value = ?, updated_at = ? WHERE id = ?",
                                   {value, at, AsInt64(Col(**row, "id"))});
  if (!updated) return updated.error();
  return old_value;
}

Error applyPostVote(App& app, Database& db, int64_t post_id, int64_t old_value, int64_t value) {
  const auto delta = reactions_detail::voteDelta(old_value, value);
  auto updated = db.UpdatePrepared(
      "UPDATE nb_posts SET score = score + ?, upvote_count = upvote_count + ?, "
      "downvote_count = downvote_count + ? WHERE id = ?",
      {delta.score, delta.upvotes, delta.downvotes, post_id});
  if (!updated) return updated.error();
  return refreshHot(app, post_id);
}

Error applyCommentVote(Database& db, int64_t comment_id, int64_t old_value, int64_t value) {
  auto updated = db.UpdatePrepared("UPDATE nb_comments SET score = score + ? WHERE id = ?",
                                   {value - old_value, comment_id});
  return errorOf(updated);
}

// The vote and the target's counters in one transaction, run again when it lost a race.
Error storeVote(App& app, Database& db, int64_t user_id, const VoteTarget& target, int64_t value) {
  Error failed;
  for (int attempt = 0; attempt < kVoteWriteAttempts; ++attempt) {
    bool raced = false;
    failed = db.WithTx([&](Tx&) -> Error {
      Result<int64_t> old_value = recordVote(db, user_id, target, value);
      if (!old_value) {
        raced = lostRace(old_value.error());
        return old_value.error();
      }
      if (target.type == "post") return applyPostVote(app, db, target.id, *old_value, value);
      return applyCommentVote(db, target.id, *old_value, value);
    });
    if (!failed && target.type == "comment") forgetLiveCommentsAround(target.id);
    if (!failed || !raced) return failed;
  }
  return failed;
}

}  // namespace

void apiVote(App& app, http::Request& req, http::Response& res) {
  SessionPtr session = reactions_detail::requireMemberWithToken(app, req, res);
  if (!session || !guardVote(app, req, res, session->UserID)) return;

  const std::optional<int64_t> target_id = formID(req, "target_id");
  VoteTarget target{req.FormValue("target_type"), target_id.value_or(0)};
  if ((target.type != "post" && target.type != "comment") || !target_id) {
    jsonErr(res, 400, message(req, "api.t120"));
    return;
  }
  const int64_t value = parseDecimal(req.FormValue("value"));
  if (value < -1 || value > 1) {
    jsonErr(res, 400, message(req, "api.t121"));
    return;
  }

  Result<bool> visible = reactions_detail::targetVisible(target.type, target.id);
  if (!visible) {
    logf("[vote] member {} on {} {}: {}", session->UserID, target.type, target.id,
         visible.error().message());
    jsonErr(res, 500, message(req, "api.server_error"));
    return;
  }
  if (!*visible) {
    jsonErr(res, 404, message(req, "api.s318"));
    return;
  }

  std::shared_ptr<Database> db = DB();
  Error failed = db ? storeVote(app, *db, session->UserID, target, value) : Error("no database");
  if (failed) {
    logf("[vote] member {} on {} {}: the vote could not be stored: {}", session->UserID,
         target.type, target.id, failed.message());
    jsonErr(res, 500, message(req, "api.server_error"));
    return;
  }
  jsonOK(res, Value{{"value", value}}, message(req, "api.t133"));
}

}  // namespace nb
