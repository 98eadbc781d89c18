// The privacy notices: stripping and building the privacy sections, saving and loading the
// nine settings, and the vardle product where the feature never exists.
#include "site/compliance/compliance.h"

#include <gtest/gtest.h>

#include <string>

#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/web/product.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

// Covers the privacy notices at two levels. The strip, build and form-parse functions are pure
// text work and run as plain tests, while saving, loading and applying go through a settings table
// that a fixture creates for each test. Rows are written either by a checked save or straight
// through UpsertSetting, then read back raw or as a whole ComplianceSettings. The helper here
// starts from the built-in defaults, so texts a test does not name keep their default wording.
ComplianceSettings enabledWith(std::string gdpr_title, std::string gdpr_body) {
  ComplianceSettings settings = defaultComplianceSettings();
  settings.Enabled = true;
  settings.GDPRTitle = std::move(gdpr_title);
  settings.GDPRBody = std::move(gdpr_body);
  return settings;
}

// The id must match in full and be the real id attribute, so data-id="ccpa" and id="ccpa-more"
// stay, and so does a section with no closing tag. Only the section itself is cut: in the first
// case the newline before it and the one after it both survive, which gives the blank line in the
// result. The ends of the whole text are trimmed.
TEST(PrivacySections, StripRemovesBothIdsInAnyQuotingAndCase) {
  struct Case {
    const char* body;
    const char* stripped;
  } cases[] = {
      {"<p>Intro</p>\n<SECTION class=\"x\" ID = 'DATA-RIGHTS' data-y=1><h2>Old</h2>\n<p>a</p>"
       "</Section>\n<p>Tail</p>",
       "<p>Intro</p>\n\n<p>Tail</p>"},
      {"<section id=\"ccpa\">x</section><section id=\"data-rights\">y</section>  ", ""},
      {"<section id=\"ccpa\">a</section>keep<section id='ccpa'>b</section>", "keep"},
      {"<section data-id=\"ccpa\">stays</section>", "<section data-id=\"ccpa\">stays</section>"},
      {"<section id=\"ccpa-more\">stays</section>", "<section id=\"ccpa-more\">stays</section>"},
      {"<section id=\"ccpa\">never closed", "<section id=\"ccpa\">never closed"},
      {"  plain  ", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripCompliancePrivacySections(c.body), c.stripped);
}

TEST(PrivacySections, TitlesAreEscapedAndBodiesInsertedAsWritten) {
  // The same defaults with Enabled set do build sections, so the empty result here comes from the
  // switch and not from missing texts.
  EXPECT_EQ(BuildCompliancePrivacySectionsHTML(defaultComplianceSettings()), "");
  ComplianceSettings settings = enabledWith(" Q&A <now> ", " <p>B &amp; C</p> ");
  // Both kinds of quote in a title turn into numeric entities. The body's existing &amp; must not
  // be escaped a second time, because bodies hold finished markup.
  settings.CCPATitle = "\"CA\" 'privacy'";
  settings.CCPABody = "<p>ca</p>";
  EXPECT_EQ(BuildCompliancePrivacySectionsHTML(settings),
            "<section id=\"data-rights\"><h2>Q&amp;A &lt;now&gt;</h2><p>B &amp; C</p></section>"
            "<section id=\"ccpa\"><h2>&#34;CA&#34; &#39;privacy&#39;</h2><p>ca</p></section>");
}

TEST(ComplianceForm, EveryTextIsTrimmed) {
  // Each letter marks an argument position: the sixth text has to land in CCPABody and the eighth
  // in CookieBody, so a shifted parameter shows up as the wrong letter.
  ComplianceSettings parsed =
      ParseComplianceSettingsFromForm(true, " a ", " b ", " c ", " d ", " e ", " f ", " g ", " h ");
  EXPECT_TRUE(parsed.Enabled);
  EXPECT_EQ(parsed.GDPRLink, "a");
  EXPECT_EQ(parsed.CCPABody, "f");
  EXPECT_EQ(parsed.CookieBody, "h");
}

class ComplianceStoreTest : public ::testing::Test {
 protected:
  // The identity is saved before the first ASSERT because TearDown runs even when SetUp stops
  // early, and it would otherwise put back empty values.
  void SetUp() override {
    saved_identity_ = brandIdentity();
    saved_sites_ = builtinSites();
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQL("CREATE TABLE nb_settings (k VARCHAR(100) PRIMARY KEY, v MEDIUMTEXT)"));
    ASSERT_FALSE(db_.Init("nb_"));
  }
  // The identity is shared by the whole process, so without this a test that switched product
  // would change the tests that run after it.
  void TearDown() override { setBrandIdentityForTesting(saved_identity_, saved_sites_); }
  void useVardle() {
    BrandIdentity identity = saved_identity_;
    identity.product_code = "vardle";
    setBrandIdentityForTesting(identity, saved_sites_);
  }

  testing::TestDatabase db_;
  BrandIdentity saved_identity_;
  BuiltinSites saved_sites_;
};

// Blank texts become defaults while the form is parsed. SaveComplianceSettings itself refuses
// blanks, as the limits test shows, so a caller that skips the parser gets an error instead of the
// defaults.
TEST_F(ComplianceStoreTest, BlankFormStoresTheDefaults) {
  ASSERT_FALSE(SaveComplianceSettings(
      ParseComplianceSettingsFromForm(true, "", " ", "", "", "", "", "", "")));
  const ComplianceSettings& defaults = defaultComplianceSettings();
  EXPECT_EQ(GetSettingRaw("compliance_enabled"), "1");
  EXPECT_EQ(GetSettingRaw("compliance_gdpr_link"), defaults.GDPRLink);
  EXPECT_EQ(GetSettingRaw("compliance_gdpr_title"), defaults.GDPRTitle);
  EXPECT_EQ(GetSettingRaw("compliance_cookie_body"), defaults.CookieBody);
  // Drops cached values so that the load has to read what was really stored.
  InvalidateSettingsCache();
  ComplianceSettings loaded = LoadComplianceSettings();
  EXPECT_TRUE(loaded.Enabled);
  EXPECT_EQ(loaded.CCPABody, defaults.CCPABody);

  // Turning the notices off still stores the texts, and the loaded link is "Rights" although the
  // switch is "0". No cache is dropped here, so the save itself must leave later reads up to date.
  ASSERT_FALSE(SaveComplianceSettings(
      ParseComplianceSettingsFromForm(false, "Rights", "", "", "", "", "", "", "")));
  EXPECT_EQ(GetSettingRaw("compliance_enabled"), "0");
  EXPECT_EQ(LoadComplianceSettings().GDPRLink, "Rights");
}

// Texts still at their built-in defaults read in the page's language; what the operator wrote
// reads as written in every language.
TEST_F(ComplianceStoreTest, DefaultsReadInThePagesLanguageAndOwnTextsAsWritten) {
  InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en");
  // Only the GDPR title is the operator's. The other rows hold the default wording, so the load
  // has to recognise a default by its text and cannot rely on the row being absent.
  ASSERT_FALSE(SaveComplianceSettings(
      ParseComplianceSettingsFromForm(true, "", "Harbour rights", "", "", "", "", "", "")));
  InvalidateSettingsCache();
  const ComplianceSettings& defaults = defaultComplianceSettings();
  const ComplianceSettings chinese = LoadComplianceSettingsIn("zh-cn");
  EXPECT_EQ(chinese.GDPRLink, "数据权利与 GDPR");
  EXPECT_EQ(chinese.CookieTitle, "Cookie 与隐私");
  EXPECT_EQ(chinese.GDPRTitle, "Harbour rights");
  const ComplianceSettings english = LoadComplianceSettingsIn("en");
  EXPECT_EQ(english.GDPRLink, defaults.GDPRLink);
  EXPECT_EQ(english.CookieBody, defaults.CookieBody);
  EXPECT_EQ(english.GDPRTitle, "Harbour rights");
  // The privacy page must follow the same rule within one page: the operator's heading stays as
  // written next to a translated CCPA heading.
  EXPECT_NE(ApplyComplianceToPrivacyBody("", "zh-cn").find("<h2>Harbour rights</h2>"),
            std::string::npos);
  EXPECT_NE(ApplyComplianceToPrivacyBody("", "zh-cn").find("加州隐私（CCPA）"), std::string::npos);
}

TEST_F(ComplianceStoreTest, LimitsAreCheckedInFieldOrder) {
  // Each call changes a fresh copy of the defaults, so one case cannot spoil the next. An empty
  // string means the save went through.
  auto save = [](auto change) {
    ComplianceSettings settings = defaultComplianceSettings();
    change(settings);
    Error err = SaveComplianceSettings(settings);
    return err ? err.message() : std::string();
  };
  EXPECT_EQ(save([](auto& s) { s.GDPRLink = std::string(81, 'x'); }), "内容过长");
  EXPECT_EQ(save([](auto& s) { s.GDPRLink = std::string(80, 'x'); }), "");
  EXPECT_EQ(save([](auto& s) { s.CCPATitle = std::string(121, 'x'); }), "内容过长");
  EXPECT_EQ(save([](auto& s) { s.CookieBody = std::string(960, 'x'); }), "");
  EXPECT_EQ(save([](auto& s) { s.CookieBody = std::string(961, 'x'); }), "内容过长");
  EXPECT_EQ(save([](auto& s) { s.CookieTitle = "   "; }), "内容不能为空");
  EXPECT_EQ(save([](auto& s) { s.GDPRBody = " \n "; }), "正文不能为空");
  EXPECT_EQ(save([](auto& s) { s.CCPABody = std::string(32769, 'x'); }), "正文过长");
  // Two fields break a rule here. The title comes before the body, so its length error is reported
  // and the blank body is not reached.
  EXPECT_EQ(save([](auto& s) {
              s.GDPRTitle = std::string(121, 'x');
              s.GDPRBody = "  ";
            }),
            "内容过长");
  // Five refused saves follow the one with 960 characters, and four of them carry the default
  // cookie body. The old value surviving shows that a refused save does not overwrite it.
  EXPECT_EQ(GetSettingRaw("compliance_cookie_body"), std::string(960, 'x'));
}

TEST_F(ComplianceStoreTest, PrivacyBodyWithTheNoticesOnAndOff) {
  const std::string stored =
      "<p>Policy</p>\n<section ID='DATA-RIGHTS'><h2>Hand written</h2></section>";
  // Nothing is stored yet, so the notices are off, and a handwritten section with a reserved id is
  // removed all the same.
  EXPECT_EQ(ApplyComplianceToPrivacyBody(stored), "<p>Policy</p>");
  EXPECT_EQ(ApplyComplianceToPrivacyBody("<section id=\"ccpa\">x</section>"), "");

  ASSERT_FALSE(UpsertSetting("compliance_enabled", "1"));
  // UpsertSetting goes past the checks in SaveComplianceSettings, which is how a blank title can
  // get into the table. The load must then fall back to the default title.
  ASSERT_FALSE(UpsertSetting("compliance_gdpr_title", "   "));
  const std::string sections = BuildCompliancePrivacySectionsHTML(
      enabledWith(defaultComplianceSettings().GDPRTitle, defaultComplianceSettings().GDPRBody));
  EXPECT_EQ(LoadComplianceSettings().GDPRTitle, "Your rights (GDPR)");
  // A single newline joins the remaining policy to the sections. When stripping leaves nothing, as
  // in the next check, the sections stand alone without it.
  EXPECT_EQ(ApplyComplianceToPrivacyBody(stored), "<p>Policy</p>\n" + sections);
  EXPECT_EQ(ApplyComplianceToPrivacyBody("<section id=\"ccpa\">x</section>"), sections);
}

TEST_F(ComplianceStoreTest, VardleNeverHasTheNotices) {
  // The rows are written before the product changes, so the load finds an enabled switch and a
  // custom link and must ignore both.
  ASSERT_FALSE(UpsertSetting("compliance_enabled", "1"));
  ASSERT_FALSE(UpsertSetting("compliance_gdpr_link", "Stored"));
  useVardle();
  EXPECT_EQ(SaveComplianceSettings(defaultComplianceSettings()).message(),
            "intl compliance is not available on this edition");
  ComplianceSettings loaded = LoadComplianceSettings();
  EXPECT_FALSE(loaded.Enabled);
  EXPECT_EQ(loaded.GDPRLink, "Data rights & GDPR");
  EXPECT_EQ(ApplyComplianceToPrivacyBody(" <p>Policy</p><section id='ccpa'>x</section> "),
            "<p>Policy</p>");
}

TEST(ComplianceWithoutDatabase, SaveReportsTheSettingsLayerError) {
  // Default settings pass the checks, so the save gets as far as the missing database and returns
  // that error. The load has no way to report one and answers with the notices off.
  SetDBForTesting(nullptr);
  EXPECT_EQ(SaveComplianceSettings(defaultComplianceSettings()).message(), "database not ready");
  EXPECT_FALSE(LoadComplianceSettings().Enabled);
}

}  // namespace
}  // namespace nb
