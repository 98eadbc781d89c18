// The footer links of the site pages: defaults, labels in the language, order, external links
// and what the list files hold.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/i18n/i18n.h"
#include "site/nav/nav.h"
#include "site/pages/site_pages_custom.h"
#include "site/pages/site_pages_nav.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Checks how the footer links are put together from the built-in pages, two JSON lists under the
// cache folder and the language texts. The lists are found by relative path, so the fixture moves
// into a fresh temporary folder and drops the remembered lists before and after a test. A test
// then saves lists through the site's own functions or writes the files by hand, and reads the
// outcome through ResolveFooterNavLinks.
class FooterNavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en");
    // mkdtemp replaces the six X characters in place, so this has to be a writable array, and dir_
    // can take the name after the call.
    char tmpl[] = "/tmp/nb-footer-nav-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    forgetSitePagesCustomForTesting();
    forgetSitePagesNavForTesting();
  }
  void TearDown() override {
    forgetSitePagesCustomForTesting();
    forgetSitePagesNavForTesting();
    // Leave the folder before it is removed; otherwise the process would stay in a deleted working
    // directory.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  static void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }

  fs::path dir_;
  fs::path old_cwd_;
};

TEST_F(FooterNavTest, WithoutFilesEveryBuiltInPageIsLinkedInOrder) {
  std::vector<FooterNavLink> links = ResolveFooterNavLinks("en");
  ASSERT_EQ(links.size(), 4u);
  const char* stems[] = {"terms", "privacy", "about", "conduct"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(links[i].Stem, stems[i]);
    EXPECT_EQ(links[i].URL, std::string("/") + stems[i]);
    EXPECT_FALSE(links[i].External);
    EXPECT_EQ(links[i].Label, TLang("en", std::string("footer.link_") + stems[i]));
  }
  // The loop compares against the same language lookup, so a literal text is needed to show that
  // the key itself resolves.
  EXPECT_EQ(links[0].Label, "Terms of service");
  EXPECT_EQ(ResolveFooterNavLinks("zh_CN")[3].Label, "社区公约");
  EXPECT_FALSE(fs::exists("cache"));  // reading writes nothing
}

TEST_F(FooterNavTest, SavedListDecidesLabelsTargetsAndOrder) {
  ASSERT_FALSE(CreateCustomPublicPage("faq", "Questions", "en"));
  ASSERT_FALSE(SaveSitePagesNav({
      {"faq", true, "", "", 1},
      {"terms", false, "", "", 0},
      {"about", true, " Who we are ", "HTTPS://example.com/about", 0},
  }));
  // The page "terms" is switched off, which leaves four of five. "faq" with sort number 1 comes
  // ahead of the pages with 0, and those keep the built-in order: privacy, about, conduct.
  std::vector<FooterNavLink> links = ResolveFooterNavLinks("en");
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0].Stem, "faq");
  EXPECT_EQ(links[0].Label, "Questions");  // the custom page's label
  EXPECT_EQ(links[0].URL, "/faq");
  EXPECT_EQ(links[1].Stem, "privacy");
  EXPECT_EQ(links[2].Label, "Who we are");
  EXPECT_EQ(links[2].URL, "HTTPS://example.com/about");
  EXPECT_TRUE(links[2].External);
  EXPECT_EQ(links[3].Stem, "conduct");

  Value value = footerNavLinksValue(links);
  EXPECT_EQ(value[2], (Value{{"Stem", "about"},
                             {"Label", "Who we are"},
                             {"URL", "HTTPS://example.com/about"},
                             {"External", true}}));
}

TEST_F(FooterNavTest, ListsAreReadOnceAndBrokenFilesFallBack) {
  write("cache/site_pages_custom.json",
        R"({"items": [{"stem": "guide", "label": "", "sort": 5}]})");
  write("cache/site_pages_nav.json", "{not json");
  // The unreadable nav list counts as no choices at all, so the four built-in pages stay and
  // "guide" makes five. Its blank label is replaced by the stem.
  std::vector<FooterNavLink> links = ResolveFooterNavLinks("en");
  ASSERT_EQ(links.size(), 5u);
  EXPECT_EQ(links[4].Stem, "guide");
  EXPECT_EQ(links[4].Label, "guide");

  // Edits by hand are not seen until the lists are loaded again.
  write("cache/site_pages_custom.json", R"({"items": []})");
  EXPECT_EQ(ResolveFooterNavLinks("en").size(), 5u);
}

}  // namespace
}  // namespace nb
