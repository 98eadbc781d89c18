// Seeds, one-off migrations and the brand seed: each changes only rows still needing it.
#include <string>

#include "core/schema/schema.h"
#include "core/schema/upgrade_steps.h"
#include "tests/src/core/schema/schema_fixture.h"

namespace nb {
namespace {

// Starts each test from a freshly imported creation script. The tests then edit or delete rows by
// hand to imitate an operator or an older install, run the schema step again and read back what
// survived.
class SeedsTest : public SchemaTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside a called helper ends that helper only, so the wrapper is what stops
    // SetUp here. Without it the script would be imported over a fixture that failed to start.
    ASSERT_NO_FATAL_FAILURE(SchemaTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(importCreationScript());
  }
};

// A stored title is replaced when it is the old seeded one, as '首页' becomes 'Recommended', while
// 'Hot stuff' is left alone. The deleted 'latest' row comes back with its sort order of 25,
// between 20 and 30.
TEST_F(SeedsTest, NavigationKeepsOperatorTitlesAndRestoresMissingEntries) {
  exec("UPDATE nb_nav_items SET title = '首页' WHERE nav_key = 'home'");
  exec("DELETE FROM nb_nav_items WHERE nav_key = 'latest'");
  exec("UPDATE nb_nav_items SET title = 'Hot stuff' WHERE nav_key = 'popular'");
  EnsureSchema();
  // Joining the rows into one ordered string makes a missing, extra or misplaced entry fail the
  // same comparison.
  EXPECT_EQ(text("SELECT GROUP_CONCAT(nav_key, ':', title, ':', sort_order ORDER BY sort_order) "
                 "FROM nb_nav_items"),
            "home:Recommended:10,popular:Hot stuff:20,latest:Latest:25,discover:Discover:30,"
            "category:Categories:40");

  // The second run shows that the title rule looks at the stored text: 'Start' is not a known old
  // title, so it stays.
  exec("UPDATE nb_nav_items SET title = 'Start' WHERE nav_key = 'home'");
  EnsureSchema();
  EXPECT_EQ(text("SELECT title FROM nb_nav_items WHERE nav_key = 'home'"), "Start");
}

TEST_F(SeedsTest, AdSlotsKeepOperatorNamesAndComeBackWhenDeleted) {
  exec("UPDATE nb_ad_slots SET name = 'Mine' WHERE slot_key = 'feed_aside_card'");
  exec("DELETE FROM nb_ad_slots WHERE slot_key = 'thread_after_body'");
  EnsureSchema();
  // The renamed slot was never deleted, so its row must come through with the name intact, while
  // the deleted one returns with its full set of seeded columns.
  EXPECT_EQ(text("SELECT name FROM nb_ad_slots WHERE slot_key = 'feed_aside_card'"), "Mine");
  EXPECT_EQ(text("SELECT CONCAT_WS('|', name, page_hint, size_hint, sort_order, is_system) "
                 "FROM nb_ad_slots WHERE slot_key = 'thread_after_body'"),
            "帖详情正文后|正文与评论之间|728x90|80|1");
}

// A seed fills in a key whose row is absent. An empty string counts as a stored value, so the
// blank description stays blank, while the two deleted keys return with their defaults of 1 and
// 100.
TEST_F(SeedsTest, SettingSeedsNeverOverwriteStoredValues) {
  exec("UPDATE nb_settings SET v = '' WHERE k = 'description'");
  exec("UPDATE nb_settings SET v = '7' WHERE k = 'admin_idle_minutes'");
  exec("DELETE FROM nb_settings WHERE k IN ('ads_enabled', 'dist_month_quota')");
  EnsureSchema();
  EXPECT_EQ(setting("description"), "");
  EXPECT_EQ(setting("admin_idle_minutes"), "7");
  EXPECT_EQ(setting("ads_enabled"), "1");
  EXPECT_EQ(setting("dist_month_quota"), "100");
}

// The row 'sticky_cap_unlimited_v1' is the marker that this migration has run. Deleting it makes
// the migration due again, and the run resets both caps from 20 to 0 and writes the marker back.
TEST_F(SeedsTest, StickyCapsAreResetOnceOnly) {
  exec("DELETE FROM nb_settings WHERE k = 'sticky_cap_unlimited_v1'");
  exec("UPDATE nb_settings SET v = '20' WHERE k IN ('sticky_max', 'sticky_global_max')");
  EnsureSchema();
  EXPECT_EQ(setting("sticky_max"), "0");
  EXPECT_EQ(setting("sticky_global_max"), "0");
  EXPECT_EQ(setting("sticky_cap_unlimited_v1"), "1");

  // With the marker in place the same value of 20 now counts as the operator's choice and must
  // survive.
  exec("UPDATE nb_settings SET v = '20' WHERE k = 'sticky_max'");
  EnsureSchema();
  EXPECT_EQ(setting("sticky_max"), "20");
}

// The raise needs both a missing marker and a stored value equal to the old default. The user rate
// of 30 becomes 120, while the address rate of 100 does not match its old default and is kept.
TEST_F(SeedsTest, AttachRatesAreRaisedOnceFromTheirOldDefaults) {
  exec("DELETE FROM nb_settings WHERE k = 'attach_rate_defaults_v2'");
  exec("UPDATE nb_settings SET v = '30' WHERE k = 'attach_rate_user_per_hour'");
  exec("UPDATE nb_settings SET v = '100' WHERE k = 'attach_rate_ip_per_hour'");
  EnsureSchema();
  EXPECT_EQ(setting("attach_rate_user_per_hour"), "120");
  EXPECT_EQ(setting("attach_rate_ip_per_hour"), "100");
  EXPECT_EQ(setting("attach_rate_defaults_v2"), "1");

  // Going back to 30 after the marker is written must stick, or an operator could never choose the
  // old number.
  exec("UPDATE nb_settings SET v = '30' WHERE k = 'attach_rate_user_per_hour'");
  EnsureSchema();
  EXPECT_EQ(setting("attach_rate_user_per_hour"), "30");
}

TEST_F(SeedsTest, NightThemeFactoryColoursAreLifted) {
  exec("UPDATE nb_settings SET v = 'night_teal' WHERE k = 'ui_theme'");
  // Padding and capitals are deliberate: the stored colour has to be normalised to #12181e before
  // it is compared, or this row would be missed.
  exec("UPDATE nb_settings SET v = ' #12181E ' WHERE k = 'ui_color_bg'");
  exec("UPDATE nb_settings SET v = '#abc' WHERE k = 'ui_color_ink'");
  ::testing::internal::CaptureStderr();
  // The schema run has to sit between starting and reading the stderr capture, because the
  // migration's log line is checked below.
  EnsureSchema();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(setting("ui_color_bg"), "#16161a");
  // A custom ink colour is kept as typed, not even expanded to six digits, and the blank accent
  // stays blank.
  EXPECT_EQ(setting("ui_color_ink"), "#abc");
  EXPECT_EQ(setting("ui_color_accent"), "");
  EXPECT_NE(log.find("migrate: 方案 D 出厂色已升为炭黑层 #f2f2f2 / #00c9b8 / #16161a"),
            std::string::npos)
      << log;
  // The cache was invalidated, so cached reads see the new value.
  EXPECT_EQ(GetSettingRaw("ui_color_bg"), "#16161a");
}

// The background is the same factory colour as in the test above, but the theme is not set to
// 'night_teal', so nothing is lifted.
TEST_F(SeedsTest, OtherThemesKeepTheirColours) {
  exec("UPDATE nb_settings SET v = '#12181e' WHERE k = 'ui_color_bg'");
  EnsureSchema();
  EXPECT_EQ(setting("ui_color_bg"), "#12181e");
}

TEST_F(SeedsTest, BrandSeedRewritesOnlyUntouchedFactoryTexts) {
  exec("UPDATE nb_pages SET body = 'Our own terms' WHERE slug = 'terms'");
  exec("UPDATE nb_pages SET title = 'Who we are' WHERE slug = 'about'");
  exec("UPDATE nb_boards SET name = 'Hall' WHERE slug = 'lounge'");
  exec("UPDATE nb_settings SET v = 'my,words' WHERE k = 'keywords'");

  // With the flag set to true the seed leaves the Chinese page title in place, so this call must
  // come before the real seeding below.
  schema_detail::applyBrandDefaultSeed(db(), /*vardle=*/true);
  EXPECT_EQ(text("SELECT title FROM nb_pages WHERE slug = 'privacy'"), "隐私政策");

  ApplyBrandDefaultSeed();
  // Title and body are judged separately: the untouched title is translated while the edited body
  // of the same row stays. The 'about' page shows the reverse, and the board name and description
  // follow the same rule.
  EXPECT_EQ(text("SELECT CONCAT(title, '|', body) FROM nb_pages WHERE slug = 'terms'"),
            "Terms of Service|Our own terms");
  EXPECT_EQ(text("SELECT CONCAT(title, '|', body) FROM nb_pages WHERE slug = 'privacy'"),
            "Privacy Policy|We collect account, posting, and access logs to operate the "
            "community.");
  EXPECT_EQ(text("SELECT CONCAT(title, '|', body) FROM nb_pages WHERE slug = 'about'"),
            "Who we are|内容驱动的兴趣信息流社区。");
  EXPECT_EQ(text("SELECT CONCAT(name, '|', description) FROM nb_boards WHERE slug = 'lounge'"),
            "Hall|Welcome to the interest feed community");
  EXPECT_EQ(setting("keywords"), "my,words");
  EXPECT_EQ(setting("page_desc_popular"),
            "The site's most popular public posts\u2014not shaped by your subscriptions.");
}

// The generator returns the same four bytes each time and the slug they give is already taken, so
// the allocator has to give up after a fixed number of draws and use its fallback.
TEST_F(SeedsTest, ProfileSlugFallsBackWhenEveryCandidateIsTaken) {
  exec(
      "INSERT INTO nb_users (username, display_name, profile_slug) "
      "VALUES ('taken', 'taken', 'u_01020304')");
  int calls = 0;
  const schema_detail::RandomBytesFn fixed = [&](size_t n) -> Result<std::string> {
    ++calls;
    // The count is passed because the bytes are raw data. It must not exceed the literal's own
    // storage of four bytes and a terminator.
    return std::string("\x01\x02\x03\x04", n);
  };
  // The fallback appends the user id in hex, low byte first: 258 is 0x0102, which gives 0201 after
  // the random part 01020304.
  EXPECT_EQ(schema_detail::migrateAllocProfileSlug(db(), 258, fixed), "u_010203040201");
  EXPECT_EQ(calls, 25);

  const schema_detail::RandomBytesFn failing = [](size_t) -> Result<std::string> {
    return Error("no entropy");
  };
  // When no random bytes can be had, the random part becomes zeros and the id suffix still tells
  // users apart.
  EXPECT_EQ(schema_detail::migrateAllocProfileSlug(db(), 258, failing), "u_000000000201");

  const schema_detail::RandomBytesFn fresh = [](size_t) -> Result<std::string> {
    return std::string("\xab\xcd\xef\x01", 4);
  };
  // A free candidate is taken as it is, without the id suffix.
  EXPECT_EQ(schema_detail::migrateAllocProfileSlug(db(), 258, fresh), "u_abcdef01");
}

// Three digits are doubled one by one, so #ABC gives #aabbcc, and surrounding spaces are trimmed.
// Four or five digits, a missing hash or a digit outside hex give an empty string, which callers
// can treat as no valid colour.
TEST(NormalizeHexColor, FollowsTheColourRule) {
  EXPECT_EQ(schema_detail::normalizeHexColor("#ABC"), "#aabbcc");
  EXPECT_EQ(schema_detail::normalizeHexColor("  #A1B2C3 "), "#a1b2c3");
  for (const char* bad : {"#abcd", "abc", "#ggg", "", "#", "#12345"}) {
    EXPECT_EQ(schema_detail::normalizeHexColor(bad), "") << bad;
  }
}

}  // namespace
}  // namespace nb
