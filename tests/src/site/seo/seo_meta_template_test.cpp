// The head partial that prints a page's search-engine data.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/tmpl/template.h"
#include "site/seo/seo.h"

namespace nb {
namespace {

// Renders the real head partial from the source tree with different page data and searches the
// HTML for the expected tags. SetUp loads the template into a set under the name that render uses,
// so it must succeed before a test can render. The path starts at NB_SOURCE_DIR and so does not
// depend on the working folder.
class SeoMetaTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream file(std::string(NB_SOURCE_DIR) + "/template/default/layout/seo_meta.html");
    std::stringstream text;
    text << file.rdbuf();
    ASSERT_FALSE(set_.addString("seo_meta.html", text.str()));
  }
  std::string render(const Value& data) {
    // A failed render is reported here and gives an empty string, so the calling test goes on.
    Result<std::string> out = set_.render("seo_meta.html", data);
    EXPECT_TRUE(out.ok()) << out.error().message();
    return out ? *out : "";
  }
  tmpl::TemplateSet set_;
};

TEST_F(SeoMetaTemplateTest, PrintsTheKeysAPageSet) {
  http::Request req;
  req.headers.set("Host", "forum.test");
  Value data = {{"SiteName", "Forum"}, {"SiteDescription", "site wide"}};
  attachPublicSEO(data, req, "A \"quoted\" <desc>", "a,b", "/board/x", "website", {},
                  R"({"name":"\u003c/script\u003e"})");
  const std::string html = render(data);
  EXPECT_NE(html.find(R"(<meta name="description" content="A &#34;quoted&#34; &lt;desc&gt;">)"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("site wide"), std::string::npos);
  EXPECT_NE(html.find(R"(<link rel="canonical" href="http://forum.test/board/x">)"),
            std::string::npos);
  EXPECT_NE(html.find(R"(<meta property="og:type" content="website">)"), std::string::npos);
  EXPECT_NE(
      html.find(R"(<script type="application/ld+json">{"name":"\u003c/script\u003e"}</script>)"),
      std::string::npos)
      << html;
}

TEST_F(SeoMetaTemplateTest, FallsBackToTheSiteDescription) {
  // No SEO data is attached, so the tags for the canonical link and JSON-LD must be left out
  // altogether, not printed empty.
  const std::string html = render({{"SiteName", "Forum"}, {"SiteDescription", "site wide"}});
  EXPECT_NE(html.find(R"(<meta name="description" content="site wide">)"), std::string::npos);
  EXPECT_EQ(html.find("canonical"), std::string::npos);
  EXPECT_EQ(html.find("ld+json"), std::string::npos);
}

}  // namespace
}  // namespace nb
