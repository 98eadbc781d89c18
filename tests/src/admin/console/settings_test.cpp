// The settings, compliance and own-password actions.
#include <gtest/gtest.h>

#include <fstream>

#include "core/config/config.h"
#include "core/session/session.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// Adds no state of its own; the fixture's setting() reads back what an action has stored.
class SettingsTest : public ConsoleTest {};

// Sends one field per request and compares the stored text. The cases share one database, so
// several values for the same field overwrite each other in turn.
TEST_F(SettingsTest, NumbersAndSwitchesAreStoredByTheClampTable) {
  // A number out of range goes to the nearest limit, as 5000 does to 3600, and a text that is no
  // number takes the field's default, as word does to 60. Zero depends on the field: the refresh
  // interval keeps it, while sticky_default_hours turns it into 168. A refresh of 15 is raised to
  // 30, so nothing between 0 and 30 is stored.
  const struct {
    const char* field;
    const char* sent;
    // Blanks are not treated alike: " 7 " is stored as 7 for sticky_global_max, but " 45" does not
    // count as a number for admin_idle_minutes and gives its default of 30.
    const char* stored;
  } cases[] = {
      {"hot_refresh_interval_sec", "15", "30"},   {"hot_refresh_interval_sec", "-5", "0"},
      {"hot_refresh_interval_sec", "0", "0"},     {"hot_refresh_interval_sec", "5000", "3600"},
      {"hot_refresh_interval_sec", "word", "60"}, {"hot_refresh_interval_sec", "", "60"},
      {"sticky_default_hours", "0", "168"},       {"sticky_default_hours", "word", "168"},
      {"sticky_default_hours", "9000", "8760"},   {"sticky_max", "-1", "0"},
      {"sticky_max", "12345", "9999"},            {"sticky_global_max", " 7 ", "7"},
      {"admin_idle_minutes", " 45", "30"},        {"admin_idle_minutes", "2", "5"},
      {"admin_idle_minutes", "1000", "720"},      {"admin_idle_minutes", "", "30"},
      {"register_open", "on", "1"},               {"register_open", "yes", "0"},
      {"captcha_content", "true", "1"},           {"default_sort", "new", "new"},
      {"default_sort", "NEW", "hot"},             {"site_name", "  Spaced  ", "  Spaced  "},
      {"page_desc_home", "line one\r\nline  two", "line one line two"},
  };
  for (const auto& c : cases) {
    Reply reply = api("settings", {{c.field, {c.sent}}});
    ASSERT_TRUE(reply.ok()) << c.field << ": " << reply.res.body;
    EXPECT_EQ(setting(c.field), c.stored) << c.field << " <- '" << c.sent << "'";
  }
  // One character over the limit. The text is cut to 300 and an ellipsis is added, so the request
  // succeeds and the stored value has 301 characters.
  const std::string long_desc(301, 'd');
  ASSERT_TRUE(api("settings", {{"page_desc_latest", {long_desc}}}).ok());
  EXPECT_EQ(setting("page_desc_latest"), std::string(300, 'd') + "…");
  // The new idle limit holds at once.
  ASSERT_TRUE(api("settings", {{"admin_idle_minutes", {"6"}}}).ok());
  EXPECT_EQ(effectiveAdminIdleSeconds(), 360);
}

// A missing field means keep, not clear. This matters for switches, since a browser leaves an
// unticked box out of a form: register_open goes off only when a value for it is sent.
TEST_F(SettingsTest, APartialFormLeavesEveryOtherFieldAsStored) {
  ASSERT_TRUE(api("settings", {{"site_name", {"Harbour"}},
                               {"register_open", {"1"}},
                               {"sticky_max", {"12"}}})
                  .ok());
  Reply reply = api("settings", {{"keywords", {"boats"}}});
  ASSERT_TRUE(reply.ok()) << reply.res.body;
  EXPECT_EQ(setting("site_name"), "Harbour");
  EXPECT_EQ(setting("register_open"), "1");
  EXPECT_EQ(setting("sticky_max"), "12");
  EXPECT_EQ(setting("keywords"), "boats");
  // The language is reported although the form did not carry it.
  EXPECT_EQ(reply.body["data"]["language_default"], "en");
}

// Sends three good fields along with one bad one. None of the three may be stored, so all checks
// have to be finished before the first write.
TEST_F(SettingsTest, ARefusedFieldWritesNothing) {
  ASSERT_TRUE(api("settings", {{"site_name", {"Harbour"}}}).ok());
  const struct {
    const char* field;
    const char* value;
    // Key of the text that the message has to begin with; more may follow it.
    const char* prefix_key;
  } cases[] = {
      {"custom_meta_html", "<script>alert(1)</script>", "api.t003"},
      {"custom_footer_html", "<a href=\"javascript:alert(1)\">x</a>", "api.t004"},
      {"language_default", "xx-none", "admin.lang_empty"},
      {"keywords", "bad \xff byte", "admin.bad_text"},
  };
  for (const auto& c : cases) {
    Reply reply = api("settings", {{"site_name", {"Changed"}},
                                   {"sticky_max", {"44"}},
                                   {"page_desc_home", {"new text"}},
                                   {c.field, {c.value}}});
    EXPECT_EQ(reply.code(), 400) << c.field;
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the message begins with this text.
    EXPECT_EQ(reply.message().rfind(en(c.prefix_key), 0), 0u) << reply.message();
    EXPECT_EQ(setting("site_name"), "Harbour") << c.field;
    EXPECT_EQ(setting("sticky_max"), "<none>") << c.field;
    EXPECT_EQ(setting("page_desc_home"), "<none>") << c.field;
  }
  // Allowed markup is stored trimmed, unlike site_name, which keeps its outer spaces in the first
  // test.
  Reply accepted = api("settings", {{"custom_meta_html", {"  <meta name=\"a\" content=\"b\">  "}}});
  ASSERT_TRUE(accepted.ok()) << accepted.res.body;
  EXPECT_EQ(setting("custom_meta_html"), "<meta name=\"a\" content=\"b\">");
}

TEST_F(SettingsTest, TheDebugSwitchWritesTheConfigurationOnlyWhenItChanges) {
  const auto dir = log_dir_ / "cfg";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "config.json").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Load opens it.
  std::ofstream(path) << "{}";
  auto loaded = config::Load(path);
  ASSERT_TRUE(loaded.ok());
  app_->Cfg = *loaded;
  // Removing the loaded file turns its existence into a signal: if it is there after a request,
  // that request has written it.
  std::filesystem::remove(path);

  ASSERT_TRUE(api("settings", {{"app_debug", {"0"}}}).ok());
  EXPECT_FALSE(std::filesystem::exists(path));  // unchanged: nothing written
  ASSERT_TRUE(api("settings", {{"site_name", {"Kept"}}}).ok());
  EXPECT_FALSE(app_->Cfg->App.Debug());  // not carried: not switched

  ASSERT_TRUE(api("settings", {{"app_debug", {"1"}}}).ok());
  EXPECT_TRUE(app_->Cfg->App.Debug());
  // The test is for equality, so the mode has to be exactly 0600; a single bit for group or others
  // fails it.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Loads the file again to show that the switch reached the disk and not just the configuration
  // held by app_.
  auto reread = config::Load(path);
  ASSERT_TRUE(reread.ok());
  EXPECT_TRUE((*reread)->App.Debug());
  config::Set(nullptr);
}

// Allowing the switch sets the cookie with the trimmed language, and forbidding it must send no
// cookie at all.
TEST_F(SettingsTest, LanguageSwitchSetsTheConsoleLanguageCookie) {
  Reply on = api("settings", {{"language_allow_switch", {"1"}}, {"language_default", {" en "}}});
  ASSERT_TRUE(on.ok()) << on.res.body;
  EXPECT_NE(on.res.headers.get("Set-Cookie").find("nb_admin_lang=en"), std::string::npos);
  EXPECT_EQ(on.body["data"]["language_allow_switch"], true);
  EXPECT_EQ(setting("language_default"), "en");
  Reply off = api("settings", {{"language_allow_switch", {"0"}}});
  EXPECT_EQ(off.res.headers.get("Set-Cookie"), "");
}

// The form's names lack the compliance_ prefix that the stored keys carry. A script element is
// dropped and the text around it saved, whereas 2000 characters of cookie text refuse the request.
TEST_F(SettingsTest, ComplianceTextsAreCheckedAndSaved) {
  Reply saved = api("compliance", {{"enabled", {"1"}},
                                   {"gdpr_body", {"<p>Rights</p><script>x()</script>"}},
                                   {"cookie_title", {"Cookies"}}});
  ASSERT_TRUE(saved.ok()) << saved.res.body;
  EXPECT_EQ(setting("compliance_enabled"), "1");
  EXPECT_EQ(setting("compliance_cookie_title"), "Cookies");
  EXPECT_EQ(setting("compliance_gdpr_body").find("script"), std::string::npos);
  Reply refused = api("compliance", {{"cookie_body", {std::string(2000, 'c')}}});
  EXPECT_EQ(refused.code(), 400);
}

// In the fourth case the old password is wrong and the new one equals the current one. The answer
// is about the wrong password, so that is checked first and the reply does not reveal that the new
// one matches.
TEST_F(SettingsTest, OwnPasswordChange) {
  const struct {
    const char* old_password;
    const char* password;
    const char* confirm;
    std::string message;
  } refusals[] = {
      {"  ", "new-pass-9", "new-pass-9", en("api.t020")},
      {kAdminPassword, "new-pass-9", "new-pass-8", en("admin_admins.s015")},
      {kAdminPassword, "abc", "abc", "密码至少 6 位"},
      {"wrong-pass-1", kAdminPassword, kAdminPassword, en("api.s337")},
      {kAdminPassword, kAdminPassword, kAdminPassword, "新密码不能与当前密码相同"},
  };
  for (const auto& c : refusals) {
    Reply reply = api("password", {{"old_password", {c.old_password}},
                                   {"password", {c.password}},
                                   {"password_confirm", {c.confirm}}});
    EXPECT_EQ(reply.code(), 400) << c.message;
    EXPECT_EQ(reply.message(), c.message);
  }
  // Raises the flag beforehand, so that the 0 read after the change shows that the change cleared
  // it.
  exec("UPDATE nb_admins SET must_change = 1");
  Reply changed = api("password", {{"old_password", {kAdminPassword}},
                                   {"password", {"brand-new-7"}},
                                   {"password_confirm", {"brand-new-7"}}});
  ASSERT_TRUE(changed.ok()) << changed.res.body;
  EXPECT_EQ(count("SELECT must_change FROM nb_admins"), 0);
  // Every console session of the account ends, the one that made the change included.
  EXPECT_EQ(api("settings").code(), 401);
}

}  // namespace
}  // namespace nb::console_test
