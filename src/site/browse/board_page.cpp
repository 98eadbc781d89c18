// "/board/<slug>": the board's pins, its list and the viewer's subscription and moderator flags.
#include <string>

#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "core/i18n/seeded_text.h"
#include "core/render/render.h"
#include "core/web/clock.h"
#include "core/web/slug.h"
#include "posts/excerpts/excerpts.h"
#include "posts/stickies/stickies.h"
#include "posts/tags/tags.h"
#include "site/ads/ads.h"
#include "site/browse/browse.h"
#include "site/browse/browse_common.h"
#include "site/listing/listing.h"
#include "site/seo/seo.h"

namespace nb {
namespace {

// Appended to the list query so that a post pinned right now shows among the pins and not a second
// time in the list. It relies on the alias p and on one bound value, the current time. A
// sticky_until of 0 has no end; one of 1000 stops counting at 1000, and the post returns to the
// list.
constexpr const char* kNotActiveBoardSticky =
    " AND NOT (p.sticky=1 AND (p.sticky_until=0 OR p.sticky_until>?) AND "
    "(p.sticky_scope IN ('board','global') OR p.sticky_scope=''))";

// The category is joined only while its status is 1. A board in a disabled category still loads,
// with an empty cat_slug and cat_name, which boardCrumbs then leaves out. A failed query looks the
// same to the caller as an unknown slug.
std::optional<Row> loadLiveBoard(const std::string& slug) {
  auto db = DB();
  if (!db) return std::nullopt;
  Result<std::optional<Row>> row = db->GetRowPrepared(
      "SELECT b.*, IFNULL(c.slug,'') AS cat_slug, IFNULL(c.name,'') AS cat_name "
      "FROM nb_boards b LEFT JOIN nb_categories c ON c.id=b.category_id AND c.status=1 "
      "WHERE b.slug=? AND b.status=1 LIMIT 1",
      {slug});
  if (!row.ok()) return std::nullopt;
  return *row;
}

// The last crumb, the board itself, has an empty link because it is the current page.
Breadcrumbs boardCrumbs(std::string_view home, const Row& board) {
  Breadcrumbs crumbs = {{std::string(home), "/"}};
  const std::string cat_slug = AsString(board["cat_slug"]);
  const std::string cat_name = AsString(board["cat_name"]);
  if (!cat_slug.empty() && !cat_name.empty()) crumbs.push_back({cat_name, CategoryPath(cat_slug)});
  crumbs.push_back({AsString(board["name"]), ""});
  return crumbs;
}

void attachViewerFlags(App& app, const http::Request& req, Value& data, int64_t board_id) {
  // Both flags are set before the session check, so the template finds them for guests too.
  data["Subscribed"] = false;
  data["CanMod"] = false;
  SessionPtr viewer = detail::viewerSession(app, req);
  if (!viewer) return;
  data["Subscribed"] =
      detail::rowExists("SELECT id FROM nb_subscriptions WHERE user_id=? AND board_id=? LIMIT 1",
                        {viewer->UserID, board_id});
  data["CanMod"] =
      detail::rowExists("SELECT board_id FROM nb_board_mods WHERE user_id=? AND board_id=? LIMIT 1",
                        {viewer->UserID, board_id});
}

}  // namespace

void pageBoard(App& app, http::Request& req, http::Response& res) {
  const std::string slug = detail::slugAfterPrefix(req.path, "/board/");
  if (slug.empty()) return detail::answerPlainNotFound(res);
  std::optional<Row> found = loadLiveBoard(slug);
  if (!found) return detail::answerPlainNotFound(res);
  const std::string lang = ResolveLanguage(req);
  Row board = std::move(*found);
  // Has to run before name, the crumbs and the description are taken from the row, or those would
  // carry the stored wording instead of the one for lang.
  wordSeededColumns(lang, board, {"name", "description", "cat_name"});
  const int64_t board_id = AsInt64(board["id"]);
  const std::string name = AsString(board["name"]);
  const std::string sort = detail::requestedSort(req);

  PostTagBatch tags;
  Value data = baseData(app, req);
  auto t = [&](std::string_view key) { return TLang(lang, key); };
  Rows listed =
      listBoardPostsPaged(app, sort, board_id, detail::kFeedPageSize, 0, kNotActiveBoardSticky,
                          {now()});
  // Counted before blocked authors are filtered out and before listed is moved from. If the query
  // returns 20 rows and 3 are filtered, the endless list is still told 20, the number that
  // reflects what the query gave.
  const int64_t listed_n = static_cast<int64_t>(listed.size());

  data["PageTitle"] = name;
  data["Board"] = board;
  data["Sort"] = sort;
  data["StickyPosts"] = detail::rowsValue(
      filterBlockedMaps(app, req, listBoardStickyPosts(app, board_id), "user_id"));
  data["Posts"] = detail::rowsValue(filterBlockedMaps(app, req, std::move(listed), "user_id"));
  data["ShowStickyBadge"] = false;
  data["ShowStickyZone"] = true;
  attachViewerFlags(app, req, data, board_id);

  const std::string site = siteDisplayName(app);
  std::string desc = plainExcerpt(AsString(board["description"]), 140);
  // A board without a description gets one made of the boards label, its name and the site name.
  if (desc.empty()) desc = t("categories.boards") + "「" + name + "」 — " + site;
  const std::string canonical = BoardPath(slug);
  const Breadcrumbs crumbs = boardCrumbs(t("nav.home"), board);
  const std::string keywords = joinMetaKeywords(
      {name, AsString(board["cat_name"]), site, t("categories.boards"), t("seo.kw_discuss")});
  attachPublicSEO(data, req, desc, keywords, canonical, "website", crumbs,
                  collectionJSONLD(app, req, name, desc, canonical, crumbs));

  // The endless list of a board page never offers moderation, whatever the viewer may do.
  attachFeedInfinite(data, "board", sort, listed_n,
                             {{"showBoard", false},
                              {"showSticky", false},
                              {"canMod", false},
                              {"boardId", board_id},
                              {"board", slug}});
  attachFeedAside(app, req, data);
  data["AsidePostBoardID"] = board_id;
  // Passing board_id lets creatives tied to this board be drawn alongside those meant for any
  // board.
  attachPageAds(app, req, data, "board_aside_card", "board_list_inline", board_id);
  // Works on the two lists inside data, so it must come after both are filtered and stored, and
  // before data is moved into render.
  tags.fill({&data["StickyPosts"], &data["Posts"]});
  render(app, req, res, "template/default/public/board.html", std::move(data));
}

}  // namespace nb
