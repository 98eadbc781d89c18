// sitemap.xml and the page descriptions, over the throwaway database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "site/pages/site_pages_custom.h"
#include "site/seo/seo.h"
#include "tests/support/forum_fixture.h"

namespace nb {
namespace {

// Digits 0..9 crossed with themselves: SELECT ... FROM kThousands gives n = 0..9999.
const std::string kNumbers =
    "(SELECT a.d + 10 * b.d + 100 * c.d + 1000 * e.d AS n FROM "
    "(SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 "
    "UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL "
    "SELECT 9) a, (SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION "
    "ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 "
    "UNION ALL SELECT 9) b, (SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT "
    "3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL "
    "SELECT 8 UNION ALL SELECT 9) c, (SELECT 0 d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION "
    "ALL SELECT 3 UNION ALL SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 "
    "UNION ALL SELECT 8 UNION ALL SELECT 9) e) nums";

// Restarts one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++n;
  }
  return n;
}

// Gives each test its own working directory with an empty "cache" folder in it, on top of the
// forum database from the base fixture. The process-wide current directory is changed, so tests of
// this class can't run side by side in one process.
class SitemapTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    // A fatal failure in the base set-up returns from here at once. old_cwd_ then stays empty,
    // which TearDown reads as "the directory was never changed".
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    old_cwd_ = std::filesystem::current_path();
    // The process id keeps parallel test runs apart, the counter keeps the tests of one run apart.
    work_dir_ = std::filesystem::temp_directory_path() /
                ("nb-seo-" + std::to_string(getpid()) + "-" + std::to_string(++instance_));
    // Creates work_dir_ and "cache" in one call. It has to come before the change of directory,
    // which throws if the target doesn't exist.
    std::filesystem::create_directories(work_dir_ / "cache");
    std::filesystem::current_path(work_dir_);
    // Called here and again in TearDown so that a custom page made by one test doesn't show up in
    // another: a leftover "faq" would turn the ten addresses counted in
    // WithoutADatabaseOnlyFixedAndSitePages into eleven.
    forgetSitePagesCustomForTesting();
  }
  void TearDown() override {
    forgetSitePagesCustomForTesting();
    ForumFixture::TearDown();
    // Empty when SetUp stopped early; there is then no directory to return to and none to delete.
    if (old_cwd_.empty()) return;
    // Leave the directory before deleting it, or the process would be left with a current
    // directory that no longer exists.
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(work_dir_);
  }

  // Calls the handler directly, with no server in between. The Host header supplies the name in
  // the addresses and tls the scheme: https when true, http when false.
  http::Response sitemap(bool tls = false) {
    http::Request req;
    req.method = "GET";
    req.path = "/sitemap.xml";
    req.tls = tls;
    req.headers.set("Host", "forum.test");
    http::Response res;
    handleSitemap(*app_, req, res);
    return res;
  }

  std::filesystem::path old_cwd_;
  std::filesystem::path work_dir_;
  static inline int instance_ = 0;
};

TEST_F(SitemapTest, ListsEveryPublicAddressInOrder) {
  // These calls return an error, so a false result means success.
  ASSERT_FALSE(CreateCustomPublicPage("faq", "FAQ", "en"));
  // "tech" is expected ahead of the fixture's "general"; "gone" has status 0 and must not appear.
  exec(
      "INSERT INTO nb_categories (id, slug, name, status, sort_order) VALUES "
      "(2, 'tech', 'T', 1, 1), (3, 'gone', 'G', 0, 0)");
  // The ampersand in "q&a" checks the XML escaping: the address has to come out as /board/q&amp;a.
  exec(
      "INSERT INTO nb_boards (id, slug, name, status, sort_order) VALUES "
      "(2, 'q&a', 'Q', 1, 50), (3, 'off', 'O', 0, 0)");
  exec("INSERT INTO nb_tags (id, slug, name, status) VALUES (1, 'go', 'Go', 1), (2, 'x', 'X', 0)");
  // Post 1 was never updated, so its lastmod comes from created_at: 1704069000 is 00:30 UTC on
  // 2024-01-01, and a zone behind UTC would give the day before. Post 4 takes updated_at instead,
  // 2024-06-01. Post 2 has no slug, so its address ends at the id. Post 3 has status 0 and is left
  // out.
  exec(
      "INSERT INTO nb_posts (id, board_id, slug, status, created_at, updated_at) VALUES "
      "(1, 1, 'first', 1, 1704069000, 0), (2, 3, '', 1, 0, 0), (3, 1, 'hidden', 0, 1, 1), "
      "(4, 1, 'edited', 1, 1704069000, 1717200000)");

  http::Response res = sitemap(true);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type"), "application/xml; charset=utf-8");
  const std::string base = "<url><loc>https://forum.test";
  std::string want =
      R"(<?xml version="1.0" encoding="UTF-8"?><urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)";
  // The ten fixed pages come first, then the custom page, categories, boards and tags. The paths
  // are written as they appear in the XML, already escaped.
  for (const char* path : {"/", "/popular", "/latest", "/discover", "/category", "/announcements",
                           "/terms", "/privacy", "/about", "/conduct", "/faq", "/category/tech",
                           "/category/general", "/board/lounge", "/board/q&amp;a", "/tag/go"}) {
    want += base + path + "</loc></url>";
  }
  // Topics close the list, highest id first: 4, 2, 1.
  want += base + "/topic/4/edited</loc><lastmod>2024-06-01</lastmod></url>";
  want += base + "/topic/2</loc></url>";  // a hidden board does not matter; no dates, no lastmod
  want += base + "/topic/1/first</loc><lastmod>2024-01-01</lastmod></url>";
  want += "</urlset>";
  // Comparing the whole body also catches an extra entry, a repeated one or a wrong order.
  EXPECT_EQ(res.body, want);
}

TEST_F(SitemapTest, KeepsToItsLimits) {
  // 5003 posts, three over the limit of 5000. n starts at 0, so "n < 5003" picks exactly that many
  // rows.
  exec("INSERT INTO nb_posts (board_id, slug, status, created_at) SELECT 1, 'p', 1, 1 FROM " +
       kNumbers + " WHERE n < 5003");
  // 2002 tags, t0 to t2001. The limit of 2000 keeps t0 to t1999, so the last two drop out.
  exec("INSERT INTO nb_tags (slug, name, status) SELECT CONCAT('t', n), 'T', 1 FROM " + kNumbers +
       " WHERE n < 2002");
  const std::string body = sitemap().body;
  EXPECT_EQ(occurrences(body, "<loc>http://forum.test/topic/"), 5000u);
  EXPECT_EQ(occurrences(body, "<loc>http://forum.test/tag/"), 2000u);
  // The "<" that opens the closing tag ends the match at the full slug, so a longer slug with the
  // same start can't satisfy it.
  EXPECT_NE(body.find("/tag/t1999<"), std::string::npos);
  EXPECT_EQ(body.find("/tag/t2000<"), std::string::npos);
  // Newest posts first: the first 3 ids are the ones left out.
  EXPECT_EQ(body.find("/topic/3/p<"), std::string::npos);
  EXPECT_NE(body.find("/topic/4/p<"), std::string::npos);
}

TEST_F(SitemapTest, AFailedGroupIsLeftOutAndTheDocumentStaysWhole) {
  // Without its table the tag query fails, while the groups before and after it, boards and
  // topics, must still be written.
  exec("DROP TABLE nb_tags");
  exec("INSERT INTO nb_posts (id, board_id, slug, status, created_at) VALUES (9, 1, 'p', 1, 0)");
  const std::string body = sitemap().body;
  EXPECT_NE(body.find("/board/lounge</loc>"), std::string::npos);
  // Matching the last topic together with both closing tags shows that the output went on to its
  // proper end after the failure.
  EXPECT_NE(body.find("/topic/9/p</loc></url></urlset>"), std::string::npos);
  EXPECT_EQ(body.find("/tag/"), std::string::npos);
}

TEST_F(SitemapTest, WithoutADatabaseOnlyFixedAndSitePages) {
  SetDBForTesting(nullptr);
  const std::string body = sitemap().body;
  // The ten are "/" up to "/conduct", the fixed part of the list in the first test.
  EXPECT_EQ(occurrences(body, "<url>"), 10u);
  EXPECT_NE(body.find("/conduct</loc></url></urlset>"), std::string::npos);
}

TEST_F(SitemapTest, PageDescriptionsFromSettingsTranslationsAndBuiltIns) {
  // Empty, or still the set-up's own text in either install language: the page's pack speaks.
  // Written by the operator: shown as written, in every language.
  const std::string english = TLang("en", "page_desc.popular");
  const std::string chinese = "全站公开热门，不受个人订阅影响。";
  // Each stored text is read in both languages. The third is the built-in English text, so a
  // Chinese reader gets the Chinese one. The last shows the clean-up of an operator's text: the
  // ends are trimmed and each run of blanks and line breaks becomes one space, giving "Hot today".
  const struct {
    std::string stored, en, zh;
  } cases[] = {
      {" \n ", english, chinese},
      {chinese, english, chinese},
      {"The site's most popular public posts\u2014not shaped by your subscriptions.", english,
       chinese},
      {"  Hot\r\n  today  ", "Hot today", "Hot today"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(UpsertSetting("page_desc_popular", c.stored));
    EXPECT_EQ(pageDescIn("en", "page_desc_popular", "page_desc.popular"), c.en) << c.stored;
    EXPECT_EQ(pageDescIn("zh-cn", "page_desc_popular", "page_desc.popular"), c.zh) << c.stored;
  }

  EXPECT_EQ(pageDescFallback("en", "page_desc.latest"), TLang("en", "page_desc.latest"));
  EXPECT_EQ(pageDescFallback("zh-cn", "page_desc.latest"), "全站公开帖按发布时间从新到旧排列。");
  // With no stored text the two flags pick the description: neither set gives home_anon, the first
  // alone home_logged, both home_sub.
  ASSERT_FALSE(UpsertSetting("page_desc_home", ""));
  EXPECT_EQ(resolveHomePageDesc("en", false, false), TLang("en", "page_desc.home_anon"));
  EXPECT_EQ(resolveHomePageDesc("en", true, false), TLang("en", "page_desc.home_logged"));
  EXPECT_EQ(resolveHomePageDesc("en", true, true), TLang("en", "page_desc.home_sub"));
  ASSERT_FALSE(UpsertSetting("page_desc_home", " Our\nhome "));
  // A stored text wins over both flags.
  EXPECT_EQ(resolveHomePageDesc("en", true, true), "Our home");
}

TEST_F(SitemapTest, SiteDisplayNameSetting) {
  ASSERT_FALSE(UpsertSetting("site_name", " My Forum "));
  EXPECT_EQ(siteDisplayName(*app_), "My Forum");
}

// A language folder without the description keys: the built-in texts stand in.
TEST(PageDescBuiltins, WhenThePacksHaveNoText) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("nb-seo-lang-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "en");
  // "popular" holds blanks alone and "category" is missing; both must count as having no text. The
  // temporary stream closes at the end of this statement, so the file is complete before InitI18n
  // reads it.
  std::ofstream(dir / "en" / "common.json") << R"({"page_desc.popular": "  "})";
  InitI18n(dir.string(), "en");
  EXPECT_EQ(pageDescFallback("en", "page_desc.popular"),
            "The site's most popular public posts—not shaped by your subscriptions.");
  EXPECT_EQ(pageDescFallback("en", "page_desc.category"),
            "Browse boards and topics by category, or open Discover for everything.");
  // An unknown key gives an empty string, not the key itself.
  EXPECT_EQ(pageDescFallback("en", "page_desc.unknown"), "");
  // The language packs are shared by the whole process, so the real ones are loaded again for the
  // tests that follow.
  InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nb
