// Which account a provider identity lands in, linking, name sync, and the binding endpoints.
#include "accounts/oauth/identities.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/names/name_cache.h"
#include "accounts/oauth/names.h"
#include "tests/src/accounts/oauth/oauth_fixture.h"

namespace nb::oauth_test {
namespace {

// EmailVerified defaults to false, so a test that wants an account matched by e-mail has to ask
// for it.
oauthUserClaims claims(const std::string& sub, const std::string& email = "",
                       bool verified = false, const std::string& preferred = "") {
  oauthUserClaims c;
  c.Sub = sub;
  c.Email = email;
  c.EmailVerified = verified;
  c.PreferredUsername = preferred;
  return c;
}

// The helpers read and write the tables directly, so a check does not depend on the code under
// test. They paste their arguments into the SQL, so pass plain words without quotes.
class OAuthIdentityTest : public OAuthTest {
 protected:
  int64_t identities(int64_t user_id) {
    return AsInt64(one("SELECT COUNT(*) FROM nb_oauth_identities WHERE user_id = " +
                       std::to_string(user_id)));
  }
  // The value comes back as text whatever the column's type, which is why status is compared with
  // "1".
  std::string column(const char* name, int64_t user_id) {
    return AsString(one(std::string("SELECT ") + name + " FROM nb_users WHERE id = " +
                        std::to_string(user_id)));
  }
  // Skips the linking rules, so a test can start from any state. The provider must equal the
  // configured one, or the lookups would not find the row.
  void linkRow(const std::string& subject, int64_t user_id) {
    exec("INSERT INTO nb_oauth_identities (provider, subject, user_id) VALUES ('quovel', '" +
         subject + "', " + std::to_string(user_id) + ")");
  }
};

TEST_F(OAuthIdentityTest, LinkingRules) {
  const int64_t emma = addUser("emma", "pass-word-1", 2, 1, 0, "", " Emma@Example.com ");
  addUser("dora", "pass-word-1", 2, 0, 0, "", "dora@example.com");  // disabled
  const int64_t lena = addUser("lena", "pass-word-1", 2, 1, 0, "", "lena@example.com");
  linkRow("lena-first", lena);

  // The cases share one database and their order matters: the last one reuses s1, which the first
  // one linked. It has trust off and a different e-mail, so it shows that an existing link decides
  // before any e-mail is looked at.
  struct Case {
    const char* name;
    bool trust;
    oauthUserClaims claims;
    int64_t account;    // the existing account it must land in; 0: a new one
    std::string email;  // the new account's e-mail
    bool fails = false;
  } cases[] = {
      {"verified e-mail, trusted", true, claims("s1", "emma@example.COM", true), emma, ""},
      {"unverified e-mail", true, claims("s2", "emma@example.com", false), 0, ""},
      {"not trusted", false, claims("s3", "emma@example.com", true), 0, ""},
      {"disabled holder", true, claims("s4", "dora@example.com", true), 0, ""},
      {"fresh e-mail", true, claims("s5", "Fresh@example.com", true), 0, "Fresh@example.com"},
      {"invalid e-mail", true, claims("s6", "not-an-address", true), 0, ""},
      {"holder linked elsewhere", true, claims("s7", "lena@example.com", true), 0, "", true},
      {"linked already", false, claims("s1", "other@example.com", true), emma, ""},
  };
  for (Case& c : cases) {
    // A copy per case keeps the trust setting from leaking into the next one.
    OAuth2Config cfg = *cfg_->OAuth2;
    cfg.TrustEmailLink = c.trust;
    Result<OAuthAccount> got = oauthFindOrCreateUser(*app_, cfg, c.claims, "203.0.113.9");
    if (c.fails) {
      EXPECT_FALSE(got) << c.name;
      // Lena's address matches, but she already has the identity lena-first. The sign-in fails
      // outright: no second identity is added to her account.
      EXPECT_EQ(identities(lena), 1) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(AsInt64(one("SELECT user_id FROM nb_oauth_identities WHERE subject = '" +
                          c.claims.Sub + "'")),
              got->id)
        << c.name;
    if (c.account > 0) {
      EXPECT_EQ(got->id, c.account) << c.name;
      continue;
    }
    EXPECT_NE(got->id, emma) << c.name;
    // An address that is invalid, unverified, not trusted or held by a disabled account is left
    // out of the new account, so the column is blank there. The fresh one is stored with its
    // capitals as sent.
    EXPECT_EQ(column("email", got->id), c.email) << c.name;
    EXPECT_EQ(column("reg_ip", got->id), "203.0.113.9") << c.name;
    EXPECT_EQ(column("status", got->id), "1") << c.name;
  }
  // Emma's address also came with s2 and s3, and s1 came twice, yet she holds one row.
  EXPECT_EQ(identities(emma), 1);
}

TEST_F(OAuthIdentityTest, DisabledAndBannedAccountsCannotSignIn) {
  const int64_t off = addUser("off", "pass-word-1", 2, 0);
  const int64_t banned = addUser("banned", "pass-word-1", 2, 2, 0);
  // Status 2 is a ban and the next argument its end. This one ended 86400 seconds, one day, before
  // the test's clock, so the sign-in goes through although the status still says banned. The 0
  // above does not count as an end that has passed.
  const int64_t served = addUser("served", "pass-word-1", 2, 2, clock_ - 86400);
  linkRow("off", off);
  linkRow("banned", banned);
  linkRow("served", served);
  const OAuth2Config& cfg = *cfg_->OAuth2;
  EXPECT_EQ(oauthFindOrCreateUser(*app_, cfg, claims("off"), "").error().message(), "user disabled");
  EXPECT_EQ(oauthFindOrCreateUser(*app_, cfg, claims("banned"), "").error().message(),
            "user banned");
  auto ok = oauthFindOrCreateUser(*app_, cfg, claims("served"), "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, served);
}

TEST_F(OAuthIdentityTest, NewAccountsAreWholeOrNotAtAll) {
  // The space is not allowed in a username and becomes an underscore: "Zhang San" gives Zhang_San.
  // The line break spoils the nickname, so the display name falls back to that username.
  oauthUserClaims c = claims("new-1", "", false, "Zhang San");
  c.NicknameHint = "Line\nBreak";
  auto made = oauthFindOrCreateUser(*app_, *cfg_->OAuth2, c, "");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->username, "Zhang_San");
  EXPECT_EQ(column("display_name", made->id), "Zhang_San");  // the nickname broke the rules
  // "$2" opens a bcrypt hash. The account gets a password hash although the member never chose a
  // password.
  EXPECT_EQ(column("password", made->id).rfind("$2", 0), 0u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM nb_subscriptions WHERE board_id = 1 AND user_id = " +
                std::to_string(made->id)),
            1);

  // The identity row cannot be stored (the provider name is too long for its column): the
  // account goes with it.
  OAuth2Config broken = *cfg_->OAuth2;
  broken.Provider = std::string(40, 'p');
  auto failed = oauthFindOrCreateUser(*app_, broken, claims("new-2", "", false, "ghost"), "");
  EXPECT_FALSE(failed);
  // The failed call returns no id, so the search goes by the username the account would have had.
  EXPECT_EQ(one("SELECT COUNT(*) FROM nb_users WHERE username = 'ghost'"), 0);
}

TEST_F(OAuthIdentityTest, FreeUsernames) {
  addUser("alice", "pass-word-1");
  EXPECT_EQ(*oauthEnsureUsername("alice"), "alice_1");
  // 24 letters plus "_1" would make 26. The base is cut to 22 so that the result is 24 long again;
  // the suffix is never what gets cut.
  const std::string long_base(24, 'b');
  addUser(long_base, "pass-word-1");
  EXPECT_EQ(*oauthEnsureUsername(long_base), std::string(22, 'b') + "_1");
  std::string rows;
  // Takes alice_1 to alice_79. With alice itself that makes 80 names in use, and the search then
  // reports an error instead of counting on.
  for (int k = 1; k <= 79; ++k) {
    const std::string n = "alice_" + std::to_string(k);
    rows += std::string(rows.empty() ? "" : ", ") + "('" + n + "', 'dn_" + n + "', 'ps_" + n + "')";
  }
  exec("INSERT INTO nb_users (username, display_name, profile_slug) VALUES " + rows);
  EXPECT_EQ(oauthEnsureUsername("alice").error().message(), "oauth username exhausted");
}

TEST_F(OAuthIdentityTest, ProfileSyncFollowsTheProviderWithinLimits) {
  const int64_t plain = addUser("plain", "pass-word-1");
  // The display name now equals the username, and the sync replaces it. The next account keeps
  // dn_chosen, which differs from its username, and there the provider's display name is ignored.
  exec("UPDATE nb_users SET display_name = 'plain' WHERE id = " + std::to_string(plain));
  const int64_t chosen = addUser("chosen", "pass-word-1");  // display name dn_chosen
  addUser("taken", "pass-word-1");
  const int64_t admin = addUser("admin", "pass-word-1", 1);
  const int64_t console = addUser("console", "pass-word-1");
  exec("INSERT INTO nb_admins (username, password, user_id, role, status) VALUES ('op', 'x', " +
       std::to_string(console) + ", 'operator', 1)");

  // Loads the old names into the cache before the rename. If the sync did not refresh or drop that
  // entry, the two memberNames checks below would still see "plain".
  ASSERT_TRUE(memberNames({plain}).ok());  // kept for pages from here on
  // The dot is turned into an underscore, giving plain_new. A false result means no error, and a
  // name that the rules turn down below is no error either: the account just keeps what it had.
  ASSERT_FALSE(oauthSyncProfileFromIdP(*app_, plain, "plain.new", "Plain Person"));
  EXPECT_EQ(column("username", plain), "plain_new");
  EXPECT_EQ(column("display_name", plain), "Plain Person");
  EXPECT_EQ(memberNames({plain})->at(plain).username, "plain_new");
  EXPECT_EQ(memberNames({plain})->at(plain).display_name, "Plain Person");

  ASSERT_FALSE(oauthSyncProfileFromIdP(*app_, chosen, "taken", "Someone"));
  EXPECT_EQ(column("username", chosen), "chosen");  // the name belongs to another member
  EXPECT_EQ(column("display_name", chosen), "dn_chosen");
  ASSERT_FALSE(oauthSyncProfileFromIdP(*app_, chosen, "张三", ""));
  EXPECT_EQ(column("username", chosen), "chosen");  // nothing valid is left
  // The provider sends "Chief" with a capital, so the reserved name has to be compared without
  // regard to case.
  cfg_->Admin.Username = "chief";  // no account carries it yet
  ASSERT_FALSE(oauthSyncProfileFromIdP(*app_, chosen, "Chief", ""));
  EXPECT_EQ(column("username", chosen), "chosen");  // the administrator's name is reserved
  cfg_->Admin.Username = "admin";

  ASSERT_FALSE(oauthSyncProfileFromIdP(*app_, admin, "renamed_admin", ""));
  EXPECT_EQ(column("username", admin), "admin");
  // This is an ordinary member account, tied to the console through user_id in nb_admins. The row
  // there is named op, so the protection follows the id and not a shared name.
  ASSERT_FALSE(oauthSyncProfileFromIdP(*app_, console, "renamed_console", ""));
  EXPECT_EQ(column("username", console), "console");
}

TEST_F(OAuthIdentityTest, LinkingAnAccount) {
  const int64_t a = addUser("acct_a", "pass-word-1");
  const int64_t b = addUser("acct_b", "pass-word-1");
  const OAuth2Config& cfg = *cfg_->OAuth2;
  EXPECT_EQ(oauthLinkForUser(cfg, a, claims("sub-a")), "");
  EXPECT_EQ(oauthLinkForUser(cfg, a, claims("sub-a")), "");  // again: nothing written
  // Two rules meet here: a subject belongs to one account, and an account holds one identity of a
  // provider. sub-a2 is free, but account a already has sub-a. The codes are the ones the flow
  // puts into oauth_err.
  EXPECT_EQ(oauthLinkForUser(cfg, b, claims("sub-a")), "oauth_subject_taken");
  EXPECT_EQ(oauthLinkForUser(cfg, a, claims("sub-a2")), "oauth_already_linked");
  // Neither 0 nor 999999 is an existing account, and a link must not leave a row that points at
  // nobody.
  EXPECT_EQ(oauthLinkForUser(cfg, 0, claims("sub-x")), "oauth_failed");
  EXPECT_EQ(oauthLinkForUser(cfg, 999999, claims("sub-x")), "oauth_failed");
  EXPECT_EQ(identities(a), 1);
  EXPECT_EQ(identities(b), 0);
  EXPECT_EQ(column("username", a), "acct_a");

  OAuth2Config blank_provider = cfg;
  // A provider name of nothing but spaces is stored as quovel, so the row is found under the same
  // name as the others.
  blank_provider.Provider = " ";
  EXPECT_EQ(oauthLinkForUser(blank_provider, b, claims("sub-b")), "");
  EXPECT_EQ(one("SELECT provider FROM nb_oauth_identities WHERE subject = 'sub-b'"), "quovel");
}

TEST_F(OAuthIdentityTest, StatusUnlinkAndPageData) {
  const int64_t uid = addUser("member", "pass-word-1");
  linkRow("member-sub", uid);
  auth_test::Reply anonymous = [&] {
    http::Request req = request("GET", "/api/user/oauth/status", {});
    return call(handleAPIUserOAuthStatus, req);
  }();
  EXPECT_EQ(anonymous.code(), 401);

  SessionPtr session = issue(kSessionKindUser, uid, "member");
  const std::string cookie = cookieFor(*session);
  http::Request status_req = request("GET", "/api/user/oauth/status", {}, cookie);
  auth_test::Reply status = call(handleAPIUserOAuthStatus, status_req);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.data(), (Value{{"linked", true}, {"provider", "quovel"}, {"ready", true}}));

  // Single sign-on only: the last identity is the only way in.
  EXPECT_EQ(post(handleAPIUserOAuthUnlink, "/api/user/oauth/unlink", {}, cookie).code(), 403);
  auth_test::Reply blocked = post(handleAPIUserOAuthUnlink, "/api/user/oauth/unlink",
                                  {{"_csrf", {session->CSRF}}}, cookie);
  EXPECT_EQ(blocked.code(), 403);
  EXPECT_EQ(blocked.message(), auth_test::en("oauth.err_unlink_blocked"));
  EXPECT_EQ(identities(uid), 1);

  // With passwords allowed, the member has another way in, and the same request as before
  // succeeds.
  cfg_->OAuth2->EnableLocalLogin = true;
  auth_test::Reply unlinked = post(handleAPIUserOAuthUnlink, "/api/user/oauth/unlink",
                                   {{"_csrf", {session->CSRF}}}, cookie);
  ASSERT_TRUE(unlinked.ok()) << unlinked.body.dump();
  EXPECT_EQ(unlinked.data(), (Value{{"linked", false}}));
  EXPECT_EQ(identities(uid), 0);

  Value page = Value::object();
  http::Request back = request("GET", "/user/password", {});
  // A flow ends with one of these two parameters. Sending both lets a single call check the
  // success flag and the translated error text.
  back.raw_query = "oauth_link=1&oauth_err=oauth_subject_taken";
  attachOAuthBindPageData(*app_, &page, uid, &back);
  EXPECT_EQ(page["OAuthReady"], true);
  EXPECT_EQ(page["OAuthLinked"], false);
  EXPECT_EQ(page["OAuthBindOk"], true);
  EXPECT_EQ(page["OAuthErrMsg"], auth_test::en("oauth.err_subject_taken"));
}

TEST_F(OAuthIdentityTest, AnAdministratorActsOnTheCommunityAccount) {
  const int64_t community = addUser("admin", "pass-word-1", 1);
  linkRow("admin-sub", community);
  // The console id is 5 and the identity belongs to the community account in user_id. A handler
  // that took the session's id for a member id would look at the wrong account.
  exec("INSERT INTO nb_admins (id, username, password, user_id, role, status) VALUES (5, 'admin', "
       "'x', " + std::to_string(community) + ", 'super', 1)");
  // Without local login the unlink below would be blocked, since this is the account's last
  // identity.
  cfg_->OAuth2->EnableLocalLogin = true;
  SessionPtr admin = issue(kSessionKindAdmin, 5, "admin");
  http::Request status_req = request("GET", "/api/user/oauth/status", {}, cookieFor(*admin));
  EXPECT_EQ(call(handleAPIUserOAuthStatus, status_req).data()["linked"], true);
  auth_test::Reply unlinked = post(handleAPIUserOAuthUnlink, "/api/user/oauth/unlink",
                                   {{"_csrf", {admin->CSRF}}}, cookieFor(*admin));
  EXPECT_TRUE(unlinked.ok()) << unlinked.body.dump();
  EXPECT_EQ(identities(community), 0);
}

}  // namespace
}  // namespace nb::oauth_test
