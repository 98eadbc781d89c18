// The appearance screen: what a save stores, the reset, and the page.
#include <gtest/gtest.h>

#include <string>

#include "core/db/settings.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// Posts forms to the appearance endpoint and checks each save in three places: the JSON reply, the
// stored settings and, for the page, the rendered HTML. Theme names must match exactly or the
// default theme is used, while each colour falls back on its own to the chosen theme's value.
// Saves within a test build on one another, so the order of calls matters. Rows changed by direct
// SQL need the settings cache cleared before a page is read.
class AppearanceTest : public ConsoleTest {};

TEST_F(AppearanceTest, SaveStoresTheThemeAndStrictColours) {
  const struct {
    const char* theme;
    const char* ink;
    const char* accent;
    const char* bg;
    const char* stored_theme;
    const char* stored_ink;
    const char* stored_accent;
    const char* stored_bg;
  } cases[] = {
      {"slate_navy", "", "#ABC", " #0D1B2A ", "slate_navy", "#1e293b", "#aabbcc", "#0d1b2a"},
      {"Klein", "", "", "", "ink_teal", "#14201c", "#0f766e", "#f4f7f6"},
      {" klein", "", "", "", "ink_teal", "#14201c", "#0f766e", "#f4f7f6"},
      {"klein", "red", "#12345", "#abcd", "klein", "#111318", "#002FA7", "#f2f3f5"},
      // Anything that could end the declaration in the page's style falls back.
      {"klein", "#fff;color:red", "#abc}body{x:y", "#abc\"><script>", "klein", "#111318",
       "#002FA7", "#f2f3f5"},
      {"klein", "#abc/*", "url(javascript:x)", "#abcdef;--x:1", "klein", "#111318", "#002FA7",
       "#f2f3f5"},
  };
  // An empty colour takes the theme's own value, not the one saved before: case two stores #0f766e
  // although case one left #aabbcc. Colours that are sent are trimmed, lowercased and widened from
  // three digits (#ABC to #aabbcc); defaults keep their own case, as in #002FA7.
  for (const auto& c : cases) {
    Reply reply = api("appearance", {{"ui_theme", {c.theme}},
                                     {"ink", {c.ink}},
                                     {"accent", {c.accent}},
                                     {"bg", {c.bg}}});
    ASSERT_TRUE(reply.ok()) << reply.res.body;
    EXPECT_EQ(reply.message(), "前台外观已启用");
    EXPECT_EQ(setting("ui_theme"), c.stored_theme) << c.theme;
    EXPECT_EQ(setting("ui_color_ink"), c.stored_ink) << c.ink;
    EXPECT_EQ(setting("ui_color_accent"), c.stored_accent) << c.accent;
    EXPECT_EQ(setting("ui_color_bg"), c.stored_bg) << c.bg;
    const Value& data = reply.body["data"];
    EXPECT_EQ(data["ui_theme"], c.stored_theme);
    EXPECT_EQ(data["colors"],
              (Value{{"ink", c.stored_ink}, {"accent", c.stored_accent}, {"bg", c.stored_bg}}));
    // rfind with position 0 matches only at the very start, so the style has to open with the ink
    // colour.
    EXPECT_EQ(data.value("theme_style", "").rfind(std::string("--ink:") + c.stored_ink, 0), 0u)
        << data.dump();
  }
}

TEST_F(AppearanceTest, ResetStoresTheThemesOwnColoursAndDarkThemesSayDark) {
  ASSERT_TRUE(api("appearance", {{"ui_theme", {"klein"}}, {"accent", {"#123456"}}}).ok());
  // The reset ignores the accent sent with it, and the padded op is still recognised. The earlier
  // save of #123456 makes sure the reset has something to replace.
  Reply reset = api("appearance", {{"op", {" reset "}},
                                   {"ui_theme", {"klein"}},
                                   {"accent", {"#654321"}}});
  ASSERT_TRUE(reset.ok()) << reset.res.body;
  EXPECT_EQ(reset.message(), "已恢复该方案默认外观并启用到前台");
  EXPECT_EQ(setting("ui_color_accent"), "#002FA7");
  EXPECT_EQ(setting("ui_color_ink"), "#111318");
  EXPECT_EQ(reset.body["data"]["theme_class"], "theme-klein");

  Reply night = api("appearance", {{"ui_theme", {"night_teal"}},
                                   {"ink", {"#f2f2f2"}},
                                   {"accent", {"#00c9b8"}},
                                   {"bg", {"#16161a"}}});
  ASSERT_TRUE(night.ok());
  EXPECT_EQ(night.body["data"]["theme_class"], "theme-night-teal theme-dark");
  // None of the colours sent is #212124, so the card colour must be added by the style itself.
  EXPECT_NE(night.body["data"].value("theme_style", "").find("--card:#212124"),
            std::string::npos);
}

TEST_F(AppearanceTest, AFailedSaveIsReportedAndStoresNothing) {
  ASSERT_TRUE(api("appearance", {{"ui_theme", {"klein"}}}).ok());
  // The klein save has to come first, as these triggers would refuse it too. Both are set so that
  // the write fails whether it updates a row or inserts one.
  exec("CREATE TRIGGER settings_no_update BEFORE UPDATE ON nb_settings FOR EACH ROW "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  exec("CREATE TRIGGER settings_no_insert BEFORE INSERT ON nb_settings FOR EACH ROW "
       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'");
  Reply reply = api("appearance", {{"ui_theme", {"night_teal"}}, {"accent", {"#abcdef"}}});
  EXPECT_EQ(reply.code(), 500) << reply.res.body;
  EXPECT_EQ(reply.message(), en("ui.s041"));
  EXPECT_EQ(setting("ui_theme"), "klein");
  EXPECT_EQ(setting("ui_color_accent"), "#002FA7");
  EXPECT_EQ(GetSetting("ui_theme", ""), "klein");
}

TEST_F(AppearanceTest, ThePageShowsTheCurrentThemeAndItsColours) {
  exec("INSERT INTO nb_settings (k, v) VALUES ('ui_theme', 'purple') "
       "ON DUPLICATE KEY UPDATE v = 'purple'");
  // The SQL above bypasses the save, so a cached theme could still be served without this call.
  InvalidateSettingsCache();
  http::Response res = page("/admin/appearance", cookieOf(admin_));
  ASSERT_EQ(res.status, 200) << res.body;
  // The stored name is no known theme, so the page selects the default one.
  EXPECT_NE(res.body.find("value=\"ink_teal\" checked"), std::string::npos);
  EXPECT_NE(res.body.find("A · " + en("admin_appearance.s076")), std::string::npos);
  for (const char* key : {"admin_appearance.s077", "admin_appearance.j001",
                          "admin_appearance.theme_sum_night_teal"}) {
    EXPECT_NE(res.body.find(en(key)), std::string::npos) << key;
  }
  EXPECT_NE(res.body.find("\"klein\":{\"accent\":\"#002FA7\""), std::string::npos);

  // No cache is cleared by hand here: the save itself must make the next page show the new theme.
  ASSERT_TRUE(api("appearance", {{"ui_theme", {"slate_navy"}}, {"accent", {"#ABCDEF"}}}).ok());
  res = page("/admin/appearance", cookieOf(admin_));
  EXPECT_NE(res.body.find("value=\"slate_navy\" checked"), std::string::npos);
  EXPECT_NE(res.body.find("name=\"accent\" value=\"#abcdef\""), std::string::npos);
  EXPECT_NE(res.body.find("--accent:#abcdef"), std::string::npos);
}

}  // namespace
}  // namespace nb::console_test
