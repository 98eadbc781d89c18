// Every way a member's name is written stores its look-alike key in the same write: a member
// row left without a key would be worked out again by every later look.
#include <gtest/gtest.h>

#include <functional>

#include "accounts/auth/auth.h"
#include "accounts/captcha/captcha.h"
#include "accounts/oauth/identities.h"
#include "admin/console/console.h"
#include "core/schema/upgrade_steps.h"
#include "core/web/name_skeleton.h"
#include "install/install.h"
#include "posts/profile/profile.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// The cases here reach the name writers in different ways: some through the console's HTTP calls,
// some by calling a handler, some by calling the function that writes the member.
class NameKeysTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    exec(
        "ALTER TABLE nb_users ADD COLUMN IF NOT EXISTS profile_public tinyint NOT NULL "
        "DEFAULT 1");
    // Opens registration, which the first case of the table goes through.
    setSetting("register_open", "1");
  }

  // A form with a fresh captcha already solved.
  http::Values solved(http::Values form) {
    // The counter gives each form its own captcha entry, so one case cannot use up or overwrite
    // the answer of another.
    const std::string key = "name-keys-" + std::to_string(++captchas_);
    captchaStore().put(key, "K7M2");
    form["captcha_key"] = {key};
    // The answer is typed in lower case although the stored text is in capitals: the comparison
    // ignores case.
    form["captcha"] = {"k7m2"};
    return form;
  }

  // Runs the handler directly, without the router. The last argument of parse turns exceptions
  // off, so a body that is not JSON gives a discarded value and does not throw.
  Value call(void (*handler)(App&, http::Request&, http::Response&), const std::string& path,
             const http::Values& form, const std::string& cookie = "") {
    http::Request req = build("POST", path, form, cookie);
    req.remote_addr = "203.0.113.9:4000";
    http::Response res;
    handler(*app_, req, res);
    return Value::parse(res.body, nullptr, false);
  }

  // The name is placed in the SQL unescaped, which suits the fixed names used in this file.
  int64_t memberNamed(const std::string& username) {
    return AsInt64(one("SELECT id FROM nb_users WHERE username = '" + username + "'"));
  }

  // The claims are passed in by the test itself, so the endpoints only need to be filled in; names
  // under .test are reserved and belong to no real host.
  OAuth2Config provider() {
    OAuth2Config o;
    o.Enabled = true;
    o.ClientID = "id";
    o.ClientSecret = "secret";
    o.AuthorizeURL = "https://idp.test/authorize";
    o.TokenURL = "https://idp.test/token";
    o.UserinfoURL = "https://idp.test/userinfo";
    o.RedirectURI = "http://127.0.0.1:8383/oauth/callback";
    return o;
  }

  int captchas_ = 0;
};

TEST_F(NameKeysTest, EveryWriteOfANameStoresItsKey) {
  // These three members exist before the table runs, so the cases that use them test a rename,
  // while the others test the first write of a name.
  const int64_t renamed_by_console = insertMember("carol", {{"gid", 2}, {"status", 1}});
  const int64_t renamed_by_provider = insertMember(
      "river", {{"display_name", "river"}, {"email", "river@example.com"}, {"gid", 2}, {"status", 1}});
  const int64_t renaming_himself = insertMember("dave", {{"gid", 2}, {"status", 1}});
  // The profile handler is called as dave himself, so it needs both the cookie and the CSRF token
  // of a real session.
  const SessionPtr dave = ConsoleTest::issue(kSessionKindUser, renaming_himself, "dave");

  struct Case {
    const char* path;
    std::function<int64_t()> write;  // the id of the member written
  };
  // The functions capture by reference and run only in the loop below, in this order. The order
  // matters: the last case empties nb_admins, while earlier ones still use the console session of
  // the administrator.
  const Case cases[] = {
      {"registration",
       [&] {
         Value v = call(apiRegister, "/api/v1/register",
                        solved({{"username", {"newcomer"}},
                                {"email", {"newcomer@example.com"}},
                                {"password", {"member-pass-1"}},
                                {"password_confirm", {"member-pass-1"}},
                                {"conduct", {"1"}}}));
         EXPECT_TRUE(v.value("success", false)) << v.dump();
         return memberNamed("newcomer");
       }},
      {"profile save",
       [&] {
         // The user name is not part of this form, which is why the loop below skips its key for
         // dave.
         Value v = call(apiProfile, "/api/v1/profile",
                        {{"bio", {""}},
                         {"display_name", {"Dave Himself"}},
                         {"profile_slug", {"ps_dave"}},
                         {"_csrf", {dave->CSRF}}},
                        std::string(sessionCookieName(dave->Kind)) + "=" + dave->ID);
         EXPECT_TRUE(v.value("success", false)) << v.dump();
         return renaming_himself;
       }},
      {"console member rename",
       [&] {
         Reply r = api("user/save", {{"id", {std::to_string(renamed_by_console)}},
                                     {"username", {"carol_b"}},
                                     {"display_name", {"Carol B"}},
                                     {"gid", {"2"}}});
         EXPECT_TRUE(r.ok()) << r.body.dump();
         return renamed_by_console;
       }},
      {"console new member",
       [&] {
         // Without an id the same console call creates a member, so this covers the insert where
         // the case above covers the update.
         Reply r = api("user/save", {{"username", {"erin"}},
                                     {"display_name", {"Erin E"}},
                                     {"password", {"member-pass-1"}},
                                     {"gid", {"2"}}});
         EXPECT_TRUE(r.ok()) << r.body.dump();
         return memberNamed("erin");
       }},
      {"provider's new account",
       [&] {
         oauthUserClaims claims;
         claims.Sub = "subject-1";
         claims.PreferredUsername = "faye";
         claims.NicknameHint = "Faye Valentine";
         Result<OAuthAccount> account =
             oauthFindOrCreateUser(*app_, provider(), claims, "203.0.113.9");
         EXPECT_TRUE(account.ok()) << account.error().message();
         // A failure becomes id 0, which the loop's ASSERT_GT reports under the name of the case.
         return account ? account->id : 0;
       }},
      {"provider renames",
       [&] {
         Error err = oauthSyncProfileFromIdP(*app_, renamed_by_provider, "river_tam", "River Tam");
         EXPECT_FALSE(err) << err.message();
         // Confirms that the rename really happened. The loop compares the key with whatever name
         // is stored, so it could not tell that the old name was still there.
         EXPECT_EQ(AsString(one("SELECT display_name FROM nb_users WHERE id = " +
                                std::to_string(renamed_by_provider))),
                   "River Tam");
         return renamed_by_provider;
       }},
      {"install and console administrator",
       [&] {
         Result<int64_t> id = upsertCommunityUserForAdmin(*app_, "operator", "", "x", 1, false);
         EXPECT_TRUE(id.ok());
         return id ? *id : 0;
       }},
      {"administrator made at start-up",
       [&] {
         // The console account is inserted with user_id 0, linked to no member, so that the
         // backfill has one to create for it.
         insert(
             "INSERT INTO nb_admins (username, password, email, user_id, role, must_change, "
             "status, created_at) VALUES ('keeper', 'x', '', 0, 'super', 0, 1, 1)");
         schema_detail::backfillAdminCommunityUsers(*DB());
         return memberNamed("keeper");
       }},
      {"first administrator",
       [&] {
         // Bootstrap makes the first administrator, so both the fixture's own account and keeper
         // have to be gone before it is called.
         exec("DELETE FROM nb_admins");
         Value v = call(apiAdminBootstrap, "/api/v1/admin/bootstrap",
                        solved({{"username", {"chief"}}, {"password", {"chief-pass-1"}}}));
         EXPECT_TRUE(v.value("success", false)) << v.dump();
         return memberNamed("chief");
       }},
  };
  for (const Case& c : cases) {
    const int64_t id = c.write();
    ASSERT_GT(id, 0) << c.path;
    // The names are read back from the row instead of being taken from the form, so each key is
    // checked against the text that was really stored.
    const Row member = row(
        "SELECT username, display_name, username_skeleton, display_name_skeleton FROM nb_users "
        "WHERE id = " +
        std::to_string(id));
    const std::string username = AsString(Col(member, "username"));
    const std::string display_name = AsString(Col(member, "display_name"));
    // Both sides are compared as Value, so a key left NULL does not pass as an empty string.
    EXPECT_EQ(Col(member, "display_name_skeleton"), Value(nameSkeleton(display_name)))
        << c.path << ": " << display_name;
    // A profile save writes the display name only.
    if (id != renaming_himself) {
      EXPECT_EQ(Col(member, "username_skeleton"), Value(nameSkeleton(username)))
          << c.path << ": " << username;
    }
  }
}

}  // namespace
}  // namespace nb::console_test
