// Theme colours: normalising, luminance, mixing and the style every page carries.
#include "site/theme/theme.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

// Outer blanks are trimmed, letters lowered and three digits doubled one by one: "#0Af" becomes
// 00, aa, ff. Anything else gives an empty string, including four digits, a missing "#" or a blank
// after it.
TEST(NormalizeHexColor, AcceptsOnlyThreeOrSixHexDigits) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"#AbC", "#aabbcc"},
      {"#0Af", "#00aaff"},
      {"  #A1B2C3 \t", "#a1b2c3"},
      {"#002FA7", "#002fa7"},
      {"#abcd", ""},
      {"abc", ""},
      {"#ggg", ""},
      {"", ""},
      {"#abcdef0", ""},
      {"# abc", ""},
      {"red", ""},
      {"#12345", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeHexColor(c.in), c.out) << c.in;
}

// Red weighs 0.2126 and green 0.7152; as white comes to 1, blue has the remaining 0.0722. A colour
// that can't be read counts as 1, and so isDarkColor calls it light.
TEST(ColorLuminance, WeightsChannelsAndTreatsUnreadableAsLight) {
  EXPECT_DOUBLE_EQ(colorLuminance("#000000"), 0);
  EXPECT_DOUBLE_EQ(colorLuminance("#ffffff"), 1);
  EXPECT_NEAR(colorLuminance("#ff0000"), 0.2126, 1e-12);
  EXPECT_NEAR(colorLuminance("#00ff00"), 0.7152, 1e-12);
  EXPECT_DOUBLE_EQ(colorLuminance("not a colour"), 1);
  // 0x16 is 22 and 0x1a is 26, which gives about 0.087, far below the cut-off; #f4f7f6 gives about
  // 0.97.
  EXPECT_TRUE(isDarkColor("#16161a"));
  EXPECT_FALSE(isDarkColor("#f4f7f6"));
  EXPECT_FALSE(isDarkColor("bogus"));
}

TEST(ColorLuminance, ExactlyTheThresholdIsLight) {
  // Grey 0x73 (115) gives 0.45098…, 0x72 (114) gives 0.447…: only the latter is dark.
  EXPECT_FALSE(isDarkColor("#737373"));
  // The two greys are one step apart, so moving the cut-off by more than that step in either
  // direction breaks one of the two checks.
  EXPECT_TRUE(isDarkColor("#727272"));
}

TEST(MixHex, ClampsTheFractionAndKeepsAnUnreadableFirstColour) {
  // Halfway from 0 to 255 is 127.5, and the fraction is cut off rather than rounded up: 7f, not
  // 80.
  EXPECT_EQ(mixHex("#000000", "#ffffff", 0.5), "#7f7f7f");
  // 2 is clamped to 1 and gives the second colour, -1 is clamped to 0 and gives the first.
  EXPECT_EQ(mixHex("#102030", "#ffffff", 2), "#ffffff");
  EXPECT_EQ(mixHex("#102030", "#ffffff", -1), "#102030");
  // If either colour can't be read, the first comes back as it was passed in, even when it is the
  // bad one.
  EXPECT_EQ(mixHex("oops", "#ffffff", 0.5), "oops");
  EXPECT_EQ(mixHex("#102030", "oops", 0.5), "#102030");
}

TEST(ThemeDefaults, LightThemesGiveTintsAndFiveDeclarations) {
  struct Case {
    const char* theme;
    const char* soft;
    const char* glow;
    const char* body_class;
  } cases[] = {
      {"ink_teal", "#e2eeed", "rgba(15, 118, 110, 0.12)", "theme-ink-teal"},
      {"slate_navy", "#e4e9f3", "rgba(31, 78, 163, 0.12)", "theme-slate-navy"},
      {"klein", "#e0e6f4", "rgba(0, 47, 167, 0.12)", "theme-klein"},
  };
  for (const Case& c : cases) {
    // Empty strings mean "no override", so the colours are the theme's own.
    ThemeColors colors = ResolveThemeColors(c.theme, "", "", "");
    EXPECT_EQ(accentSoftHex(colors.Accent, colors.Bg), c.soft) << c.theme;
    // The glow is the accent in decimal with an alpha of 0.12: #0f766e is 15, 118, 110. The night
    // theme uses 0.22.
    EXPECT_EQ(accentGlowRGBA(colors.Accent, colors.Bg), c.glow) << c.theme;
    EXPECT_EQ(ThemeBodyClasses(c.theme, "", "", ""), c.body_class);
    std::string style = ThemeInlineStyle(colors.Ink, colors.Accent, colors.Bg);
    // Semicolons stand between the declarations and not after the last, so four of them mean five
    // declarations.
    EXPECT_EQ(std::count(style.begin(), style.end(), ';'), 4) << style;
  }
}

TEST(ThemeDefaults, NightThemeIsDarkWithHandPickedShades) {
  ThemeColors night = ResolveThemeColors("night_teal", "", "", "");
  EXPECT_EQ(ThemeBodyClasses("night_teal", "", "", ""), "theme-night-teal theme-dark");
  // A dark background brings eleven declarations instead of five. The whole string is compared, so
  // their order and spacing are fixed as well.
  EXPECT_EQ(ThemeInlineStyle(night.Ink, night.Accent, night.Bg),
            "--ink:#f2f2f2;--accent:#00c9b8;--bg:#16161a;--accent-soft:#113d3c;"
            "--accent-glow:rgba(0, 201, 184, 0.22);--header-bg:rgba(22,22,26,0.92);"
            "--card:#212124;--muted:#999999;--line:#333336;--strip-bg:#2b261b;"
            "--shadow:0 12px 32px rgba(0,0,0,0.45)");
}

TEST(ThemeDefaults, CustomDarkBackgroundMixesItsShades) {
  // The shades follow from the given colours. The soft accent fits a 22 percent step from
  // background to accent: red 13 to 0 gives 10.14 (0a), green 27 to 201 gives 65.28 (41), blue 42
  // to 184 gives 73.24 (49).
  std::string style = ThemeInlineStyle("#f2f2f2", "#00c9b8", "#0d1b2a");
  for (const char* part : {"--accent-soft:#0a4149", "--header-bg:rgba(13,27,42,0.92)",
                           "--card:#1a2735", "--line:#2a3643", "--strip-bg:#232b29"}) {
    EXPECT_NE(style.find(part), std::string::npos) << part << " in " << style;
  }
  // ink_teal is a light theme; theme-dark is added because of the overriding background, not the
  // theme's id.
  EXPECT_EQ(ThemeBodyClasses("ink_teal", "", "", "#0d1b2a"), "theme-ink-teal theme-dark");
}

TEST(ResolveThemeColors, UnknownThemesAndColoursFallBack) {
  ThemeColors klein = ResolveThemeColors("klein", "", "", "");
  EXPECT_EQ(klein.Accent, "#002FA7");  // the default keeps its capitals
  // Unlike a default, an override is normalised and so loses its capitals.
  EXPECT_EQ(ResolveThemeColors("klein", "", "#ABCDEF", "").Accent, "#abcdef");
  // Each override is judged by itself; a bad one leaves the theme's own colour in place.
  EXPECT_EQ(ResolveThemeColors("klein", "", "red", "#12345").Accent, "#002FA7");
  EXPECT_EQ(ResolveThemeColors("klein", "", "", "#12345").Bg, "#f2f3f5");
  // Ids are matched exactly, so another case or a leading blank is already unknown and falls back
  // to ink_teal.
  for (const char* odd : {"Klein", " klein", "", "purple"}) {
    EXPECT_EQ(resolveThemeID(odd), "ink_teal") << odd;
    EXPECT_EQ(ResolveThemeColors(odd, "", "", "").Accent, "#0f766e") << odd;
  }
  EXPECT_EQ(resolveThemeID("slate_navy"), "slate_navy");
  EXPECT_EQ(ThemeDefaultsMap().size(), 4u);
}

TEST(UIThemeColors, StoredOverridesReplaceTheThemeColours) {
  testing::TestDatabase db;
  ASSERT_TRUE(db.ready());
  // The settings table is the one table this test needs. Its name has to carry the same "nb_"
  // prefix that Init is given below.
  ASSERT_FALSE(db.RunSQL("CREATE TABLE nb_settings (k VARCHAR(100) PRIMARY KEY, v MEDIUMTEXT)"));
  ASSERT_FALSE(db.Init("nb_"));
  ASSERT_FALSE(UpsertSetting("ui_color_accent", "#ABC"));
  // An unreadable stored colour must leave the theme's #f8fafc, and ink, which isn't stored at
  // all, its #1e293b.
  ASSERT_FALSE(UpsertSetting("ui_color_bg", "not-a-colour"));
  ThemeColors colors = uiThemeColors("slate_navy");
  EXPECT_EQ(colors.Ink, "#1e293b");
  EXPECT_EQ(colors.Accent, "#aabbcc");
  EXPECT_EQ(colors.Bg, "#f8fafc");
  EXPECT_EQ(themeColorsJSON(colors),
            (Value{{"ink", "#1e293b"}, {"accent", "#aabbcc"}, {"bg", "#f8fafc"}}));

  // A stored value that would end the declaration in the page's style never reaches it.
  for (const char* hostile : {"#fff;color:red", "#abc}body{x:y", "#abc\n}x{", "#abc\"",
                              "#abc/*", "expression(1)", "#abcdef;--x:url(//evil)"}) {
    ASSERT_FALSE(UpsertSetting("ui_color_ink", hostile));
    ThemeColors resolved = uiThemeColors("slate_navy");
    // The value is dropped whole, not cut down to the colour it starts with: "#fff;color:red"
    // gives the theme's ink, not #ffffff.
    EXPECT_EQ(resolved.Ink, "#1e293b") << hostile;
    const std::string style = ThemeInlineStyle(resolved.Ink, resolved.Accent, resolved.Bg);
    EXPECT_TRUE(style.starts_with("--ink:#1e293b;--accent:")) << style;
    EXPECT_EQ(style.find(hostile), std::string::npos) << style;
  }
}

TEST(LocalizedUIThemes, ListsTheFourThemesInCatalogueOrder) {
  InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en");
  const std::vector<UIThemeMeta> themes = LocalizedUIThemes("en");
  // Has to stop the test on a mismatch: the loop uses the same index on ids and codes, which hold
  // four entries each.
  ASSERT_EQ(themes.size(), 4u);
  const char* ids[] = {"ink_teal", "slate_navy", "klein", "night_teal"};
  const char* codes[] = {"A", "B", "C", "D"};
  const auto defaults = ThemeDefaultsMap();
  for (size_t i = 0; i < themes.size(); ++i) {
    EXPECT_EQ(themes[i].ID, ids[i]);
    EXPECT_EQ(themes[i].Code, codes[i]);
    // A name equal to its key means that the language pack has no text for it.
    EXPECT_NE(themes[i].Name, themes[i].NameKey) << "untranslated " << themes[i].NameKey;
    EXPECT_NE(themes[i].Summary, themes[i].SummaryKey) << "untranslated " << themes[i].SummaryKey;
    // The swatches must be the theme's default ink, accent and background, in that order. at()
    // throws if the defaults lack the id.
    EXPECT_EQ(themes[i].Swatch1, defaults.at(ids[i]).Ink);
    EXPECT_EQ(themes[i].Swatch2, defaults.at(ids[i]).Accent);
    EXPECT_EQ(themes[i].Swatch3, defaults.at(ids[i]).Bg);
  }
  EXPECT_EQ(themes[2].NameKey, "admin_appearance.j001");
  EXPECT_EQ(themes[2].Swatch2, "#002FA7");
  EXPECT_EQ(LocalizedUIThemes("zh-cn")[2].Name, "克莱因蓝");
}

}  // namespace
}  // namespace nb
