// "/tag/<slug>": the posts that carry one tag.
#include <string>

#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/web/slug.h"
#include "platform/http/request.h"
#include "site/ads/ads.h"
#include "site/browse/browse.h"
#include "site/browse/browse_common.h"
#include "site/listing/listing.h"
#include "site/seo/seo.h"

namespace nb {
namespace {

// A missing database handle and a failed query both come back as nullopt, the same as no match, so
// pageTag answers all three with not found.
std::optional<Row> findLiveTag(const std::string& slug) {
  auto db = DB();
  if (!db) return std::nullopt;
  Result<std::optional<Row>> row =
      db->GetRowPrepared("SELECT * FROM nb_tags WHERE slug=? AND status=1 LIMIT 1", {slug});
  if (!row.ok()) return std::nullopt;
  return *row;
}

// Links that were escaped twice arrive still escaped once: try the decoded text as well.
std::optional<Row> findTagBySlug(const std::string& slug) {
  // The slug is tried first as it arrived, so a tag whose stored slug itself holds a percent
  // sequence wins over the decoded reading.
  if (std::optional<Row> tag = findLiveTag(slug)) return tag;
  std::optional<std::string> decoded = http::percentDecode(slug, false);
  // A second query runs only when decoding gave a different, non-empty text: "c%2B%2B" is looked
  // up again as "c++", while "news" decodes to itself and stops after one query.
  if (!decoded || *decoded == slug || decoded->empty()) return std::nullopt;
  return findLiveTag(*decoded);
}

// The pack's wording with its "{name}" and "{site}" slots filled in one pass, so neither value
// is read for slots of the other.
std::string tagDescription(std::string_view lang, const std::string& name,
                           const std::string& site) {
  const std::string format = TLang(lang, "seo.tag_meta");
  std::string text;
  // Each turn moves on by a whole slot (6 characters) or by one character, so the loop ends. Near
  // the end compare sees fewer than 6 characters, which never equal a slot, and a cut-off "{nam"
  // is copied as text.
  for (size_t at = 0; at < format.size();) {
    if (format.compare(at, 6, "{name}") == 0) {
      text += name;
      at += 6;
    } else if (format.compare(at, 6, "{site}") == 0) {
      text += site;
      at += 6;
    } else {
      text += format[at++];
    }
  }
  return text;
}

// Only the first "%s" is replaced: "Posts on %s" with "cats" gives "Posts on cats". A wording
// without the slot gets a space and the name after it, and an empty wording gives the name alone.
std::string tagTitle(std::string_view lang, const std::string& name) {
  const std::string format = TLang(lang, "api.tag_suffix");
  const size_t at = format.find("%s");
  if (at == std::string::npos) return format.empty() ? name : format + " " + name;
  return format.substr(0, at) + name + format.substr(at + 2);
}

}  // namespace

void pageTag(App& app, http::Request& req, http::Response& res) {
  const std::string slug = detail::slugAfterPrefix(req.path, "/tag/");
  if (slug.empty()) return detail::answerPlainNotFound(res);
  std::optional<Row> found = findTagBySlug(slug);
  if (!found) return detail::answerPlainNotFound(res);
  const Row& tag = *found;
  const int64_t tag_id = AsInt64(tag["id"]);
  const std::string name = AsString(tag["name"]);
  // The canonical path and the feed's tag use the slug from the row, not the one requested, so an
  // address that matched only after decoding still points to the tag's one path.
  const std::string stored_slug = AsString(tag["slug"]);
  const std::string sort = detail::requestedSort(req);

  Value data = baseData(app, req);
  Rows listed = listTagPostsPaged(app, sort, detail::kFeedPageSize, 0, tag_id);
  // Counted before the rows are moved into filterBlockedMaps, so the feed gets the number read,
  // not the number left to show: 20 read with 3 filtered out still reports 20.
  const int64_t listed_n = static_cast<int64_t>(listed.size());
  const std::string lang = ResolveLanguage(req);
  data["PageTitle"] = tagTitle(lang, name);
  data["Tag"] = tag;
  data["Sort"] = sort;
  data["Posts"] = detail::rowsValue(filterBlockedMaps(app, req, std::move(listed), "user_id"));
  data["ShowStickyBadge"] = false;

  const std::string site = siteDisplayName(app);
  const std::string desc = tagDescription(lang, name, site);
  const std::string tags_word = TLang(lang, "seo.tag_crumb");
  const Breadcrumbs crumbs = {{TLang(lang, "nav.home"), "/"}, {tags_word, "/discover"}, {name, ""}};
  const std::string keywords =
      joinMetaKeywords({name, site, TLang(lang, "seo.kw_tag"), TLang(lang, "seo.kw_topic")});
  const std::string canonical = TagPath(stored_slug);
  attachPublicSEO(data, req, desc, keywords, canonical, "website", crumbs,
                  collectionJSONLD(app, req, name, desc, canonical, crumbs));
  attachFeedInfinite(data, "tag", sort, listed_n,
                             {{"showBoard", true}, {"tag", stored_slug}});
  attachFeedAside(app, req, data);
  attachPageAds(app, req, data, "feed_aside_card", "feed_list_inline", 0);
  // This moves data away, so everything the template needs must be attached before it.
  render(app, req, res, "template/default/public/tag.html", std::move(data));
}

}  // namespace nb
