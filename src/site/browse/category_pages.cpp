// "/category" and "/category/<slug>".
#include <string>
#include <unordered_map>
#include <vector>

#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "core/i18n/seeded_text.h"
#include "core/render/render.h"
#include "core/web/clock.h"
#include "core/web/slug.h"
#include "posts/excerpts/excerpts.h"
#include "site/ads/ads.h"
#include "site/browse/browse.h"
#include "site/browse/browse_common.h"
#include "site/caches/public_caches.h"
#include "site/listing/listing.h"
#include "site/seo/seo.h"

namespace nb {
namespace {

// Applied after blocked authors are filtered out of the kFeedPageSize (20) posts asked for: with
// 20 returned, 12 may be dropped before the list falls short of 8.
constexpr size_t kCategoryPostsShown = 8;

// No database and a failed read both give an empty set, so callers cannot tell them from a query
// without matches and the page shows an empty list.
Rows queryRows(const std::string& sql, const Args& args) {
  auto db = DB();
  if (!db) return {};
  Result<Rows> rows = db->GetAllPrepared(sql, args);
  return rows.ok() ? std::move(*rows) : Rows{};
}

int64_t countOf(const std::unordered_map<int64_t, int64_t>& counts, int64_t board_id) {
  auto found = counts.find(board_id);
  return found == counts.end() ? 0 : found->second;
}

// The member viewing (0: a guest), whose own changes of the live posts his counts include.
int64_t viewerID(App& app, const http::Request& req) {
  SessionPtr viewer = detail::viewerSession(app, req);
  return viewer ? viewer->UserID : 0;
}

std::vector<int64_t> boardIDs(const Rows& boards) {
  std::vector<int64_t> ids;
  ids.reserve(boards.size());
  for (const Row& board : boards) ids.push_back(AsInt64(board["id"]));
  return ids;
}

// Post counts come from the short-lived per-board counts: counting them here would read every
// live post of the site on each view.
Rows categoryIndexRows(int64_t viewer, std::string_view lang) {
  // board_n counts enabled boards only, the same status=1 rule as the board query below, so a
  // category's board and post numbers cover the same boards.
  Rows rows = queryRows(
      "SELECT c.id, c.slug, c.name, c.description, c.sort_order, "
      "(SELECT COUNT(*) FROM nb_boards b WHERE b.category_id=c.id AND b.status=1) AS board_n "
      "FROM nb_categories c WHERE c.status=1 ORDER BY c.sort_order ASC, c.id ASC",
      {});
  if (rows.empty()) return rows;
  const BoardPostCounts counts = cachedBoardPostCounts(viewer);
  std::unordered_map<int64_t, int64_t> posts_by_category;
  for (const Row& board : queryRows("SELECT id, category_id FROM nb_boards WHERE status=1", {})) {
    // Sums the boards into their category: boards 3 and 4 of category 1 with 5 and 7 posts give
    // posts_by_category[1] = 12.
    posts_by_category[AsInt64(board["category_id"])] += countOf(counts, AsInt64(board["id"]));
  }
  for (Row& row : rows) {
    // Must come before the excerpt, which is cut from the description this call may have reworded
    // for the language.
    wordSeededColumns(lang, row, {"name", "description"});
    // The map's operator[] yields 0 for a category that has no enabled board.
    row["post_n"] = posts_by_category[AsInt64(row["id"])];
    row["excerpt"] = plainExcerpt(AsString(row["description"]), 100);
  }
  return rows;
}

// The boards in key order of (category_id, sort_order, id); their post and subscription counts
// come from the short-lived counts.
Rows categoryBoardRows(int64_t category_id, int64_t viewer) {
  Rows rows = queryRows(
      "SELECT b.* FROM nb_boards b WHERE b.category_id=? AND b.status=1 "
      "ORDER BY b.sort_order ASC, b.id ASC",
      {category_id});
  if (rows.empty()) return rows;
  const BoardPostCounts posts = cachedBoardPostCounts(viewer);
  const BoardSubscriptionCounts subscriptions =
      cachedCategorySubscriptionCounts(category_id, boardIDs(rows), viewer);
  for (Row& row : rows) {
    const int64_t id = AsInt64(row["id"]);
    row["sub_n"] = countOf(subscriptions, id);
    row["post_n"] = countOf(posts, id);
  }
  return rows;
}

// Live posts of the category's enabled boards (the rows of categoryBoardRows) created in the
// recent window, from the short-lived per-category count.
int64_t categoryRecentPostCount(int64_t category_id, const Rows& boards, int64_t viewer) {
  return cachedCategoryRecentPostCount(category_id, boardIDs(boards),
                                       now() - detail::kRecentWindowSeconds, viewer);
}

std::string categoryListDesc(std::string_view lang) {
  return pageDescIn(lang, "page_desc_category", "page_desc.category");
}

// The search resumes past the inserted text, so a `to` that itself contains `from` is not replaced
// again and the loop ends. `from` must not be empty: an empty text matches at every position and
// the loop would never finish.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// The count and the list both come from one load of the category rows. `data` is moved into render
// at the end, so everything the template needs has to be attached before that call.
void pageCategoryIndex(App& app, http::Request& req, http::Response& res) {
  Value data = baseData(app, req);
  const std::string lang = ResolveLanguage(req);
  auto t = [&](std::string_view key) { return TLang(lang, key); };
  Rows categories = categoryIndexRows(viewerID(app, req), lang);
  data["PageTitle"] = t("page.categories");
  data["Nav"] = "category";
  data["CatCount"] = categories.size();
  data["Categories"] = detail::rowsValue(categories);
  data["PageDesc"] = categoryListDesc(lang);

  const std::string site = siteDisplayName(app);
  const std::string desc = replaceAll(t("seo.category_list_meta"), "{site}", site);
  const Breadcrumbs crumbs = {{t("nav.home"), "/"}, {t("nav.category"), ""}};
  const std::string keywords =
      joinMetaKeywords({site, t("nav.category"), t("categories.boards"), t("seo.kw_topic")});
  attachPublicSEO(data, req, desc, keywords, "/category", "website", crumbs,
                  collectionJSONLD(app, req, t("seo.category_title"), desc, "/category", crumbs));
  attachFeedAside(app, req, data);
  attachPageAds(app, req, data, "category_aside_card", "", 0);
  render(app, req, res, "template/default/public/categories.html", std::move(data));
}

// The slug is settled before any page data is built. The boards are then loaded first, because the
// totals, the board count and the recent count are all derived from those rows.
void pageCategory(App& app, http::Request& req, http::Response& res) {
  const std::string slug = detail::slugAfterPrefix(req.path, "/category/");
  // "/category/" with nothing after it means the list of categories, so it is permanently
  // redirected there.
  if (slug.empty()) return res.redirect("/category", 301);
  auto db = DB();
  if (!db) return detail::answerPlainNotFound(res);
  Result<std::optional<Row>> found =
      db->GetRowPrepared("SELECT * FROM nb_categories WHERE slug=? AND status=1 LIMIT 1", {slug});
  // A failed read gets the same 404 as an unknown or disabled slug.
  if (!found.ok() || !found->has_value()) return detail::answerPlainNotFound(res);
  const std::string lang = ResolveLanguage(req);
  Row category = std::move(**found);
  // Done before `name` is read, so the title, breadcrumbs, description and JSON-LD all carry the
  // worded text.
  wordSeededColumns(lang, category, {"name", "description"});
  const int64_t category_id = AsInt64(category["id"]);
  const std::string name = AsString(category["name"]);

  Value data = baseData(app, req);
  auto t = [&](std::string_view key) { return TLang(lang, key); };
  const int64_t viewer = viewerID(app, req);
  Rows boards = categoryBoardRows(category_id, viewer);
  // The category totals are sums over its boards: boards with 10 and 4 posts give post_n = 14. A
  // category without enabled boards keeps both at 0.
  int64_t post_n = 0;
  int64_t sub_n = 0;
  for (const Row& board : boards) {
    post_n += AsInt64(board["post_n"]);
    sub_n += AsInt64(board["sub_n"]);
  }
  // The extra condition narrows the "hot" listing to this category through its boards; its "?"
  // takes category_id.
  Rows hot = filterBlockedMaps(app, req,
                               listSitePostsPaged(app, "hot", detail::kFeedPageSize, 0,
                                                  " AND b.category_id=?", {category_id}),
                               "user_id");
  if (hot.size() > kCategoryPostsShown) hot.resize(kCategoryPostsShown);

  data["PageTitle"] = name;
  data["Nav"] = "discover";
  data["Category"] = category;
  // rowsValue takes its rows by value, so `boards` stays whole for the size and the recent count
  // below.
  data["Boards"] = detail::rowsValue(boards);
  data["CatBoardN"] = boards.size();
  data["CatPostN"] = post_n;
  data["CatSubN"] = sub_n;
  data["CatRecentN"] = categoryRecentPostCount(category_id, boards, viewer);
  data["CatPosts"] = detail::rowsValue(hot);
  data["ShowStickyBadge"] = false;

  const std::string site = siteDisplayName(app);
  std::string desc = plainExcerpt(AsString(category["description"]), 140);
  // A category without a description still gets a meta text, put together from its name, the word
  // for a category and the site name.
  if (desc.empty()) desc = name + " " + t("nav.category") + " — " + site;
  // Built from the trimmed slug, so "/category/news/" and "/category//news" share one canonical
  // address.
  const std::string canonical = CategoryPath(slug);
  const Breadcrumbs crumbs = {{t("nav.home"), "/"}, {t("nav.category"), "/category"}, {name, ""}};
  const std::string keywords =
      joinMetaKeywords({name, site, t("nav.category"), t("categories.boards")});
  attachPublicSEO(data, req, desc, keywords, canonical, "website", crumbs,
                  collectionJSONLD(app, req, name, desc, canonical, crumbs));
  attachFeedAside(app, req, data);
  attachPageAds(app, req, data, "category_aside_card", "", 0);
  render(app, req, res, "template/default/public/category.html", std::move(data));
}

}  // namespace nb
