// The home, popular, latest and discover pages.
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/i18n/seeded_text.h"
#include "core/render/render.h"
#include "core/web/product.h"
#include "posts/stickies/stickies.h"
#include "posts/tags/tags.h"
#include "site/ads/ads.h"
#include "site/caches/public_caches.h"
#include "site/feeds/feed_lists.h"
#include "site/feeds/feeds.h"
#include "site/listing/listing.h"
#include "site/seo/seo.h"

namespace nb {
namespace {

// Builds the home, popular, latest and discover pages by filling one data object and handing it to
// a template. Popular and latest share renderSiteFeed and differ only in a SiteFeedPage; home
// chooses between the member's subscriptions and the guest view; discover shows categories and
// boards instead of posts. baseData comes first because the translations read Lang from the data,
// and render comes last because it takes the data away.
constexpr const char* kFeedTemplate = "template/default/public/feed.html";
constexpr const char* kDiscoverTemplate = "template/default/public/discover.html";

// Feed pages in this build show no ads: the slot map is empty.

std::string pageLang(const Value& data) { return AsString(Col(data, "Lang")); }

std::string translate(const Value& data, std::string_view key) {
  return TLang(pageLang(data), key);
}

// The search resumes after the inserted name, so a site name that itself contains "{site}" is not
// expanded again and the loop ends. With the name "Nb", "{site} and {site}" is replaced at 0,
// searched on from 2, and becomes "Nb and Nb".
std::string replaceSiteName(std::string text, const std::string& site) {
  const std::string placeholder = "{site}";
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + site.size())) {
    text.replace(at, placeholder.size(), site);
  }
  return text;
}

std::string pageDescription(const Value& data, const std::string& setting_key,
                            std::string_view translation_key) {
  return pageDescIn(pageLang(data), setting_key, translation_key);
}

// The words that set the popular, latest and discover pages apart.
struct SectionWords {
  // The views here do not own their text. The pages fill them with string literals, which outlive
  // every request; a view of a temporary string would dangle in the static page records.
  std::string_view meta_key;
  std::string_view nav_key;
  std::string_view title_key;
  std::string_view path;
  std::vector<std::string_view> keyword_keys;
};

// The description has its "{site}" filled in before use, as both the JSON-LD and the meta tags
// take it. The last crumb stands for the page itself and has an empty address. Keywords start with
// the site name, followed by the translated keyword_keys in their order.
void attachSectionSEO(App& app, const http::Request& req, Value& data, const SectionWords& words) {
  const std::string site = siteDisplayName(app);
  const std::string description = replaceSiteName(translate(data, words.meta_key), site);
  const Breadcrumbs crumbs{{translate(data, "nav.home"), "/"},
                           {translate(data, words.nav_key), ""}};
  std::vector<std::string> keywords{site};
  for (std::string_view key : words.keyword_keys) keywords.push_back(translate(data, key));
  const std::string json_ld =
      collectionJSONLD(app, req, translate(data, words.title_key), description, words.path, crumbs);
  attachPublicSEO(data, req, description, joinMetaKeywords(keywords), words.path, "website", crumbs,
                  json_ld);
}

void attachHomeSEO(App& app, const http::Request& req, Value& data) {
  const std::string lang = pageLang(data);
  std::string description = seededSettingIn(lang, "description", GetSetting("description", ""));
  // With no description set, the text becomes the site name followed directly by the translated
  // suffix, so any space between them must be part of the translation.
  if (description.empty()) {
    description = siteDisplayName(app) + translate(data, "seo.home_site_desc_suffix");
  }
  attachPublicSEO(data, req, description,
                  seededSettingIn(lang, "keywords", GetSetting("keywords", "")), "/", "website",
                  {}, websiteJSONLD(app, req));
}

Value listValue(Rows rows) { return Value(std::move(rows)); }

// The site-wide pins from the short-lived copy; a pin that has ended since it was read is left
// out.
Rows globalPins(App& app, int64_t viewer) {
  Rows rows = cachedPinnedList(PinnedList::kGlobalSticky, globalStickyListLimit(app), viewer,
                               readGlobalStickyRows);
  decorateStickyRows(rows);
  // Relies on decorateStickyRows having run on the rows: a sticky_effective of 0 removes the pin.
  // Filtering after the cache read lets a pin disappear on time even while the copy still holds
  // it.
  std::erase_if(rows, [](const Row& row) { return AsInt64(Col(row, "sticky_effective")) == 0; });
  return rows;
}

// The double braces make an object with one entry; attachFeedInfinite ignores an extra that is not
// an object.
const Value kShowBoard = {{"showBoard", true}};

// The site-wide feed pages differ only in these.
struct SiteFeedPage {
  std::string_view title_key;
  std::string_view nav;
  // Name of the data key set to true for this page, such as "IsPopular".
  std::string_view flag;
  // Decides three things together: whether the pins are read, whether their zone is shown, and
  // whether their tags are filled.
  bool sticky_zone = false;
  std::string_view desc_setting;
  std::string_view desc_key;
  std::string_view scope;
  SectionWords words;
};

void renderSiteFeed(App& app, http::Request& req, http::Response& res, const SiteFeedPage& page,
                    const std::string& sort) {
  PostTagBatch tags;
  Value data = baseData(app, req);
  data["PageTitle"] = translate(data, page.title_key);
  data["Sort"] = sort;
  if (page.sticky_zone) {
    SessionPtr member = app.Sess.FromRequest(req, "user");
    data["StickyPosts"] = listValue(
        filterBlockedMaps(app, req, globalPins(app, member ? member->UserID : 0), "user_id"));
  }
  Rows listed = listSiteFeed(app, sort, 0);
  // Counted before blocked authors are filtered out, because the next offset refers to database
  // rows. If 20 rows come back and 3 are hidden, the page shows 17 but the script must go on from
  // 20; a count of 17 would load three rows again and also set hasMore to false.
  const auto listed_count = static_cast<int64_t>(listed.size());
  data["Posts"] = listValue(filterBlockedMaps(app, req, std::move(listed), "user_id"));
  data["Nav"] = page.nav;
  data[std::string(page.flag)] = true;
  data["ShowStickyBadge"] = false;
  data["ShowStickyZone"] = page.sticky_zone;
  data["HomeHint"] = pageDescription(data, std::string(page.desc_setting), page.desc_key);
  attachSectionSEO(app, req, data, page.words);
  attachFeedInfinite(data, page.scope, sort, listed_count, kShowBoard);
  attachFeedAside(app, req, data);
  attachPageAds(app, req, data, "feed_aside_card", "feed_list_inline", 0);
  // fill receives addresses inside data, so it must run before data is moved into render. Without
  // a sticky zone nullptr is passed, since data["StickyPosts"] would create the missing key.
  tags.fill({&data["Posts"], page.sticky_zone ? &data["StickyPosts"] : nullptr});
  render(app, req, res, kFeedTemplate, std::move(data));
}

// The query wins over the default_sort setting. Unknown words are not rejected here: the listing
// orders by hot score for anything other than "new" and "top".
std::string homeSort(const http::Request& req) {
  std::string sort = req.queryValue("sort");
  return sort.empty() ? GetSetting("default_sort", "hot") : sort;
}

// No database and a failed query both give an empty list, so the page still renders. There are no
// bound arguments, so the SQL must be fixed text.
Rows queryRows(const std::string& sql) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  Result<Rows> rows = db->GetAllPrepared(sql);
  return rows ? std::move(*rows) : Rows{};
}

}  // namespace

void pageHome(App& app, http::Request& req, http::Response& res) {
  PostTagBatch tags;
  Value data = baseData(app, req);
  const std::string sort = homeSort(req);
  data["PageTitle"] = "";
  data["IsHome"] = true;
  data["HomeSubTitle"] = translate(data, "feed.subtitle_stream");
  data["Sort"] = sort;

  SessionPtr member = app.Sess.FromRequest(req, "user");
  const int64_t viewer = member ? member->UserID : 0;
  Rows listed;
  bool sub_mode = false;
  if (member) {
    const std::vector<int64_t> boards = subscribedBoardIDs(member->UserID);
    // An empty board list must not reach listSubscribedFeed, whose IN condition needs at least one
    // id.
    if (!boards.empty()) {
      listed = listSubscribedFeed(app, sort, 0, boards);
      // Decided before the block filter, so a member whose listed posts are all by blocked authors
      // stays in "sub" mode with an empty list.
      sub_mode = !listed.empty();
    }
  }
  Rows featured;
  if (!sub_mode) {
    // A member whose subscribed boards have nothing live sees the guest page.
    featured = filterBlockedMaps(app, req, listFeaturedPosts(app, viewer), "user_id");
    // Replaces the empty subscribed result. This list leaves out featured posts because the page
    // shows them in a zone of their own.
    listed = listGuestFeed(app, sort, 0);
  }
  data["HomeMode"] = sub_mode ? "sub" : "guest";
  data["HomeHint"] = resolveHomePageDesc(pageLang(data), member != nullptr, sub_mode);

  const auto listed_count = static_cast<int64_t>(listed.size());
  data["Posts"] = listValue(filterBlockedMaps(app, req, std::move(listed), "user_id"));
  data["StickyPosts"] =
      listValue(filterBlockedMaps(app, req, globalPins(app, viewer), "user_id"));
  // Must be read before the next line moves featured away. In "sub" mode featured was never
  // loaded, so the zone stays hidden.
  data["ShowFeaturedZone"] = !featured.empty();
  data["FeaturedPosts"] = listValue(std::move(featured));
  data["Nav"] = "home";
  data["ShowStickyBadge"] = false;
  data["ShowStickyZone"] = true;

  attachHomeSEO(app, req, data);
  attachFeedInfinite(data, "home", sort, listed_count, kShowBoard);
  attachFeedAside(app, req, data);
  attachPageAds(app, req, data, "feed_aside_card", "feed_list_inline", 0);
  tags.fill({&data["Posts"], &data["StickyPosts"], &data["FeaturedPosts"]});
  render(app, req, res, kFeedTemplate, std::move(data));
}

void pagePopular(App& app, http::Request& req, http::Response& res) {
  std::string sort = req.queryValue("sort");
  // Newest-first has its own page, so /popular?sort=new goes there and nothing is rendered here.
  // An empty sort becomes "hot", and other values pass through.
  if (sort == "new") {
    res.redirect("/latest", 302);
    return;
  }
  if (sort.empty()) sort = "hot";
  // Built on the first request and shared by later ones, so it must hold nothing that depends on
  // the request.
  static const SiteFeedPage kPopular{
      "feed.popular",
      "popular",
      "IsPopular",
      true,
      "page_desc_popular",
      "page_desc.popular",
      "popular",
      {"seo.popular_meta",
       "nav.popular",
       "seo.popular_title",
       "/popular",
       {"nav.popular", "seo.kw_discuss", "seo.kw_feed"}},
  };
  renderSiteFeed(app, req, res, kPopular, sort);
}

// The sort is fixed to "new" and a sort in the query is ignored. With sticky_zone false, no pins
// are read.
void pageLatest(App& app, http::Request& req, http::Response& res) {
  static const SiteFeedPage kLatest{
      "feed.latest",
      "latest",
      "IsLatest",
      false,
      "page_desc_latest",
      "page_desc.latest",
      "latest",
      {"seo.latest_meta",
       "nav.latest",
       "seo.latest_title",
       "/latest",
       {"nav.latest", "seo.kw_discuss", "seo.kw_feed"}},
  };
  renderSiteFeed(app, req, res, kLatest, "new");
}

void pageDiscover(App& app, http::Request& req, http::Response& res) {
  Value data = baseData(app, req);
  data["PageTitle"] = translate(data, "page.discover");
  data["Nav"] = "discover";
  data["Categories"] =
      listValue(queryRows("SELECT * FROM nb_categories WHERE status=1 ORDER BY sort_order, id"));
  // The INNER JOIN drops a board whose category_id matches no category. Ending the order with b.id
  // keeps boards with equal sort orders in the same sequence on each load.
  data["Boards"] =
      listValue(queryRows("SELECT b.*, c.slug AS cat_slug, c.name AS cat_name FROM nb_boards b "
                          "INNER JOIN nb_categories c ON c.id=b.category_id WHERE b.status=1 "
                          "ORDER BY c.sort_order, b.sort_order, b.id"));
  data["PageDesc"] = pageDescription(data, "page_desc_discover", "page_desc.discover");
  attachSectionSEO(app, req, data,
                   {"seo.discover_meta",
                    "nav.discover",
                    "seo.discover_title",
                    "/discover",
                    {"nav.discover", "categories.boards", "category.subs"}});
  attachFeedAside(app, req, data);
  attachPageAds(app, req, data, "discover_aside_card", "", 0);
  render(app, req, res, kDiscoverTemplate, std::move(data));
}

}  // namespace nb
