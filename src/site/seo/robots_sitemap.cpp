// "/robots.txt" and "/sitemap.xml".
#include <ctime>

#include "core/db/database.h"
#include "core/web/slug.h"
#include "site/pages/public_pages.h"
#include "site/pages/site_pages_custom.h"
#include "site/seo/seo.h"

namespace nb {
namespace {

// The closing blank line ends the rule group, so the Sitemap line that handleRobots appends stands
// apart from it.
constexpr std::string_view kRobotsRules =
    "User-agent: *\n"
    "Allow: /\n"
    "Disallow: /admin\n"
    "Disallow: /user\n"
    "Disallow: /api/\n"
    "Disallow: /install\n"
    "Disallow: /search\n"
    "Disallow: /login\n"
    "Disallow: /register\n"
    "Disallow: /post\n"
    "Disallow: /reset\n"
    "\n";

constexpr const char* kFixedSitemapPaths[] = {"/",         "/popular",  "/latest",
                                              "/discover", "/category", "/announcements"};

// "YYYY-MM-DD" in UTC; "" for a time of 0 or less.
std::string w3cDate(int64_t unix_seconds) {
  if (unix_seconds <= 0) return "";
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  char buf[16];
  // The buffer needs eleven bytes for a four-digit year. When strftime returns 0 the buffer's
  // contents are unspecified, so they must not be returned.
  if (!gmtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return "";
  return buf;
}

// Collects the document in one string: the constructor opens the urlset, add() appends entries and
// finish() closes it. Entries appear in the order of the add() calls.
class SitemapWriter {
 public:
  explicit SitemapWriter(std::string base) : base_(std::move(base)) {
    xml_ = R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)";
  }
  // Base and path are escaped together, after joining. The date is written unescaped, so pass only
  // w3cDate output or nothing.
  void add(std::string_view path, std::string_view lastmod = "") {
    xml_ += "<url><loc>" + xmlEscape(base_ + std::string(path)) + "</loc>";
    if (!lastmod.empty()) xml_ += "<lastmod>" + std::string(lastmod) + "</lastmod>";
    xml_ += "</url>";
  }
  // Moves the buffer out, so call it once and add nothing afterwards.
  std::string finish() { return std::move(xml_) + "</urlset>"; }

 private:
  std::string base_;
  std::string xml_;
};

// The slug of every row, made into a path; a failed query adds nothing.
void addSlugRows(SitemapWriter& out, Database& db, const std::string& sql,
                 std::string (*path_of)(std::string_view)) {
  Result<Rows> rows = db.GetAllPrepared(sql);
  if (!rows) return;
  for (const Row& row : *rows) out.add(path_of(AsString(Col(row, "slug"))));
}

// Takes the 5000 highest ids, so on a larger site the oldest posts are the ones left out.
void addPosts(SitemapWriter& out, Database& db) {
  Result<Rows> rows = db.GetAllPrepared(
      "SELECT id, slug, created_at, updated_at FROM nb_posts WHERE status = 1 "
      "ORDER BY id DESC LIMIT 5000");
  if (!rows) return;
  for (const Row& row : *rows) {
    const int64_t updated = AsInt64(Col(row, "updated_at"));
    // A post without an update time uses its creation time: updated_at 0 and created_at 86400 give
    // "1970-01-02". If both are 0, w3cDate returns "" and add() leaves lastmod out.
    const int64_t changed = updated >= 1 ? updated : AsInt64(Col(row, "created_at"));
    out.add(TopicPath(AsInt64(Col(row, "id")), AsString(Col(row, "slug"))), w3cDate(changed));
  }
}

// Fixed and editable pages come first and need no query here, so without a database the result is
// still a complete document. The four queries add at most 500 + 2000 + 2000 + 5000 = 9500 entries,
// within the 50,000 the sitemap protocol allows per file.
std::string buildSitemap(const std::string& base) {
  SitemapWriter out(base);
  for (const char* path : kFixedSitemapPaths) out.add(path);
  for (const std::string& stem : AllEditablePublicPageStems()) out.add(PublicPageRoutePath(stem));
  // The shared pointer keeps the database object alive until the last query is done.
  if (std::shared_ptr<Database> db = DB()) {
    addSlugRows(out, *db,
                "SELECT slug FROM nb_categories WHERE status = 1 ORDER BY sort_order, id LIMIT 500",
                CategoryPath);
    addSlugRows(out, *db,
                "SELECT slug FROM nb_boards WHERE status = 1 ORDER BY sort_order, id LIMIT 2000",
                BoardPath);
    addSlugRows(out, *db, "SELECT slug FROM nb_tags WHERE status = 1 ORDER BY id LIMIT 2000",
                TagPath);
    addPosts(out, *db);
  }
  return out.finish();
}

}  // namespace

// Reads each input character once, so the ampersand of an entity it has just written is not
// escaped again. Text that is already escaped does get escaped a second time, so call it once per
// value.
std::string xmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

void handleRobots(App&, http::Request& req, http::Response& res) {
  res.send(200, "text/plain; charset=utf-8",
           std::string(kRobotsRules) + "Sitemap: " + publicBaseURL(req) + "/sitemap.xml\n");
}

void handleSitemap(App&, http::Request& req, http::Response& res) {
  res.send(200, "application/xml; charset=utf-8", buildSitemap(publicBaseURL(req)));
}

}  // namespace nb
