// One pin change (set or clear) of one post, shared by the moderator and console APIs.
#include "core/guards/id_lists.h"
#include "core/moderation/mod_log.h"
#include "core/web/clock.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/stickies/stickies.h"
#include "posts/stickies/sticky_detail.h"

namespace nb {
namespace {

constexpr const char* kBadRequest = "参数错误";

// The data is null in every refusal, and the non-zero status is what answerStickyResult tests to
// choose the error envelope.
StickyResult failure(int status, std::string message) {
  return StickyResult{status, std::move(message), nullptr};
}

// "set", "clear", or empty for an action nobody knows.
std::string resolveAction(const StickyForm& form) {
  // A non-blank action outranks the `on` field: action "foo" with on "1" is unknown, not a set.
  // With a blank action only the exact texts "1" and "0" count, as `on` is not trimmed.
  const std::string action = trim(form.action);
  if (action == "set" || action == "clear") return action;
  if (!action.empty()) return "";
  if (form.on == "1") return "set";
  if (form.on == "0") return "clear";
  return "";
}

// Whether another pin fits the quota of the scope; the post itself is left out while pinned.
std::string quotaRefusal(App& app, const Row& post, std::string_view scope) {
  // A post that is already pinned must not count against itself when its pin is changed. With a
  // limit of 3 and three board pins, this post among them, the count is 2 and the change passes.
  // For an unpinned post the id left out is 0, so all three count and it is refused.
  const int64_t post_id = AsInt64(Col(post, "id"));
  const int64_t left_out = AsInt64(Col(post, "sticky")) == 1 ? post_id : 0;
  if (scope == kStickyScopeBoard) {
    const int64_t max = stickyMaxBoard(app);
    const int64_t board_id = AsInt64(Col(post, "board_id"));
    // A limit of 0 or less means no limit, and the count query is then not run at all.
    if (max > 0 && countBoardStickies(app, board_id, left_out) >= max) return "本板块置顶已达上限";
    return "";
  }
  const int64_t max = stickyMaxGlobal(app);
  if (max > 0 && countGlobalStickies(app, left_out) >= max) return "全站置顶已达上限";
  return "";
}

// Scope, right, end and quota are checked in that order before the transaction opens, so a refused
// request writes nothing and gets the message of the first check that failed.
StickyResult setPin(App& app, const StickyForm& form, const Row& post, int64_t acting_id,
                    bool allow_global) {
  std::string scope = trim(form.scope);
  if (scope.empty()) scope = kStickyScopeBoard;
  if (scope != kStickyScopeBoard && scope != kStickyScopeGlobal) return failure(400, "范围无效");
  if (scope == kStickyScopeGlobal && !allow_global) return failure(403, "无权设置全站置顶");
  StickyUntil end = parseStickyUntil(app, form);
  // The message marks the refusal, not the end: 0 is also the valid end of a pin that never runs
  // out.
  if (!end.message.empty()) return failure(400, end.message);
  std::string refusal = quotaRefusal(app, post, scope);
  if (!refusal.empty()) return failure(400, refusal);

  const int64_t post_id = AsInt64(Col(post, "id"));
  const int64_t pinned_at = now();
  std::shared_ptr<Database> db = DB();
  // The pin and its log entry run in one callback, and the first error is returned from it, so the
  // log entry is not attempted when the pin fails. A missing database is turned into an error too,
  // which gives one failure path below.
  Error failed = db ? db->WithTx([&](Tx&) -> Error {
    if (Error error = setPostSticky(app, post_id, AsInt64(Col(post, "board_id")), acting_id, scope,
                                    end.until)) {
      return error;
    }
    // The log detail joins the scope and the end, so a pin without an end is recorded as
    // "global:0".
    return modLog(app, acting_id, "sticky_set", "post", post_id,
                  scope + ":" + std::to_string(end.until));
  })
                    : Error("no database");
  if (failed) {
    // The cause goes to the server log only; the caller gets a general message with status 500.
    logf("[sticky] pin post {}: {}", post_id, failed.message());
    return failure(500, "更新失败");
  }
  return StickyResult{0, "已更新置顶",
                      Value{{"post_id", post_id},
                            {"sticky", 1},
                            {"scope", scope},
                            {"sticky_until", end.until},
                            {"sticky_at", pinned_at}}};
}

// Neither step looks at whether the post was pinned, so clearing an unpinned post also writes a
// log entry and answers with success.
StickyResult clearPin(App& app, int64_t post_id, int64_t acting_id) {
  std::shared_ptr<Database> db = DB();
  Error failed = db ? db->WithTx([&](Tx&) -> Error {
    if (Error error = clearPostSticky(app, post_id, acting_id)) return error;
    return modLog(app, acting_id, "sticky_clear", "post", post_id, "");
  })
                    : Error("no database");
  if (failed) {
    logf("[sticky] unpin post {}: {}", post_id, failed.message());
    return failure(500, "更新失败");
  }
  return StickyResult{0, "已取消置顶",
                      Value{{"post_id", post_id},
                            {"sticky", 0},
                            {"scope", ""},
                            {"sticky_until", 0},
                            {"sticky_at", 0}}};
}

}  // namespace

// The fields are copied as typed. Trimming and checking are left to the code that reads each one,
// so a form built or altered elsewhere, as apiModSticky does with the scope, passes the same
// checks.
StickyForm readStickyForm(const http::Request& req) {
  return StickyForm{req.FormValue("post_id"), req.FormValue("action"),
                    req.FormValue("on"),      req.FormValue("scope"),
                    req.FormValue("until"),   req.FormValue("duration_hours")};
}

// The post is looked up before the action is resolved, so an unknown post answers 404 even when
// the action is bad as well. Only a post with status 1 is found, for clearing as much as for
// setting. A missing database or failed query gives the same 404.
StickyResult applyStickyRequest(App& app, const StickyForm& form, int64_t acting_id,
                                bool allow_global) {
  const std::optional<int64_t> id = parseID(trim(form.post_id));
  if (!id) return failure(400, kBadRequest);
  const int64_t post_id = *id;
  std::shared_ptr<Database> db = DB();
  if (!db) return failure(404, "帖子不存在");
  Result<std::optional<Row>> post = db->GetRowPrepared(
      "SELECT id, board_id, sticky FROM nb_posts WHERE id = ? AND status = 1", {post_id});
  if (!post || !*post) return failure(404, "帖子不存在");

  const std::string action = resolveAction(form);
  if (action.empty()) return failure(400, kBadRequest);
  if (action == "clear") return clearPin(app, post_id, acting_id);
  return setPin(app, form, **post, acting_id, allow_global);
}

StickyResult applyStickyRequest(App& app, const http::Request& req, int64_t acting_id,
                                bool allow_global) {
  return applyStickyRequest(app, readStickyForm(req), acting_id, allow_global);
}

}  // namespace nb
