// The logo settings' normalisers and the logo and icon keys that every page receives.
#include <gtest/gtest.h>

#include "core/db/settings.h"
#include "core/web/clock.h"
#include "site/logo/favicon.h"
#include "site/logo/logo.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

// The stand-alone "bx" class is dropped and the rest put in lower case. Names of another icon set,
// or with a quote in them, give an empty string, so they cannot break out of the attribute.
TEST(LogoRules, IconsColoursShapesAndSizes) {
  EXPECT_EQ(NormalizeLogoIcon("bx bxs-star"), "bxs-star");
  EXPECT_EQ(NormalizeLogoIcon(" BX-HOME "), "bx-home");
  EXPECT_EQ(NormalizeLogoIcon("bx bx-home"), "bx-home");
  EXPECT_EQ(NormalizeLogoIcon("fa fa-home"), "");
  EXPECT_EQ(NormalizeLogoIcon("bx-home\" onclick=\"x"), "");
  // The hash is optional and three digits are doubled, so 0af becomes #00aaff. Anything else falls
  // back to the default blue.
  EXPECT_EQ(NormalizeLogoIconColor("0af"), "#00aaff");
  EXPECT_EQ(NormalizeLogoIconColor("#A0B1C2"), "#a0b1c2");
  EXPECT_EQ(NormalizeLogoIconColor("red"), "#002fa7");
  // For the text colour an empty result stands for automatic, so there is no default colour to
  // fall back to.
  EXPECT_EQ(NormalizeLogoTextColor("AUTO"), "");
  EXPECT_EQ(NormalizeLogoTextColor("#fff"), "#ffffff");
  EXPECT_EQ(NormalizeLogoIconShape(" Circle "), "circle");
  EXPECT_EQ(NormalizeLogoIconShape("round"), "square");

  // Parsing and clamping are separate steps. Zero, negative, empty and non-numeric text take the
  // default, 28 or 16, while a positive number is moved to the nearest bound: 10 becomes 16 and
  // 12, and 40 stays 40 as an icon but becomes 36 as a font.
  struct Size { const char* text; int64_t icon; int64_t font; } sizes[] = {
      {"10", 16, 12}, {"0", 28, 16}, {"99", 48, 36}, {"abc", 28, 16}, {"40", 40, 36},
      {"-3", 28, 16}, {"", 28, 16}};
  for (const Size& s : sizes) {
    EXPECT_EQ(clampLogoIconSize(ParseLogoSizeInt(s.text, 28)), s.icon) << s.text;
    EXPECT_EQ(clampLogoFontSize(ParseLogoSizeInt(s.text, 16)), s.font) << s.text;
  }
}

TEST(LogoRules, ImageAddresses) {
  // A local path passes only as site_logo or user_logo directly under /cache/logo/ with an image
  // extension other than svg. Case is kept as written, since paths on another server may depend on
  // it.
  struct Case { const char* in; const char* out; } cases[] = {
      {"//cdn.example.com/l.png", "https://cdn.example.com/l.png"},
      {" https://example.com/Logo.png ", "https://example.com/Logo.png"},
      {"HTTP://example.com/a.png", "HTTP://example.com/a.png"},
      {"/cache/logo/site_logo.PNG", "/cache/logo/site_logo.PNG"},
      {"/cache/logo/user_logo.webp", "/cache/logo/user_logo.webp"},
      {"/cache/logo/other.png", ""},
      {"/cache/logo/x/site_logo.png", ""},
      {"/cache/logo/site_logo.svg", ""},
      {"/static/img/logo.png", ""},
      {"https://example.com/a b.png", ""},
      {"https://example.com/../a.png", ""},
      {"javascript:alert(1)", ""},
      {"data:image/png;base64,AAAA", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeLogoImageURL(c.in), c.out) << c.in;
  EXPECT_EQ(NormalizeLogoImageURL("https://e.com/" + std::string(498, 'a')).size(), 512u);
  EXPECT_EQ(NormalizeLogoImageURL("https://e.com/" + std::string(499, 'a')), "");
}

TEST(LogoRules, TheMemberSurfaceFollowsTheSiteUntilConfigured) {
  // The values are left raw on purpose, with a short colour, an icon size of 99 and a font size of
  // 0, to show that the effective logo is normalised: #00aaff, 48 and 16.
  LogoSurface site{"image", "/cache/logo/site_logo.png", "bx-home", "0af", "circle", 99, 0, ""};
  LogoSurface user;
  EXPECT_FALSE(UserLogoConfigured(user));
  LogoSurface effective = EffectiveUserLogo(site, user);
  EXPECT_EQ(effective.type, "image");
  EXPECT_EQ(effective.icon_color, "#00aaff");
  EXPECT_EQ(effective.icon_size, 48);
  EXPECT_EQ(effective.font_size, 16);
  // One field set is enough to count as configured. From then on nothing is taken from the site:
  // the type is text and the colour is the default, not the site's #00aaff.
  user.font_size = 20;
  EXPECT_TRUE(UserLogoConfigured(user));
  effective = EffectiveUserLogo(site, user);
  EXPECT_EQ(effective.type, "text");
  EXPECT_EQ(effective.font_size, 20);
  EXPECT_EQ(effective.icon_color, "#002fa7");
}

// Uses a database with just the settings table, as the logo code under test needs no members or
// templates.
class LogoDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    // The table is created under its full name, with the prefix that Init is given next. An error
    // value that tests false means success.
    ASSERT_FALSE(db_.RunSQL("CREATE TABLE nb_settings (k VARCHAR(64) PRIMARY KEY, v TEXT)"));
    ASSERT_FALSE(db_.Init("nb_"));
  }
  // Puts the real clock back, so that a test which froze it does not affect the next one.
  void TearDown() override { setClockForTesting({}); }
  static void set(const std::string& k, const std::string& v) { ASSERT_FALSE(UpsertSetting(k, v)); }
  // Runs the injection on page data that holds just the site name, reading the settings afresh on
  // each call.
  static Value page(const std::string& site_name = "Harbour") {
    Value data = {{"SiteName", site_name}};
    injectLogoData(data);
    return data;
  }
  testing::TestDatabase db_;
};

TEST_F(LogoDataTest, DefaultsAreTheStockTextMarkAndTheShippedIcon) {
  Value d = page("");
  EXPECT_EQ(d["LogoType"], "text");
  EXPECT_EQ(d["LogoText"], "Nimbora");
  EXPECT_EQ(d["LogoIconColor"], "#002fa7");
  EXPECT_EQ(d["LogoIconShape"], "square");
  EXPECT_EQ(d["LogoIconSize"], 28);
  EXPECT_EQ(d["LogoFontSize"], 16);
  EXPECT_EQ(d["LogoCustom"], false);
  EXPECT_EQ(d["UserLogoConfigured"], false);
  EXPECT_EQ(d["UserLogoText"], "Nimbora");
  // The form keys appear once the member logo has settings of its own.
  EXPECT_FALSE(d.contains("UserLogoFormType"));
  EXPECT_EQ(d["FaviconHref"], "/favicon.ico");
  EXPECT_EQ(d["FaviconType"], "image/x-icon");
  EXPECT_EQ(d["FaviconCustom"], false);
}

TEST_F(LogoDataTest, ImageLogosAndTheirFallbacks) {
  set("logo_type", "image");
  set("logo", "/static/img/logo.png");
  // The type says image, but the address is one the normaliser refuses, so the page falls back to
  // the text mark. That text is the stock name, not the site name Harbour.
  Value d = page();
  EXPECT_EQ(d["LogoType"], "text");
  EXPECT_EQ(d["LogoText"], "Nimbora");
  EXPECT_EQ(d["LogoURL"], "");

  set("logo", "//cdn.example.com/l.png");
  d = page();
  EXPECT_EQ(d["LogoType"], "image");
  EXPECT_EQ(d["LogoURL"], "https://cdn.example.com/l.png");
  EXPECT_EQ(d["LogoCustom"], true);
  // The member logo has no settings yet and follows the site's image.
  EXPECT_EQ(d["UserLogoType"], "image");
  EXPECT_EQ(d["UserLogoURL"], "https://cdn.example.com/l.png");

  set("user_logo_type", "text");
  set("user_logo", "Members");
  // The member logo now has its own type and text, although the site's logo is still an image.
  d = page();
  EXPECT_EQ(d["UserLogoConfigured"], true);
  EXPECT_EQ(d["UserLogoType"], "text");
  EXPECT_EQ(d["UserLogoText"], "Members");
  EXPECT_EQ(d["UserLogoFormType"], "text");
  EXPECT_EQ(d["UserLogoFormText"], "Members");
}

TEST_F(LogoDataTest, FaviconSettingsAreCheckedBeforeUse) {
  set("favicon_url", "/cache/favicon/favicon_1.png");
  set("favicon_revision", "1700000000");
  Value d = page();
  EXPECT_EQ(d["FaviconCustom"], true);
  EXPECT_EQ(d["FaviconType"], "image/png");
  // The address never names the stored file; the revision in the query makes it a new address for
  // browsers when the icon changes.
  EXPECT_EQ(d["FaviconHref"], "/favicon.ico?v=1700000000");
  EXPECT_EQ(d["FaviconRevision"], 1700000000);
  // A parent step, a refused extension, an empty file name, another folder and a backslash each
  // make the setting count as unset.
  for (const char* bad : {"/cache/favicon/../x.png", "/cache/favicon/favicon_1.svg",
                          "/cache/favicon/", "/static/favicon.ico", "/cache/favicon/a\\b.png"}) {
    set("favicon_url", bad);
    EXPECT_EQ(page()["FaviconCustom"], false) << bad;
  }
  set("favicon_revision", "-4");
  // The last bad address is still stored, and a negative revision adds no query.
  EXPECT_EQ(page()["FaviconHref"], "/favicon.ico");
}

TEST_F(LogoDataTest, RevisionsRiseEvenWithinOneSecond) {
  // With the clock standing still, a higher revision can come only from the stored one.
  setClockForTesting([] { return int64_t{5000}; });
  EXPECT_EQ(NextFaviconRevision(), 5000);
  ASSERT_FALSE(SaveFaviconSettings("/cache/favicon/favicon_1.ico", 5000));
  // The clock still says 5000, which is already stored, so the next revision is 5000 + 1.
  EXPECT_EQ(NextFaviconRevision(), 5001);
  // A bad path is not an error: the save succeeds with an empty address, and the revision still
  // moves to 5001.
  ASSERT_FALSE(SaveFaviconSettings("/cache/favicon/../evil.ico", 5001));
  EXPECT_EQ(GetSetting("favicon_url", "none"), "none");  // stored empty
  EXPECT_EQ(EffectiveFaviconRevision(), 5001);
}

}  // namespace
}  // namespace nb
