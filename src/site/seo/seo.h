#pragma once
// What public pages give to search engines and link previews: the site's public address and
// name, meta description and keywords, canonical address, open-graph type, breadcrumbs,
// JSON-LD structured data, the editable one-line descriptions of the feed pages, and the two
// files "/robots.txt" and "/sitemap.xml".
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

// One breadcrumb. URL is a site path beginning with "/", an absolute http(s) address, or empty
// for the current page.
struct breadcrumbCrumb {
  std::string Name;
  std::string URL;
};
using Breadcrumbs = std::vector<breadcrumbCrumb>;

// The configured site address (admin.site_url) when it is set; otherwise "https" when the
// connection is TLS or X-Forwarded-Proto is "https" (any case), else "http", then "://" and the
// Host header as received. No trailing slash.
std::string publicBaseURL(const http::Request& req);

// The setting site_name, else the configured app.name, else the product's display name.
std::string siteDisplayName(App& app);

// Entries trimmed, blanks and repeats (exact, case counts) dropped, joined by "," alone.
std::string joinMetaKeywords(const std::vector<std::string>& keywords);

// [{"Name", "URL"}, …] for templates.
Value breadcrumbsValue(const Breadcrumbs& crumbs);

// Sets, for each argument that is not empty: MetaDesc, MetaKeywords, Canonical (base address +
// path), OGType, Breadcrumbs and JSONLD (trusted script text). Other keys are left alone.
void attachPublicSEO(Value& data, const http::Request& req, std::string_view description,
                     std::string_view keywords, std::string_view canonical_path,
                     std::string_view og_type, const Breadcrumbs& crumbs, std::string_view json_ld);

// JSON-LD documents: compact, keys sorted, "<", ">" and "&" escaped so the text can stand in a
// script element. "" when the value cannot be encoded.
std::string marshalJSONLD(const Value& document);
// WebSite (with its search action) and Organization nodes, for the home page.
std::string websiteJSONLD(App& app, const http::Request& req);
// A CollectionPage node, and a BreadcrumbList node when crumbs are given.
std::string collectionJSONLD(App& app, const http::Request& req, std::string_view name,
                             std::string_view description, std::string_view canonical_path,
                             const Breadcrumbs& crumbs);
// A DiscussionForumPosting node for a post row (title, created_at, updated_at, display_name,
// username, profile_slug, comment_count, board_name, board_slug) and its breadcrumb node, whose
// first crumb, the home page, is named `home_name` (the page's language says it).
std::string threadJSONLD(App& app, const http::Request& req, const Row& post,
                         std::string_view canonical_path, std::string_view description,
                         std::string_view home_name);
// The BreadcrumbList node; a crumb's item is its absolute URL as given or base + path, and
// absent for a crumb without URL.
Value breadcrumbJSONLD(const http::Request& req, const Breadcrumbs& crumbs);

// Trimmed, line breaks and runs of white space turned into one space, cut to 300 characters
// plus "…" when longer.
std::string sanitizePageDesc(std::string_view text);
// The translation of a page-description key ("page_desc.popular" …) in the language, or the
// product's built-in text when the packs have none.
std::string pageDescFallback(std::string_view lang, std::string_view translation_key);
// The sanitised setting as the operator wrote it; when it is empty or still a text the set-up
// stored, the description of `translation_key` in the page's language.
std::string pageDescIn(std::string_view lang, const std::string& setting_key,
                       std::string_view translation_key);
// The home page's description: the setting page_desc_home, else the text for a member whose
// feed is built from subscriptions, a signed-in member without them, or a guest.
std::string resolveHomePageDesc(std::string_view lang, bool signed_in, bool subscription_mode);

// "&", "<", ">", '"' and "'" as entities.
std::string xmlEscape(std::string_view text);

// The two files, answered the same way for every method.
void handleRobots(App& app, http::Request& req, http::Response& res);
void handleSitemap(App& app, http::Request& req, http::Response& res);

}  // namespace nb
