// Page data for search engines: addresses, keywords, descriptions, breadcrumbs and JSON-LD.
#include "site/seo/seo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/config/config.h"
#include "core/web/product.h"
#include "platform/tmpl/template.h"

namespace nb {
namespace {

// Checks how page data for search engines is built from a request, the configuration and a page's
// own fields. Most tests make their request with this helper, because its host, TLS flag and
// forwarded scheme decide the base of each absolute address. That base then shows up in canonical
// links, JSON-LD identifiers and the sitemap line of robots.txt. JSON-LD comes back as text, so
// the tests parse it again before looking at its fields.
http::Request requestFor(const std::string& host, bool tls = false, const std::string& proto = "") {
  http::Request req;
  req.method = "GET";
  req.path = "/";
  req.tls = tls;
  req.headers.set("Host", host);
  if (!proto.empty()) req.headers.set("X-Forwarded-Proto", proto);
  return req;
}

// Either TLS or a forwarded scheme of "https" in any letter case gives https. The header is
// compared as a whole and not split at commas, so "https, http" counts as http.
TEST(PublicBaseURL, SchemeFromTLSOrForwardedProto) {
  struct Case {
    bool tls;
    std::string proto;
    std::string want;
  } cases[] = {
      {false, "", "http://forum.test:8080"},       {true, "", "https://forum.test:8080"},
      {false, "https", "https://forum.test:8080"}, {false, "HtTpS", "https://forum.test:8080"},
      {false, "http", "http://forum.test:8080"},   {false, "https, http", "http://forum.test:8080"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(publicBaseURL(requestFor("forum.test:8080", c.tls, c.proto)), c.want) << c.proto;
  }
}

TEST(PublicBaseURL, ConfiguredSiteAddressBeatsTheHostHeader) {
  // The configuration is shared by the whole process, so it is saved here and put back at the end.
  // A site address left behind would replace the request's host in other tests.
  ConfigPtr before = config::Get();
  struct Case {
    std::string site_url;
    std::string want;
  } cases[] = {
      {"https://forum.example/", "https://forum.example"},
      {"  https://forum.example/community//  ", "https://forum.example/community"},
      {"", "http://forged.test"},                  // not set: the request decides
      {"ftp://forum.example/", "http://forged.test"},  // not a web address: ignored
  };
  for (const Case& c : cases) {
    auto cfg = std::make_shared<Config>();
    cfg->Admin.SiteURL = c.site_url;
    config::Set(cfg);
    EXPECT_EQ(publicBaseURL(requestFor("forged.test")), c.want) << c.site_url;
  }
  auto cfg = std::make_shared<Config>();
  cfg->Admin.SiteURL = "https://forum.example/";
  config::Set(cfg);
  App app(cfg);
  http::Request req = requestFor("forged.test");
  http::Response res;
  // The sitemap line has to follow the configured address too, even though the request names
  // another host.
  handleRobots(app, req, res);
  EXPECT_NE(res.body.find("Sitemap: https://forum.example/sitemap.xml\n"), std::string::npos);
  config::Set(before);
}

TEST(JoinMetaKeywords, TrimsDropsBlanksAndRepeats) {
  // Repeats are found without regard to case, and the first spelling wins: "B" stays and "b" goes.
  // The order is kept, and white space inside a keyword, as in "go lang", is left alone.
  EXPECT_EQ(joinMetaKeywords({"a", " a ", "", "B", "b"}), "a,B,b");
  EXPECT_EQ(joinMetaKeywords({"  ", ""}), "");
  EXPECT_EQ(joinMetaKeywords({"go lang", "c++", "go lang"}), "go lang,c++");
}

TEST(SanitizePageDesc, CollapsesWhiteSpaceAndCutsAt300Characters) {
  // Each of these characters takes three bytes in UTF-8, so the text is 900 bytes long and must
  // still pass uncut. That shows the limit counts characters, not bytes.
  const std::string han300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "字";
    return s;
  }();
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {" \r\n\t ", ""},
      {"  one\r\ntwo\rthree\n\nfour  ", "one two three four"},
      {"a\u3000\u00a0 b", "a b"},
      {han300, han300},
      {han300 + "尾", han300 + "…"},
      {std::string(299, 'x') + "  y", std::string(299, 'x') + " …"},
  };
  // In the last case the two spaces collapse to one first, giving 299 + 1 + 1 = 301 characters.
  // The cut at 300 then keeps that space, so the ellipsis follows it. The ideographic and no-break
  // spaces count as white space too.
  for (const Case& c : cases) EXPECT_EQ(sanitizePageDesc(c.in), c.want) << c.in;
}

// If "&" were replaced after "<", the "&lt;" just written would turn into "&amp;lt;". Text that is
// already escaped is escaped once more, so "&amp;" becomes "&amp;amp;".
TEST(XmlEscape, AmpersandFirstThenTheRest) {
  EXPECT_EQ(xmlEscape(R"(a&b<c>"d"'e'&amp;)"),
            "a&amp;b&lt;c&gt;&quot;d&quot;&apos;e&apos;&amp;amp;");
}

TEST(AttachPublicSEO, SetsOnlyTheGivenKeys) {
  http::Request req = requestFor("forum.test", true);
  Value data = {{"MetaDesc", "kept"}, {"OGType", "kept"}};
  // Empty arguments leave existing keys as they are and add no new ones, so a page can set part of
  // its data earlier. The canonical path is given relative and stored with the scheme and host in
  // front.
  attachPublicSEO(data, req, "", "go,c++", "/board/news", "", {}, "");
  EXPECT_EQ(data["MetaDesc"], "kept");
  EXPECT_EQ(data["OGType"], "kept");
  EXPECT_EQ(data["MetaKeywords"], "go,c++");
  EXPECT_EQ(data["Canonical"], "https://forum.test/board/news");
  EXPECT_FALSE(data.contains("Breadcrumbs"));
  EXPECT_FALSE(data.contains("JSONLD"));

  attachPublicSEO(data, req, "About boards", "", "", "website", {{"Home", "/"}, {"News", ""}},
                  R"({"a":1})");
  EXPECT_EQ(data["MetaDesc"], "About boards");
  EXPECT_EQ(data["OGType"], "website");
  // A breadcrumb without an address stays in the list with an empty URL.
  EXPECT_EQ(data["Breadcrumbs"],
            (Value{{{"Name", "Home"}, {"URL", "/"}}, {{"Name", "News"}, {"URL", ""}}}));
  EXPECT_EQ(tmpl::toPlain(data["JSONLD"]), R"({"a":1})");
  EXPECT_NE(data["JSONLD"], Value(R"({"a":1})"));  // trusted, not a plain string
}

class JSONLDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = std::make_shared<Config>();
    cfg->App.Name = "Test Forum";
    app_ = std::make_unique<App>(cfg);
  }
  static Value parse(const std::string& text) { return Value::parse(text); }

  std::unique_ptr<App> app_;
  http::Request req_ = requestFor("forum.test");
};

// Positions count from 1. A path gets the base address in front, an absolute address is kept, and
// an entry with no address has no "item" key at all.
TEST_F(JSONLDTest, BreadcrumbItems) {
  Value node = breadcrumbJSONLD(
      req_, {{"Home", "/"}, {"Elsewhere", "https://other.test/x"}, {"This page", ""}});
  EXPECT_EQ(node["@type"], "BreadcrumbList");
  const Value& items = node["itemListElement"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], (Value{{"@type", "ListItem"},
                             {"position", 1},
                             {"name", "Home"},
                             {"item", "http://forum.test/"}}));
  EXPECT_EQ(items[1]["item"], "https://other.test/x");
  EXPECT_EQ(items[2]["position"], 3);
  EXPECT_FALSE(items[2].contains("item"));
}

TEST_F(JSONLDTest, WebsiteAndCollectionDocuments) {
  Value site = parse(websiteJSONLD(*app_, req_));
  EXPECT_EQ(site["@context"], "https://schema.org");
  EXPECT_EQ(site["@graph"][0]["@id"], "http://forum.test/#website");
  EXPECT_EQ(site["@graph"][0]["name"], "Test Forum");
  EXPECT_EQ(site["@graph"][0]["potentialAction"]["target"],
            "http://forum.test/search?q={search_term_string}");
  EXPECT_EQ(site["@graph"][1]["@type"], "Organization");

  // With no breadcrumbs the graph holds only the page node; with a trail, the breadcrumb list
  // follows as a second node.
  Value bare = parse(collectionJSONLD(*app_, req_, "News", "All news", "/board/news", {}));
  ASSERT_EQ(bare["@graph"].size(), 1u);
  EXPECT_EQ(bare["@graph"][0]["@id"], "http://forum.test/board/news#page");
  EXPECT_EQ(bare["@graph"][0]["isPartOf"]["url"], "http://forum.test/");
  Value with_trail =
      parse(collectionJSONLD(*app_, req_, "News", "", "/board/news", {{"Home", "/"}}));
  ASSERT_EQ(with_trail["@graph"].size(), 2u);
  EXPECT_EQ(with_trail["@graph"][1]["@type"], "BreadcrumbList");
}

TEST_F(JSONLDTest, TextCannotLeaveTheScriptElement) {
  const std::string hostile = "</script><script>alert(1)</script> & <!-- \u2028";
  const std::string text = collectionJSONLD(*app_, req_, hostile, hostile, "/c", {{hostile, "/"}});
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.find('>'), std::string::npos);
  EXPECT_EQ(text.find('&'), std::string::npos);
  EXPECT_NE(text.find("\\u003c/script\\u003e"), std::string::npos);
  // Compact, sorted keys, non-ASCII text as it is.
  const std::string han = collectionJSONLD(*app_, req_, "新闻", "", "/c", {});
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // check.
  EXPECT_EQ(han.rfind(R"({"@context":"https://schema.org","@graph":[{"@id":)", 0), 0u) << han;
  EXPECT_NE(han.find("新闻"), std::string::npos);
  // Parsing gives back the original name, so the escaping loses nothing.
  EXPECT_EQ(parse(text)["@graph"][0]["name"], hostile);
}

TEST_F(JSONLDTest, ThreadDocumentDatesAuthorAndTrail) {
  // The row is untidy on purpose. The blank display name falls back to the username, " Alice " is
  // trimmed and lowercased for the profile address, and the count given as the string "7" comes
  // out as a number. An updated_at of 0 means never changed, so dateModified repeats the creation
  // date.
  Row post = {{"title", "Hello"},     {"created_at", 1704069000},  // 2024-01-01 00:30 UTC
              {"updated_at", 0},      {"display_name", " "},
              {"username", "alice"},  {"profile_slug", " Alice "},
              {"comment_count", "7"}, {"board_name", "News & more"},
              {"board_slug", "news"}};
  Value doc = parse(threadJSONLD(*app_, req_, post, "/topic/5/hello", "A greeting", "Recommended"));
  Value posting = doc["@graph"][0];
  EXPECT_EQ(posting["@type"], "DiscussionForumPosting");
  EXPECT_EQ(posting["@id"], "http://forum.test/topic/5/hello#post");
  EXPECT_EQ(posting["datePublished"], "2024-01-01T00:30:00Z");
  EXPECT_EQ(posting["dateModified"], "2024-01-01T00:30:00Z");
  EXPECT_EQ(
      posting["author"],
      (Value{{"@type", "Person"}, {"name", "alice"}, {"url", "http://forum.test/profile/alice"}}));
  EXPECT_EQ(posting["interactionStatistic"]["userInteractionCount"], 7);
  EXPECT_EQ(posting["interactionStatistic"]["interactionType"], "https://schema.org/CommentAction");
  EXPECT_EQ(posting["isPartOf"]["url"], "http://forum.test/board/news");
  const Value& trail = doc["@graph"][1]["itemListElement"];
  // The trail runs from home to board to thread.
  ASSERT_EQ(trail.size(), 3u);
  EXPECT_EQ(trail[0]["name"], "Recommended");  // the page's own name for the home page
  EXPECT_EQ(trail[1]["name"], "News & more");
  EXPECT_EQ(trail[2]["item"], "http://forum.test/topic/5/hello");

  post["updated_at"] = 1704153600;  // 2024-01-02
  // Without a profile slug the author keeps a name but has no "url" key.
  post["profile_slug"] = "";
  posting = parse(threadJSONLD(*app_, req_, post, "/topic/5", "", "推荐"))["@graph"][0];
  EXPECT_EQ(posting["dateModified"], "2024-01-02T00:00:00Z");
  EXPECT_FALSE(posting["author"].contains("url"));

  // With both times at 0 the dates are empty strings, not a date in 1970.
  post["created_at"] = 0;
  post["updated_at"] = 0;
  posting = parse(threadJSONLD(*app_, req_, post, "/topic/5", "", "推荐"))["@graph"][0];
  EXPECT_EQ(posting["datePublished"], "");
  EXPECT_EQ(posting["dateModified"], "");
}

TEST(SiteDisplayName, FallsBackToConfigThenProduct) {
  auto cfg = std::make_shared<Config>();
  cfg->App.Name = "  Configured ";
  App app(cfg);
  EXPECT_EQ(siteDisplayName(app), "Configured");  // no database: the setting reads empty
  // The App shares this Config object, so a change made after construction is seen by the next
  // call. With the name empty, the product name is the last fallback.
  cfg->App.Name = "";
  EXPECT_EQ(siteDisplayName(app), GetProductDisplayName());
}

TEST(Robots, RulesAndSitemapAddress) {
  App app(std::make_shared<Config>());
  // The handler answers the three methods alike, and it writes the body for HEAD as well. The
  // upper-case "HTTPS" header is what makes the sitemap address start with https.
  for (const char* method : {"GET", "POST", "HEAD"}) {
    http::Request req = requestFor("forum.test", false, "HTTPS");
    req.method = method;
    http::Response res;
    handleRobots(app, req, res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.body,
              "User-agent: *\nAllow: /\nDisallow: /admin\nDisallow: /user\nDisallow: /api/\n"
              "Disallow: /install\nDisallow: /search\nDisallow: /login\nDisallow: /register\n"
              "Disallow: /post\nDisallow: /reset\n\nSitemap: https://forum.test/sitemap.xml\n");
  }
}

}  // namespace
}  // namespace nb
