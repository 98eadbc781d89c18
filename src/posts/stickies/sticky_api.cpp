// The moderators' pin endpoints.
#include "core/app/json_answer.h"
#include "core/guards/admin_identity.h"
#include "core/guards/form_input.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/web/rate_limiter.h"
#include "core/web/text.h"
#include "posts/stickies/stickies.h"
#include "posts/stickies/sticky_detail.h"

namespace nb {
namespace {

// A missing database and a failed query both answer false, so an outage denies a plain moderator
// instead of letting them through.
bool moderatesBoard(int64_t user_id, int64_t board_id) {
  std::shared_ptr<Database> db = DB();
  if (!db) return false;
  Result<Value> found =
      db->GetOnePrepared("SELECT 1 FROM nb_board_mods WHERE user_id = ? AND board_id = ? LIMIT 1",
                         {user_id, board_id});
  // A query that ran but matched no row holds a null value, so the result and the value inside it
  // are both tested.
  return found && !found->is_null();
}

// The post's board, whatever the post's status; nullopt when there is no such post.
std::optional<int64_t> postBoard(int64_t post_id) {
  std::shared_ptr<Database> db = DB();
  if (!db || post_id <= 0) return std::nullopt;
  Result<std::optional<Row>> post =
      db->GetRowPrepared("SELECT board_id FROM nb_posts WHERE id = ?", {post_id});
  if (!post || !*post) return std::nullopt;
  return AsInt64(Col(**post, "board_id"));
}

}  // namespace

void sticky_detail::answerStickyResult(http::Response& res, const StickyResult& result) {
  if (result.status != 0) return jsonErr(res, result.status, result.message);
  jsonOK(res, result.data, result.message);
}

// The post is resolved to its board first, because a moderator's right to pin depends on that
// board. The rate limit comes after the permission check, so a member refused with 403 there has
// used none of their allowance.
void apiModSticky(App& app, http::Request& req, http::Response& res, const Session& member) {
  const std::string lang = ResolveLanguage(req);
  StickyForm form = readStickyForm(req);
  const std::optional<int64_t> post_id = parseID(trim(form.post_id));
  if (!post_id) return answerBadID(req, res);
  auto board = postBoard(*post_id);
  if (!board) return jsonErr(res, 404, TLang(lang, "api.s408"));

  const bool community_admin = userIsCommunityAdmin(app, member.UserID);
  if (!community_admin && !moderatesBoard(member.UserID, *board)) {
    return jsonErr(res, 403, TLang(lang, "api.t196"));
  }
  const RateRule& rule = rate::kSticky;
  if (!app.Limit.Allow(rule.key(member.UserID), rule.limit, rule.window)) {
    return jsonErr(res, 429, TLang(lang, "api.t119"));
  }
  // A plain moderator who names the global scope gets 403, even for a clear, where the scope is
  // otherwise unused. Other scope text is overwritten with the board scope, so a mistyped one
  // passes here, while an admin's reaches setPin and is refused with 400.
  if (!community_admin) {
    if (trim(form.scope) == kStickyScopeGlobal) return jsonErr(res, 403, TLang(lang, "api.t175"));
    form.scope = kStickyScopeBoard;
  }
  sticky_detail::answerStickyResult(res,
                                    applyStickyRequest(app, form, member.UserID, community_admin));
}

void apiModStickies(App& app, http::Request& req, http::Response& res) {
  SessionPtr member = requireUser(app, res, req);
  if (!member) return;
  jsonOK(res, Value{{"items", listModStickyPosts(app, member->UserID)}}, "");
}

}  // namespace nb
