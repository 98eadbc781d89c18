// The moderators' feed batch: one action applied post by post, each post checked against the
// member's rights on its own board.
#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>

#include "community/moderation/moderation.h"
#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/admin_identity.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/moderation/mod_log.h"
#include "core/web/clock.h"
#include "core/web/rate_limiter.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/pinned_lists.h"
#include "posts/deletion/deletion.h"
#include "posts/stickies/stickies.h"

namespace nb {
namespace {

constexpr size_t kMaxFeedBatch = 50;
constexpr int64_t kLive = 1;
constexpr int64_t kActiveBoard = 1;

bool knownOp(std::string_view op) {
  return op == "move" || op == "delete" || op == "sticky" || op == "sticky_global" ||
         op == "unsticky" || op == "feature" || op == "unfeature";
}

// "unsticky" is not listed because the need for an administrator depends on the pin found on each
// post; unpinPost decides that.
bool adminOnlyOp(std::string_view op) {
  return op == "sticky_global" || op == "feature" || op == "unfeature";
}

// Who acts, and on which boards.
struct Moderator {
  // The member's rights, loaded once per request and used for every post of the batch. A community
  // administrator passes mayActOn for any board, whatever `boards` holds.
  int64_t user_id = 0;
  bool community_admin = false;
  std::set<int64_t> boards;

  bool mayActOn(int64_t board_id) const { return community_admin || boards.contains(board_id); }
};

// A failed read gives an empty set, so a member who is not a community administrator is then
// refused on every board.
std::set<int64_t> moderatedBoards(Database& db, int64_t user_id) {
  std::set<int64_t> boards;
  Result<Rows> rows =
      db.GetAllPrepared("SELECT board_id FROM nb_board_mods WHERE user_id = ?", {user_id});
  if (!rows) return boards;
  for (const Row& row : *rows) boards.insert(AsInt64(Col(row, "board_id")));
  return boards;
}

// A failed read and a board that does not exist both count as not active, so neither can become
// the target of a move.
bool boardActive(Database& db, int64_t board_id) {
  Result<Value> status = db.GetOnePrepared("SELECT status FROM nb_boards WHERE id = ?", {board_id});
  return status && !status->is_null() && AsInt64(*status) == kActiveBoard;
}

// The post as applyToPost read it. The steps decide by these values, so an update that relies on
// one has to repeat it in its WHERE, as movePost does with the board.
struct Post {
  int64_t id = 0;
  int64_t board_id = 0;
  int64_t sticky = 0;
  std::string sticky_scope;
};

// What stays the same for all posts of one request. It holds references to the handler's locals
// and must not outlive them. `target_board` is filled for "move" only and is 0 for the other
// actions.
struct Batch {
  App& app;
  Database& db;
  const Moderator& who;
  std::string op;
  int64_t target_board = 0;
};

// The batch's log line of a change to the post: "failed" when it could not be written.
SkipReason logged(const Batch& batch, std::string_view action, int64_t post_id,
                  std::string_view note) {
  // Runs after the change itself. Returning "failed" here makes applyToPostInTx give up the
  // transaction, so no change stays without its log line.
  if (Error error = modLog(batch.app, batch.who.user_id, action, "post", post_id, note)) {
    logf("feed batch log of post {}: {}", post_id, error.message());
    return "failed";
  }
  return kChanged;
}

// Zero rows means the WHERE no longer matched. For a move that includes a post which changed
// boards after it was read; it is reported as "not_live" too.
SkipReason updated(const Result<int64_t>& changed, int64_t post_id) {
  if (!changed) {
    logf("feed batch on post {}: {}", post_id, changed.error().message());
    return "failed";
  }
  return *changed > 0 ? kChanged : "not_live";
}

// Moves the post and clears all its pin fields in the same statement, so a pin, board or global,
// does not follow the post to its new board.
SkipReason movePost(const Batch& batch, const Post& post) {
  // Without this check a move to the post's own board would still strip its pin and be counted as
  // a change.
  if (post.board_id == batch.target_board) return "same_board";
  // The old board is part of the condition: the right was checked on that board.
  Result<int64_t> changed = batch.db.UpdatePrepared(
      "UPDATE nb_posts SET board_id = ?, sticky = 0, sticky_scope = '', sticky_until = 0, "
      "sticky_sort = 0, sticky_by = 0, sticky_at = 0, updated_at = ? "
      "WHERE id = ? AND status = 1 AND board_id = ?",
      {batch.target_board, now(), post.id, post.board_id});
  notePinnedListsChanged(batch.who.user_id);
  noteLivePostsChanged(batch.who.user_id);
  SkipReason reason = updated(changed, post.id);
  if (reason.empty()) {
    // The note records both ends of the move: from board 3 to board 7 it reads "3->7".
    return logged(batch, "feed_batch_move", post.id,
                  fmt::format("{}->{}", post.board_id, batch.target_board));
  }
  return reason;
}

// Trash, notice to the author, log line, in that order. An error in any of them yields "failed"
// and undoes the earlier ones; a post that trashPost did not trash is skipped before anyone is
// told.
SkipReason deletePost(const Batch& batch, const Post& post) {
  Result<bool> trashed = trashPost(batch.app, post.id, TrashedBy::kModerator);
  if (!trashed) return "failed";
  if (!*trashed) return "not_live";
  if (Error error =
          notifyTargetAuthor(batch.app, "post", post.id, "mod", "内容因违反社区公约被处理", "/")) {
    logf("feed batch notice for post {}: {}", post.id, error.message());
    return "failed";
  }
  return logged(batch, "feed_batch_delete", post.id, "");
}

// Pins for one scope, and the scope picks both the limit and the matching count: all global pins,
// or the pins of the post's own board.
SkipReason pinPost(const Batch& batch, const Post& post, std::string_view scope) {
  const bool global = scope == kStickyScopeGlobal;
  const int64_t limit = global ? stickyMaxGlobal(batch.app) : stickyMaxBoard(batch.app);
  // A limit of 0 or less means no limit, and nothing is counted. With a limit of 3, a count of 2
  // lets the pin through and a count of 3 gives "sticky_full".
  if (limit > 0) {
    const int64_t used = global ? countGlobalStickies(batch.app, post.id)
                                : countBoardStickies(batch.app, post.board_id, post.id);
    if (used >= limit) return "sticky_full";
  }
  // The setting is in hours and the end time in seconds: 24 hours gives now plus 86400.
  const int64_t until = now() + stickyDefaultHours(batch.app) * 3600;
  if (Error error =
          setPostSticky(batch.app, post.id, post.board_id, batch.who.user_id, scope, until)) {
    logf("feed batch pin of post {}: {}", post.id, error.message());
    return "failed";
  }
  return logged(batch, "feed_batch_sticky", post.id, scope);
}

SkipReason unpinPost(const Batch& batch, const Post& post) {
  if (post.sticky != 1) return "not_pinned";
  const std::string scope = trim(post.sticky_scope);
  // Only a community administrator may set a global pin, so a board moderator may not remove one
  // either, even on his own board.
  if (scope == kStickyScopeGlobal && !batch.who.community_admin) return "global_pin";
  if (Error error = clearPostSticky(batch.app, post.id, batch.who.user_id)) {
    logf("feed batch unpin of post {}: {}", post.id, error.message());
    return "failed";
  }
  return logged(batch, "feed_batch_unsticky", post.id, scope);
}

// Sees only "feature" and "unfeature", so anything that is not "feature" can be taken as
// "unfeature". The check of state and limit lies in the two functions called; only a real change
// is logged.
SkipReason changeFeatured(const Batch& batch, const Post& post) {
  const bool feature = batch.op == "feature";
  SkipReason reason = feature ? featureLivePost(batch.app, post.id, batch.who.user_id)
                              : unfeatureLivePost(batch.app, post.id, batch.who.user_id);
  if (reason.empty()) {
    return logged(batch, feature ? "feed_batch_feature" : "feed_batch_unfeature", post.id, "");
  }
  return reason;
}

// Reads the post, checks state and rights, then hands it to the step for the action. The board
// comes from the row, not from the request, so the member's right is tested where the post is now.
SkipReason applyToPost(const Batch& batch, int64_t post_id) {
  Result<std::optional<Row>> row = batch.db.GetRowPrepared(
      "SELECT id, board_id, status, sticky, sticky_scope FROM nb_posts WHERE id = ?", {post_id});
  if (!row) return "failed";
  if (!*row) return "not_found";
  if (AsInt64(Col(**row, "status")) != kLive) return "not_live";
  const Post post{post_id, AsInt64(Col(**row, "board_id")), AsInt64(Col(**row, "sticky")),
                  AsString(Col(**row, "sticky_scope"))};
  if (!batch.who.mayActOn(post.board_id)) return "not_moderator";

  if (batch.op == "move") return movePost(batch, post);
  if (batch.op == "delete") return deletePost(batch, post);
  if (batch.op == "sticky") return pinPost(batch, post, kStickyScopeBoard);
  if (batch.op == "sticky_global") return pinPost(batch, post, kStickyScopeGlobal);
  if (batch.op == "unsticky") return unpinPost(batch, post);
  // The last case has no test of its own: it relies on the handler having refused unknown actions
  // through knownOp. A new action needs an entry there and a branch above.
  return changeFeatured(batch, post);
}

// Each post's change and its log line commit together; a failed step leaves the post as it was.
SkipReason applyToPostInTx(const Batch& batch, int64_t post_id) {
  // Starts as "failed" so that the result is right even if the callback never runs.
  SkipReason reason = "failed";
  Error failed = batch.db.WithTx([&](Tx&) -> Error {
    reason = applyToPost(batch, post_id);
    // Only "failed" becomes an error and rolls back. Other skip reasons, such as "same_board", end
    // the transaction normally, since those paths wrote nothing.
    return reason == "failed" ? Error("a step of the change failed") : Error();
  });
  // An error from WithTx wins over `reason`, which may already be empty if the steps succeeded but
  // the transaction did not.
  return failed ? "failed" : reason;
}

// The skipped part appears only when there is something to report: 3 and 0 gives "已处理 3 篇", 3 and
// 2 gives "已处理 3 篇，跳过 2 篇".
std::string doneMessage(int64_t count, int64_t skipped) {
  std::string message = fmt::format("已处理 {} 篇", count);
  if (skipped > 0) message += fmt::format("，跳过 {} 篇", skipped);
  return message;
}

}  // namespace

// An empty reason is the mark of a change. Each call raises exactly one counter and appends one
// result, so the two counts add up to the length of `results`.
void BatchTally::add(int64_t id, SkipReason reason) {
  if (reason.empty()) {
    ++changed;
    results.push_back({{"id", id}, {"result", "changed"}});
  } else {
    ++skipped;
    results.push_back({{"id", id}, {"result", "skipped"}, {"reason", std::string(reason)}});
  }
}

Value BatchTally::data() const {
  return {{"count", changed}, {"skipped", skipped}, {"results", results}};
}

void apiModFeedBatch(App& app, http::Request& req, http::Response& res, const Session& member) {
  const std::string lang = ResolveLanguage(req);
  if (req.method != "POST") return jsonErr(res, 405, TLang(lang, "api.t055"));
  const RateRule& rule = rate::kFeedBatch;
  // Keyed by member and asked before the form is read, so requests with a bad action or bad ids
  // pass through the limiter as well.
  if (!app.Limit.Allow(rule.key(member.UserID), rule.limit, rule.window)) {
    return jsonErr(res, 429, TLang(lang, "api.t119"));
  }
  const std::string op = trim(req.FormValue("op"));
  const BatchIDs list = readBatchIDs(req, kMaxFeedBatch);
  if (list.too_many) return jsonErr(res, 400, TLang(lang, "api.t174"));
  // A true result means the answer has already been written, so nothing more may be sent.
  if (answerBadBatchIDs(req, res, list, kMaxFeedBatch)) return;
  if (list.ids.empty()) return jsonErr(res, 400, TLang(lang, "api.s592"));

  std::shared_ptr<Database> db = DB();
  if (!db) return jsonErr(res, 500, TLang(lang, "api.server_error"));
  Moderator who{member.UserID, userIsCommunityAdmin(app, member.UserID),
                moderatedBoards(*db, member.UserID)};
  if (!knownOp(op)) return jsonErr(res, 400, TLang(lang, "api.t024"));
  // Refuses the whole request, as the right does not depend on the post; rights on single boards
  // only skip the posts concerned.
  if (adminOnlyOp(op) && !who.community_admin) return jsonErr(res, 403, TLang(lang, "api.t175"));

  Batch batch{app, *db, who, op};
  if (op == "move") {
    std::optional<int64_t> target = formID(req, "board_id");
    if (!target) return jsonErr(res, 400, TLang(lang, "js.s224"));
    if (!boardActive(*db, *target)) return jsonErr(res, 400, TLang(lang, "api.s603"));
    // A move needs rights at both ends. The target is checked once here, the post's present board
    // in applyToPost.
    if (!who.mayActOn(*target)) return jsonErr(res, 403, TLang(lang, "api.t176"));
    batch.target_board = *target;
  }

  BatchTally tally;
  // One transaction per post, so a post that fails or is skipped does not undo the ones before it
  // or stop the ones after it.
  for (int64_t id : list.ids) tally.add(id, applyToPostInTx(batch, id));
  // Noted again now that every change is committed: a page read while one was still open may
  // have kept what was there before.
  if (tally.changed > 0) {
    notePinnedListsChanged(member.UserID);
    // Trashes moved the board counts as they went; moves have them counted again.
    if (op == "move") {
      noteLivePostsChanged(member.UserID);
    } else {
      noteLivePostsShifted(member.UserID);
    }
  }
  // A batch that changed nothing is answered as an error but still carries the results, so the
  // caller can show the reason for each post. One change is enough for a success answer.
  if (tally.changed == 0) return jsonErrData(res, 400, TLang(lang, "api.t177"), tally.data());
  jsonOK(res, tally.data(), doneMessage(tally.changed, tally.skipped));
}

}  // namespace nb
