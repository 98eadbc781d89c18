// Up-votes, down-votes and withdrawals on posts and comments.
#include <optional>
#include <string>

#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/web/clock.h"
#include "core/web/rate_limiter.h"
#include "platform/base/log.h"
#include "posts/reactions/reaction_common.h"
#include "posts/reactions/reactions.h"
#include "posts/write/post_write.h"

namespace nb {
namespace {

using reactions_detail::message;
using reactions_detail::parseDecimal;

// A member's own read-then-write can race with another of their requests on the same target;
// each write checks the value it read, and a lost race reads again.
constexpr int kVoteWriteAttempts = 4;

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

// Stores the member's vote and gives the value it replaced (0 when there was none), or
// nothing when the vote could not be written.
std::optional<int64_t> recordVote(Database& db, int64_t user_id, const VoteTarget& target,
                                  int64_t value) {
  for (int attempt = 0; attempt < kVoteWriteAttempts; ++attempt) {
    auto row = db.GetRowPrepared(
        "SELECT id, value FROM nb_votes WHERE user_id = ? AND target_type = ? AND target_id = ? "
        "LIMIT 1",
        {user_id, target.type, target.id});
    if (!row) return std::nullopt;
    const int64_t at = now();
    if (!row->has_value()) {
      auto inserted = db.InsertPrepared(
          "INSERT INTO nb_votes (user_id, target_type, target_id, value, created_at, updated_at) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {user_id, target.type, target.id, value, at, at});
      if (inserted) return 0;
      continue;  // most likely a simultaneous first vote of the same member: read it back
    }
    const int64_t vote_id = AsInt64(Col(**row, "id"));
    const int64_t old_value = AsInt64(Col(**row, "value"));
    auto updated = db.UpdatePrepared(
        "UPDATE nb_votes SET value = ?, updated_at = ? WHERE id = ? AND value = ?",
        {value, at, vote_id, old_value});
    if (!updated) return std::nullopt;
    // Zero rows can also mean "nothing differed" (same value within the same second).
    if (*updated > 0 || old_value == value) return old_value;
  }
  return std::nullopt;
}

void applyPostVote(App& app, Database& db, int64_t post_id, int64_t old_value, int64_t value) {
  const auto delta = reactions_detail::voteDelta(old_value, value);
  auto updated = db.UpdatePrepared(
      "UPDATE nb_posts SET score = score + ?, upvote_count = upvote_count + ?, "
      "downvote_count = downvote_count + ? WHERE id = ?",
      {delta.score, delta.upvotes, delta.downvotes, post_id});
  if (!updated) logf("[vote] post {} counters: {}", post_id, updated.error().message());
  refreshHot(app, post_id);
}

void applyCommentVote(Database& db, int64_t comment_id, int64_t old_value, int64_t value) {
  auto updated = db.UpdatePrepared("UPDATE nb_comments SET score = score + ? WHERE id = ?",
                                   {value - old_value, comment_id});
  if (!updated) logf("[vote] comment {} score: {}", comment_id, updated.error().message());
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

  std::shared_ptr<Database> db = DB();
  std::optional<int64_t> old_value;
  if (db) old_value = recordVote(*db, session->UserID, target, value);
  if (!old_value) {
    logf("[vote] member {} on {} {}: the vote could not be stored", session->UserID, target.type,
         target.id);
    jsonErr(res, 500, message(req, "api.server_error"));
    return;
  }
  if (target.type == "post") {
    applyPostVote(app, *db, target.id, *old_value, value);
  } else {
    applyCommentVote(*db, target.id, *old_value, value);
  }
  jsonOK(res, Value{{"value", value}}, message(req, "api.t133"));
}

}  // namespace nb
