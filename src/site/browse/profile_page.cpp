// "/profile/<slug>": a member's public profile and latest posts.
#include <string>

#include "accounts/names/names.h"
#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/web/slug.h"
#include "posts/excerpts/excerpts.h"
#include "posts/tags/tags.h"
#include "site/browse/browse.h"
#include "site/browse/browse_common.h"
#include "site/listing/listing.h"
#include "site/seo/seo.h"

namespace nb {
namespace {

constexpr int64_t kProfilePostLimit = 40;

// Applies no status filter, so the row of a member with status 0 is returned too; profileVisible
// must be asked before anything is shown. No database, a failed read and no match all give
// nullopt.
std::optional<Row> findProfile(const std::string& slug) {
  auto db = DB();
  if (!db) return std::nullopt;
  Result<std::optional<Row>> row = db->GetRowPrepared(
      "SELECT u.id, u.username, u.display_name, u.profile_slug, u.avatar, u.bio, u.karma, "
      "u.status, u.created_at, u.profile_public, u.post_count, u.comment_count "
      "FROM nb_users u WHERE u.profile_slug=? LIMIT 1",
      {slug});
  if (!row.ok()) return std::nullopt;
  return *row;
}

// Tests status and slug only. profile_public is left to pageProfile: a member who has it off keeps
// a page, with the post list withheld.
bool profileVisible(const Row& user) {
  return AsInt64(user["status"]) != 0 &&
         !normalizeProfileSlug(AsString(user["profile_slug"])).empty();
}

// The member's latest live posts as list cards; every card names the member as its author.
Rows profilePosts(const Row& author, const std::string& author_label) {
  const int64_t user_id = AsInt64(author.at("id"));
  auto db = DB();
  if (!db) return {};
  Result<Rows> rows = db->GetAllPrepared(
      "SELECT p.id, p.board_id, p.title, p.slug, p.body, p.score, p.comment_count, "
      "p.view_count, p.image_count, p.created_at, b.slug AS board_slug, b.name AS board_name "
      "FROM nb_posts p FORCE INDEX (idx_user_status) "
      "LEFT JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id=p.board_id "
      "WHERE p.user_id=? AND p.status=1 ORDER BY p.id DESC LIMIT ?",
      {user_id, kProfilePostLimit});
  if (!rows.ok()) return {};
  for (Row& post : *rows) {
    const std::string body = AsString(post["body"]);
    post["excerpt"] = plainExcerpt(body, 110);
    const std::string cover = firstBodyImageURLScoped(body, "post", AsInt64(post["id"]));
    // The key is set only when the body yields an image, so a card without a cover has no
    // cover_url from this loop.
    if (!cover.empty()) post["cover_url"] = cover;
    post["image_count"] = AsInt64(post["image_count"]);
    post["profile_slug"] = author.at("profile_slug");
    post["author_name"] = author_label;
    post["author_avatar"] = author.at("avatar");
  }
  // Both steps take the whole list, so they follow the loop that fills each card.
  dropCoversNotShown(*rows);
  attachPostTags(*rows);
  return std::move(*rows);
}

// Blocked tells whether the viewer has blocked this member, not the reverse. Both flags are set to
// false first so that guests, for whom the function returns early, still have the keys in the page
// data.
void attachViewerRelation(App& app, const http::Request& req, Value& data, int64_t user_id) {
  data["Blocked"] = false;
  data["IsSelf"] = false;
  SessionPtr viewer = detail::viewerSession(app, req);
  if (!viewer) return;
  data["IsSelf"] = viewer->UserID == user_id;
  data["Blocked"] = detail::rowExists(
      "SELECT id FROM nb_blocks WHERE user_id=? AND blocked_user_id=?", {viewer->UserID, user_id});
}

}  // namespace

void pageProfile(App& app, http::Request& req, http::Response& res) {
  const std::string requested = detail::slugAfterPrefix(req.path, "/profile/");
  if (requested.empty()) return detail::answerPlainNotFound(res);
  // A request that normalises to nothing is still looked up; profileVisible then turns away a row
  // whose own slug normalises to nothing.
  std::optional<Row> found = findProfile(normalizeProfileSlug(requested));
  if (!found || !profileVisible(*found)) return detail::answerPlainNotFound(res);
  Row& user = *found;
  const int64_t user_id = AsInt64(user["id"]);
  const std::string label = authorDisplayName(user["display_name"], user["username"]);
  // Added before `user` goes into data["Profile"], or the template would not find the label there.
  user["display_label"] = label;

  Value data = baseData(app, req);
  const std::string lang = ResolveLanguage(req);
  data["PageTitle"] = label;
  data["Profile"] = user;
  // Uses the stored slug, not the requested spelling, so different spellings that find the same
  // member share one canonical address.
  data["Canonical"] =
      publicBaseURL(req) + ProfilePath(normalizeProfileSlug(AsString(user["profile_slug"])));
  std::string desc = truncateRunes(AsString(user["bio"]), 140);
  if (desc.empty()) desc = label + TLang(lang, "seo.profile_meta_suffix");
  data["MetaDesc"] = desc;
  data["OGType"] = "profile";
  data["HiddenList"] = false;
  data["NoIndex"] = false;
  if (AsInt64(user["profile_public"]) != 0) {
    Rows posts = profilePosts(user, label);
    // A public profile without cards, whether the member has no live posts or the read failed, is
    // marked NoIndex like a closed one. HiddenList stays false, which keeps the two cases apart
    // for the template.
    if (posts.empty()) data["NoIndex"] = true;
    data["Posts"] = detail::rowsValue(posts);
  } else {
    data["NoIndex"] = true;
    data["HiddenList"] = true;
    data["Posts"] = Value::array();
  }
  attachViewerRelation(app, req, data, user_id);
  render(app, req, res, "template/default/public/profile.html", std::move(data));
}

}  // namespace nb
