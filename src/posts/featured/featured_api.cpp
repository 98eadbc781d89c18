// The console's featured switch for one post.
#include <functional>
#include <string>

#include "core/app/json_answer.h"
#include "core/db/database.h"
#include "core/guards/admin_identity.h"
#include "core/guards/form_input.h"
#include "core/i18n/i18n.h"
#include "core/i18n/plural.h"
#include "core/moderation/mod_log.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/counts/pinned_lists.h"
#include "posts/featured/featured.h"

namespace nb {
namespace {

std::string tr(const http::Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

// Expects trimmed text. "CLEAR" is lowered and clears, while an empty value or "off" matches no
// word and therefore sets the mark.
bool clearsMark(const std::string& on) {
  const std::string word = toLower(on);
  return word == "0" || word == "clear" || word == "false";
}

// The quota message with the quota in place of its placeholder.
std::string quotaMessage(const http::Request& req, int64_t quota) {
  return TLangCount(ResolveLanguage(req), "api.featured_max", quota);
}

void answerMark(http::Response& res, const http::Request& req, int64_t post_id, bool featured) {
  jsonOK(res, Value{{"post_id", post_id}, {"is_featured", featured ? 1 : 0}},
         tr(req, featured ? "api.featured_set" : "api.featured_cleared"));
}

// The change and its moderation-log line commit together.
Error withLogLine(Database& db, App& app, const Session& admin, std::string_view action,
                  int64_t post_id, const std::function<Error()>& change) {
  return db.WithTx([&](Tx&) -> Error {
    // The change runs first, and its error is returned before modLog is reached, so a failed
    // change adds no log line. An error from modLog is likewise returned to WithTx.
    if (Error failed = change()) return failed;
    return modLog(app, admin.UserID, action, "post", post_id, "");
  });
}

}  // namespace

// Checks run from cheap to costly: method, post_id, database, then the post itself. Only a live
// post gets as far as either branch, and each branch makes its change through withLogLine before
// it answers.
void apiAdminFeatured(App& app, http::Request& req, http::Response& res, const Session& admin) {
  if (req.method != "POST") return jsonErr(res, 405, tr(req, "api.t055"));
  const std::optional<int64_t> post_id = formID(req, "post_id");
  if (!post_id) return jsonErr(res, 400, tr(req, "api.t051"));
  auto db = DB();
  if (!db) return jsonErr(res, 500, tr(req, "api.t024"));
  // One read serves two decisions: status settles the 404 below, and is_featured later tells
  // whether the quota applies.
  auto post = db->GetRowPrepared("SELECT id, status, is_featured FROM nb_posts WHERE id = ?",
                                 {*post_id});
  if (!post) {
    logf("featured: read post {}: {}", *post_id, post.error().message());
    return jsonErr(res, 500, tr(req, "api.t024"));
  }
  // has_value() must be tested before the row is read. A post that does not exist and one that is
  // not live get the same answer.
  if (!post->has_value() || AsInt64(Col(**post, "status")) != 1) {
    return jsonErr(res, 404, tr(req, "api.s318"));
  }

  if (clearsMark(trim(req.FormValue("on")))) {
    if (Error err = withLogLine(*db, app, admin, "post_unfeature", *post_id,
                                [&] { return clearPostFeatured(*post_id, admin.UserID); })) {
      logf("featured: clear post {}: {}", *post_id, err.message());
      return jsonErr(res, 500, tr(req, "api.t024"));
    }
    // clearPostFeatured has already noted the change under admin.UserID, but inside the
    // transaction. This call comes after WithTx has returned without error, and uses the id from
    // adminCommunityUserID.
    notePinnedListsChanged(adminCommunityUserID(admin));
    return answerMark(res, req, *post_id, false);
  }

  // A post featured already is featured again (to the top) without a quota test.
  const int64_t quota = featuredMax();
  const bool featured = AsInt64(Col(**post, "is_featured")) == 1;
  // The post itself is left out of the count. With a quota of 5, four other featured posts let
  // this one in as the fifth, and five others refuse it. A quota of 0 skips the count.
  if (quota > 0 && !featured && countFeatured(*post_id) >= quota) {
    return jsonErr(res, 400, quotaMessage(req, quota));
  }
  if (Error err = withLogLine(*db, app, admin, "post_feature", *post_id,
                              [&] { return setPostFeatured(*post_id, admin.UserID); })) {
    logf("featured: set post {}: {}", *post_id, err.message());
    return jsonErr(res, 500, tr(req, "api.t024"));
  }
  // Noted again after the transaction, as in the clearing branch.
  notePinnedListsChanged(adminCommunityUserID(admin));
  answerMark(res, req, *post_id, true);
}

}  // namespace nb
