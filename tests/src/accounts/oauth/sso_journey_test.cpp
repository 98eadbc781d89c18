// Single sign-on through the real executable and a fake provider on loopback: the first
// sign-in makes and signs in an account, a second sign-in lands in the same account, the
// member centre shows the binding, and unlinking is refused while it is the only way in.
// Also the sign-in page in each of its three modes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/src/server/running_site.h"
#include "tests/support/fake_identity_provider.h"

namespace nb::journey {
namespace {

using nb::testing::FakeIdentityProvider;

class SingleSignOnJourney : public RunningSite {
 protected:
  // Rewrites config.json: no oauth2 block when `tweak` is empty, else the provider's block
  // changed by it; then (re)starts the server.
  void restartWith(const std::function<void(OAuth2Config&)>& tweak) {
    stop();
    Config cfg = db_.config(kTablePrefix);
    cfg.Server.Host = "127.0.0.1";
    cfg.Server.Port = port_;
    cfg.App.Secret = "journey-test-secret-0123456789abcdef";
    if (tweak) {
      OAuth2Config o = idp_.config("http://127.0.0.1:" + std::to_string(port_) + "/oauth/callback");
      o.Provider = "acme";
      tweak(o);
      cfg.OAuth2 = o;
    }
    std::ofstream(dir_ / "config.json", std::ios::trunc) << config::ToJSONText(cfg);
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // From /oauth/start through the provider and back; the callback's answer.
  HttpResult signInThroughProvider(Browser& browser) {
    HttpResult start = browser.get("/oauth/start?next=%2Fuser");
    const std::string to_provider = start.header("Location");
    const std::string idp_base = idp_.url("");
    EXPECT_EQ(to_provider.rfind(idp_base, 0), 0u) << start.status << " " << to_provider;
    HttpClient provider(idp_.port());
    HttpResult consent = provider.get(to_provider.substr(idp_base.size()));
    const std::string site_base = "http://127.0.0.1:" + std::to_string(port_);
    const std::string back = consent.header("Location");
    EXPECT_EQ(back.rfind(site_base + "/oauth/callback?", 0), 0u) << back;
    return browser.get(back.substr(site_base.size()));
  }

  FakeIdentityProvider idp_;
};

TEST_F(SingleSignOnJourney, SignInSignInAgainAndUnlink) {
  idp_.setIdentity({{"sub", "idp-4711"},
                    {"preferred_username", "sso.alice"},
                    {"email", "alice@example.com"},
                    {"email_verified", true},
                    {"name", "Alice Example"}});
  ASSERT_NO_FATAL_FAILURE(restartWith([](OAuth2Config&) {}));  // single sign-on only

  Browser alice(port_);
  HttpResult login = alice.get("/login");
  EXPECT_EQ(login.status, 302);
  EXPECT_EQ(login.header("Location"), "/oauth/start");

  HttpResult landed = signInThroughProvider(alice);
  EXPECT_EQ(landed.status, 302);
  EXPECT_EQ(landed.header("Location"), "/user");
  Value session = alice.session();
  ASSERT_EQ(session.value("logged_in", false), true) << session.dump();
  EXPECT_EQ(session.value("username", ""), "sso_alice");
  const int64_t user_id = session.value("user_id", int64_t{0});
  Value account = row("SELECT username, email, display_name, status FROM nb_users WHERE id = " +
                      std::to_string(user_id));
  EXPECT_EQ(AsString(account["email"]), "alice@example.com");
  EXPECT_EQ(AsString(account["display_name"]), "Alice Example");
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_oauth_identities WHERE provider = 'acme' AND "
                  "subject = 'idp-4711' AND user_id = " + std::to_string(user_id)),
            1);

  HttpResult centre = alice.get("/user/password");
  EXPECT_EQ(centre.status, 200);
  EXPECT_NE(centre.body.find("acme"), std::string::npos);
  EXPECT_NE(centre.body.find("/api/user/oauth/unlink"), std::string::npos);

  // The only way in stays.
  Value blocked = alice.api("/api/user/oauth/unlink");
  EXPECT_EQ(blocked.value("error_code", 0), 403) << blocked.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_oauth_identities"), 1);

  // Another browser, same identity: the same account, nothing new.
  Browser again(port_);
  signInThroughProvider(again);
  EXPECT_EQ(again.session().value("user_id", int64_t{0}), user_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users"), 1);

  // With password sign-in back on, the binding can go.
  ASSERT_NO_FATAL_FAILURE(restartWith([](OAuth2Config& o) { o.EnableLocalLogin = true; }));
  alice.session();
  Value unlinked = alice.api("/api/user/oauth/unlink");
  EXPECT_EQ(unlinked.value("success", false), true) << unlinked.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_oauth_identities"), 0);
  HttpResult status = alice.get("/api/user/oauth/status");
  EXPECT_NE(status.body.find(R"("linked":false)"), std::string::npos) << status.body;
}

// Subjects are opaque: identities that differ from a linked one in letter case, a trailing
// blank or accents never sign into that account.
TEST_F(SingleSignOnJourney, OnlyTheExactSubjectSignsIntoItsAccount) {
  idp_.setIdentity({{"sub", "Sub-Alpha"}, {"preferred_username", "alpha"}});
  ASSERT_NO_FATAL_FAILURE(restartWith([](OAuth2Config&) {}));
  Browser owner(port_);
  signInThroughProvider(owner);
  const int64_t owner_id = owner.session().value("user_id", int64_t{0});
  ASSERT_GT(owner_id, 0);

  for (const std::string subject : {"sub-alpha", "SUB-ALPHA", "Sub-Alpha ", "Süb-Alphá"}) {
    SCOPED_TRACE(subject);
    idp_.setIdentity({{"sub", subject}, {"preferred_username", "intruder"}});
    Browser other(port_);
    signInThroughProvider(other);
    EXPECT_NE(other.session().value("user_id", int64_t{0}), owner_id);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_oauth_identities WHERE user_id = " +
                  std::to_string(owner_id)),
            1);

  idp_.setIdentity({{"sub", "Sub-Alpha"}, {"preferred_username", "alpha"}});
  Browser again(port_);
  signInThroughProvider(again);
  EXPECT_EQ(again.session().value("user_id", int64_t{0}), owner_id);
}

// With password sign-in on, an account that single sign-on made without an e-mail has no
// other way in: its only identity stays until it has an address to reset a password with.
TEST_F(SingleSignOnJourney, AccountWithoutPasswordOrEmailKeepsItsOnlyIdentity) {
  idp_.setIdentity({{"sub", "idp-no-mail"}, {"preferred_username", "nomail"}});
  ASSERT_NO_FATAL_FAILURE(restartWith([](OAuth2Config& o) { o.EnableLocalLogin = true; }));
  Browser member(port_);
  signInThroughProvider(member);
  const int64_t user_id = member.session().value("user_id", int64_t{0});
  ASSERT_GT(user_id, 0);

  Value blocked = member.api("/api/user/oauth/unlink");
  EXPECT_EQ(blocked.value("error_code", 0), 403) << blocked.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_oauth_identities"), 1);

  exec("UPDATE nb_users SET email = 'nomail@example.com' WHERE id = " + std::to_string(user_id));
  Value unlinked = member.api("/api/user/oauth/unlink");
  EXPECT_EQ(unlinked.value("success", false), true) << unlinked.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_oauth_identities"), 0);
}

TEST_F(SingleSignOnJourney, SignInPageInEachMode) {
  ASSERT_NO_FATAL_FAILURE(restartWith(nullptr));  // password sign-in only
  Browser visitor(port_);
  HttpResult local = visitor.get("/login");
  EXPECT_EQ(local.status, 200);
  EXPECT_NE(local.body.find(R"(name="password")"), std::string::npos);
  EXPECT_EQ(local.body.find("/oauth/start"), std::string::npos);
  EXPECT_EQ(visitor.get("/oauth/start").header("Location"), "/login?err=oauth_failed");

  ASSERT_NO_FATAL_FAILURE(restartWith([](OAuth2Config& o) { o.EnableLocalLogin = true; }));
  HttpResult hybrid = visitor.get("/login?next=%2Fuser");
  EXPECT_EQ(hybrid.status, 200);
  EXPECT_NE(hybrid.body.find(R"(name="password")"), std::string::npos);
  EXPECT_NE(hybrid.body.find(R"(href="/oauth/start?next=%2Fuser")"), std::string::npos);
  EXPECT_NE(visitor.get("/register").body.find(R"(href="/oauth/start")"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(restartWith([](OAuth2Config&) {}));
  EXPECT_EQ(visitor.get("/login").status, 302);
  HttpResult failed = visitor.get("/login?err=oauth_denied");
  EXPECT_EQ(failed.status, 200);
  EXPECT_EQ(failed.body.find(R"(name="password")"), std::string::npos);
  EXPECT_NE(failed.body.find(R"(href="/oauth/start")"), std::string::npos);

  // A provider that refuses: back on the sign-in page with the reason, no account made.
  idp_.setAuthorizeError("access_denied");
  EXPECT_EQ(signInThroughProvider(visitor).header("Location"), "/login?err=oauth_denied");
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users"), 0);
}

}  // namespace
}  // namespace nb::journey
