// Schema.org structured data of the public pages.
#include <ctime>

#include "accounts/names/names.h"
#include "core/web/slug.h"
#include "site/seo/seo.h"

namespace nb {
namespace {

// Builds the structured data of public pages as JSON trees and serialises them to text. The
// website, collection and thread functions each derive absolute addresses from the request's base,
// collect their nodes, wrap them with document() and finish in marshalJSONLD. breadcrumbJSONLD
// returns a bare node instead, without a context of its own, so that it can be placed in a larger
// graph. Nothing is kept between calls.
constexpr const char* kSchemaOrg = "https://schema.org";

// RFC 3339 in UTC with "Z"; "" for a time of 0 or less.
std::string rfc3339UTC(int64_t unix_seconds) {
  if (unix_seconds <= 0) return "";
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // gmtime_r fills the caller's own struct, so concurrent requests do not share a buffer. It gives
  // null when the year does not fit.
  if (!gmtime_r(&t, &tm)) return "";
  char buf[32];
  // A result of 0 means the text did not fit and the buffer cannot be used. A four-digit year
  // needs 20 characters plus the terminator: 86400 becomes "1970-01-02T00:00:00Z".
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return "";
  return buf;
}

// One context at the top covers every node in the graph, so the nodes do not repeat it.
Value document(Value graph) { return {{"@context", kSchemaOrg}, {"@graph", std::move(graph)}}; }

Value listItem(int position, std::string name, std::string item) {
  return {{"@type", "ListItem"},
          {"position", position},
          {"name", std::move(name)},
          {"item", std::move(item)}};
}

// Describes the thread's opening post. The paths are appended to base, and the "#post" id keeps
// the post node distinct from the page address. A post never updated (updated_at of 0) reports its
// creation time as dateModified; if both times are 0, both dates are empty strings.
Value forumPosting(const std::string& base, const Row& post, const std::string& url,
                   std::string_view description) {
  const int64_t created = AsInt64(Col(post, "created_at"));
  const int64_t updated = AsInt64(Col(post, "updated_at"));
  Value author = {{"@type", "Person"},
                  {"name", authorDisplayName(Col(post, "display_name"), Col(post, "username"))}};
  const std::string profile_slug = authorProfileSlug(post);
  // Without a profile slug the author keeps only a name, rather than a link that leads nowhere.
  if (!profile_slug.empty()) author["url"] = base + ProfilePath(profile_slug);
  return {
      {"@type", "DiscussionForumPosting"},
      {"@id", url + "#post"},
      {"headline", AsString(Col(post, "title"))},
      {"description", std::string(description)},
      {"url", url},
      {"datePublished", rfc3339UTC(created)},
      {"dateModified", rfc3339UTC(updated >= 1 ? updated : created)},
      {"author", std::move(author)},
      {"interactionStatistic",
       {{"@type", "InteractionCounter"},
        {"interactionType", std::string(kSchemaOrg) + "/CommentAction"},
        {"userInteractionCount", AsInt64(Col(post, "comment_count"))}}},
      {"isPartOf",
       {{"@type", "WebPage"},
        {"name", AsString(Col(post, "board_name"))},
        {"url", base + BoardPath(AsString(Col(post, "board_slug")))}}},
  };
}

}  // namespace

// A JSON library error during serialising becomes an empty string, so callers have to accept "" as
// "no structured data". The parameter hides the document() helper inside this function.
std::string marshalJSONLD(const Value& document) {
  try {
    return toSafeJSON(document);
  } catch (const Value::exception&) {
    return "";
  }
}

std::string websiteJSONLD(App& app, const http::Request& req) {
  const std::string base = publicBaseURL(req);
  const std::string name = siteDisplayName(app);
  // The braces in the search target are literal text: search_term_string is a placeholder that
  // must be spelled the same in target and query-input.
  Value website = {{"@type", "WebSite"},
                   {"@id", base + "/#website"},
                   {"name", name},
                   {"url", base + "/"},
                   {"potentialAction",
                    {{"@type", "SearchAction"},
                     {"target", base + "/search?q={search_term_string}"},
                     {"query-input", "required name=search_term_string"}}}};
  Value organization = {{"@type", "Organization"},
                        {"@id", base + "/#organization"},
                        {"name", name},
                        {"url", base + "/"}};
  return marshalJSONLD(document({std::move(website), std::move(organization)}));
}

Value breadcrumbJSONLD(const http::Request& req, const Breadcrumbs& crumbs) {
  const std::string base = publicBaseURL(req);
  // Created as an array so that an empty trail gives [] and not null.
  Value items = Value::array();
  int position = 0;
  for (const breadcrumbCrumb& crumb : crumbs) {
    // Positions start at 1 and count each crumb, including those without an address.
    Value item = {{"@type", "ListItem"}, {"position", ++position}, {"name", crumb.Name}};
    // An absolute address is kept as it is and a site path gets the base in front. A crumb with an
    // empty URL gets no "item" at all.
    if (crumb.URL.starts_with("http://") || crumb.URL.starts_with("https://")) {
      item["item"] = crumb.URL;
    } else if (!crumb.URL.empty()) {
      item["item"] = base + crumb.URL;
    }
    items.push_back(std::move(item));
  }
  return {{"@type", "BreadcrumbList"}, {"itemListElement", std::move(items)}};
}

// canonical_path is joined to the base directly, so it has to begin with "/".
std::string collectionJSONLD(App& app, const http::Request& req, std::string_view name,
                             std::string_view description, std::string_view canonical_path,
                             const Breadcrumbs& crumbs) {
  const std::string base = publicBaseURL(req);
  const std::string url = base + std::string(canonical_path);
  // Starting from an explicit array keeps the graph an array even when there are no crumbs and it
  // holds a single node.
  Value graph = Value::array();
  graph.push_back(
      {{"@type", "CollectionPage"},
       {"@id", url + "#page"},
       {"name", std::string(name)},
       {"description", std::string(description)},
       {"url", url},
       {"isPartOf", {{"@type", "WebSite"}, {"name", siteDisplayName(app)}, {"url", base + "/"}}}});
  if (!crumbs.empty()) graph.push_back(breadcrumbJSONLD(req, crumbs));
  return marshalJSONLD(document(std::move(graph)));
}

std::string threadJSONLD(App&, const http::Request& req, const Row& post,
                         std::string_view canonical_path, std::string_view description,
                         std::string_view home_name) {
  const std::string base = publicBaseURL(req);
  const std::string url = base + std::string(canonical_path);
  // A fixed trail of three steps: home, the post's board, then the post itself, whose address
  // equals the one in the posting node.
  Value trail = {{"@type", "BreadcrumbList"},
                 {"itemListElement",
                  {listItem(1, std::string(home_name), base + "/"),
                   listItem(2, AsString(Col(post, "board_name")),
                            base + BoardPath(AsString(Col(post, "board_slug")))),
                   listItem(3, AsString(Col(post, "title")), url)}}};
  return marshalJSONLD(document({forumPosting(base, post, url, description), std::move(trail)}));
}

}  // namespace nb
