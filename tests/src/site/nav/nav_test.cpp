// The navigation bar: active and external entries, the built-in fallback and the row cache.
#include "site/nav/nav.h"

#include <gtest/gtest.h>

#include "core/i18n/i18n.h"
#include "core/web/clock.h"
#include "site/caches/public_caches.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

// Tests the navigation bar at two levels: the small helpers that judge a path, a URL or an icon
// without a database, and loadPublicNav reading rows from a test table. The database fixture drops
// the row cache around a test and puts its own clock_ in place of the steady clock, so cache time
// passes when a test adds to that field. The closing test removes the database altogether.
TEST(NavItemActive, MatchesThePageAndThePathsBelowIt) {
  // A trailing slash on either side and blanks around the URL make no difference. A match on a
  // longer path must end at a slash, so "/board" covers "/board/news" but not "/boards", and the
  // root entry does not cover "/popular".
  struct Case {
    const char* path;
    const char* url;
    bool active;
  } cases[] = {
      {"/", "/", true},
      {"/popular", "/", false},
      {"/popular/", "/popular", true},
      {"/popular", "/popular/", true},
      {"/board", "/board", true},
      {"/board/news", "/board", true},
      {"/boards", "/board", false},
      {"", "/", true},
      {"/x", "https://example.com/x", false},
      {"/x", "  /x  ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(navItemActive(c.path, c.url), c.active) << c.path << " vs " << c.url;
  }
}

TEST(NavHelpers, ExternalURLsAndIconClasses) {
  EXPECT_TRUE(navIsExternalURL(" HTTPS://example.com"));
  EXPECT_TRUE(navIsExternalURL("http://x"));
  EXPECT_FALSE(navIsExternalURL("/tag/go"));
  // A link with two leading slashes is not counted as external here; sanitizeNavURL refuses such
  // links.
  EXPECT_FALSE(navIsExternalURL("//cdn.example.com"));
  EXPECT_EQ(sanitizeNavIcon(" bx bx-home "), "bx bx-home");
  EXPECT_EQ(sanitizeNavIcon("bxs bx-star"), "bxs bx-star");
  // The icon needs a family class and an icon class together. A value that does not fit is dropped
  // whole, giving an empty string instead of the usable part.
  EXPECT_EQ(sanitizeNavIcon("bx-home"), "");
  EXPECT_EQ(sanitizeNavIcon("fa fa-home"), "");
  EXPECT_EQ(sanitizeNavIcon("bx bx-home\" onclick=\"x"), "");
}

class PublicNavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en");
    ASSERT_TRUE(db_.ready());
    // The defaults matter to the tests: an insert that names just title and url gives a visible
    // row (status 1) with target "_self" and sort number 100.
    ASSERT_FALSE(db_.RunSQL(
        "CREATE TABLE nb_nav_items (id INT AUTO_INCREMENT PRIMARY KEY, nav_key VARCHAR(32), "
        "title VARCHAR(64), "
        "url VARCHAR(255), target VARCHAR(16) DEFAULT '_self', icon VARCHAR(64) DEFAULT '', "
        "sort_order INT DEFAULT 100, status TINYINT DEFAULT 1)"));
    ASSERT_FALSE(db_.Init("nb_"));
    InvalidatePublicNavCache();
    setSteadyClockForTesting([this] { return clock_; });
  }
  void TearDown() override {
    // The installed clock reads clock_ through this fixture, so it has to be taken out before the
    // fixture is destroyed.
    setSteadyClockForTesting(nullptr);
    InvalidatePublicNavCache();
  }
  // A failing ASSERT leaves this helper only; the calling test is marked as failed but runs on.
  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)) << sql; }

  testing::TestDatabase db_;
  std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::now();
};

TEST_F(PublicNavTest, RowsBecomeItemsInDisplayOrder) {
  exec(
      "INSERT INTO nb_nav_items (id, title, url, target, icon, sort_order, status) VALUES "
      "(1, 'Home', '/', '_self', '', 10, 1), "
      "(2, 'Docs', ' https://docs.example.com ', '_self', 'bx bx-book', 30, 1), "
      "(3, 'Tags', '/tag/go', '_blank', 'nonsense', 20, 1), "
      "(4, 'Hidden', '/hidden', '_self', '', 5, 0), "
      "(5, 'No link', '  ', '_self', '', 1, 1)");
  // Five rows give three items: id 4 has status 0 and id 5 has a blank link. Sort numbers 10, 20
  // and 30 put Tags between Home and Docs, whatever the ids. The trailing slash of the path still
  // makes Tags active.
  Value items = loadPublicNav("en", "/tag/go/");
  ASSERT_EQ(items.size(), 3u) << items.dump();
  EXPECT_EQ(items[0]["title"], "Home");
  EXPECT_EQ(items[0]["active"], false);
  EXPECT_EQ(items[1]["title"], "Tags");
  EXPECT_EQ(items[1]["target"], "_blank");
  EXPECT_EQ(items[1]["external"], true);  // a new window counts as leaving the page
  EXPECT_EQ(items[1]["active"], true);
  EXPECT_EQ(items[1]["icon"], "");
  EXPECT_EQ(items[2]["url"], "https://docs.example.com");
  EXPECT_EQ(items[2]["external"], true);
  EXPECT_EQ(items[2]["icon"], "bx bx-book");
}

TEST_F(PublicNavTest, NoUsableRowGivesTheFallbackInTheLanguage) {
  // The table is not empty, but its one row is hidden, and that counts the same as having no rows.
  exec("INSERT INTO nb_nav_items (title, url, status) VALUES ('Hidden', '/x', 0)");
  Value en = loadPublicNav("en", "/");
  ASSERT_EQ(en.size(), 5u);
  // Fallback entries stand for no stored row, which shows in the id 0.
  EXPECT_EQ(en[0]["id"], 0);
  EXPECT_EQ(en[0]["title"], TLang("en", "nav.home"));
  EXPECT_EQ(en[0]["active"], true);
  EXPECT_EQ(en[4]["url"], "/category");
  EXPECT_EQ(loadPublicNav("zh-cn", "/")[1]["title"], "热门");
}

// The set-up's titles in either language follow the page; a renamed built-in entry and an
// operator's own entry keep their stored titles in every language.
TEST_F(PublicNavTest, BuiltInEntriesSpeakThePageLanguageUntilRenamed) {
  // Both "home" rows hold a known set-up title, one English and one Chinese, so both are
  // translated. "What is new" is no set-up title, so its key "latest" does not help it, and the
  // row with a NULL key keeps its title.
  exec(
      "INSERT INTO nb_nav_items (nav_key, title, url, sort_order) VALUES "
      "('home', 'Recommended', '/', 1), ('popular', '热门', '/popular', 2), "
      "('latest', 'What is new', '/latest', 3), (NULL, 'Discover', '/discover-ours', 4), "
      "('home', '首页', '/', 5)");
  std::vector<std::string> zh;
  for (const Value& item : loadPublicNav("zh-cn", "/")) zh.push_back(item["title"]);
  EXPECT_EQ(zh, (std::vector<std::string>{"推荐", "热门", "What is new", "Discover", "推荐"}));
  std::vector<std::string> en;
  for (const Value& item : loadPublicNav("en", "/")) en.push_back(item["title"]);
  EXPECT_EQ(en, (std::vector<std::string>{"Recommended", "Popular", "What is new", "Discover",
                                          "Recommended"}));
}

TEST_F(PublicNavTest, RowsAreCachedFor45SecondsOrUntilDropped) {
  exec("INSERT INTO nb_nav_items (title, url) VALUES ('One', '/one')");
  EXPECT_EQ(loadPublicNav("en", "/").size(), 1u);
  exec("INSERT INTO nb_nav_items (title, url) VALUES ('Two', '/two')");
  // The first load filled the cache. At 44 seconds the old single row is still served; at exactly
  // 45 the rows are read again. That read starts a new term, which is why the deletion below stays
  // unseen until the cache is dropped.
  clock_ += std::chrono::seconds(44);
  EXPECT_EQ(loadPublicNav("en", "/").size(), 1u);
  clock_ += std::chrono::seconds(1);
  EXPECT_EQ(loadPublicNav("en", "/").size(), 2u);
  exec("DELETE FROM nb_nav_items WHERE title = 'Two'");
  EXPECT_EQ(loadPublicNav("en", "/").size(), 2u);
  InvalidatePublicNavCache();
  EXPECT_EQ(loadPublicNav("en", "/").size(), 1u);
}

// Differs from a table without usable rows: with no database at all, not even the five fallback
// entries appear.
TEST(PublicNav, WithoutADatabaseTheBarIsEmpty) {
  SetDBForTesting(nullptr);
  EXPECT_TRUE(loadPublicNav("en", "/").empty());
}

}  // namespace
}  // namespace nb
