// Member and console sign-in.
#include <gtest/gtest.h>

#include "tests/src/accounts/auth/auth_fixture.h"

namespace nb::auth_test {
namespace {

constexpr const char* kLogin = "/api/v1/login";
constexpr const char* kAdminLogin = "/api/v1/admin/login";

// Members and the console sign in through one handler, apiLogin, and the request path tells them
// apart, so the same name and password can get different answers. signIn posts through postSolved,
// which spares the tests from filling in captcha fields. Results are read from the reply, from the
// nb_users and nb_admins rows and from audit_.
class SignInTest : public AuthTest {
 protected:
  Reply signIn(const std::string& name, const std::string& password, const std::string& next = "",
               const std::string& path = kLogin) {
    return postSolved(apiLogin, path,
                      {{"username", {name}}, {"password", {password}}, {"next", {next}}});
  }
  // An active console row "admin" with this password and no member linked yet.
  void addUnlinkedConsoleRow(const std::string& password) {
    auto hash = crypto::bcryptHash(password);
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    ASSERT_TRUE(hash.ok());
    ASSERT_TRUE(DB()->InsertPrepared("INSERT INTO nb_admins (username, password, user_id, status) "
                                     "VALUES ('admin', ?, 0, 1)",
                                     {*hash})
                    .ok());
  }
};

TEST_F(SignInTest, MemberSignsInRecordsTheAddressAndOnlyFollowsLocalReturnAddresses) {
  const int64_t id = addUser("alice", "secret-pass-1");
  // The blanks around the name are trimmed before the lookup.
  Reply reply = signIn("  alice ", "secret-pass-1", "/post/7");
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.data()["redirect"], "/post/7");
  EXPECT_EQ(reply.message(), en("api.s577"));
  EXPECT_NE(reply.cookie("nb_user_sid"), "");
  EXPECT_EQ(one("SELECT last_login_ip FROM nb_users WHERE id = " + std::to_string(id)),
            "198.51.100.7");

  // Browsers read a leading "//" as another host and drop tabs inside an address, so "/\t/" would
  // turn into "//" as well. All of these, and an empty value, fall back to "/".
  for (const char* next : {"//evil.example", "https://evil.example/", "/\t/evil.example", ""}) {
    EXPECT_EQ(signIn("alice", "secret-pass-1", next).data()["redirect"], "/") << next;
  }
}

TEST_F(SignInTest, UnknownNameWrongPasswordAndDisabledAccountLookAlike) {
  addUser("alice", "secret-pass-1");
  addUser("dora", "secret-pass-1", 2, /*status=*/0);
  // One shared message keeps a caller from learning which names exist or are disabled.
  for (auto [name, password] :
       {std::pair{"nobody", "secret-pass-1"}, {"alice", "wrong-pass"}, {"dora", "wrong-pass"}}) {
    Reply reply = signIn(name, password);
    EXPECT_EQ(reply.code(), 400) << name;
    EXPECT_EQ(reply.message(), en("api.t160")) << name;
    EXPECT_EQ(reply.cookie("nb_user_sid"), "");
  }
  // Only the right password reveals that the account is disabled, so the password has to be
  // checked before the status.
  Reply disabled = signIn("dora", "secret-pass-1");
  EXPECT_EQ(disabled.code(), 403);
  EXPECT_EQ(disabled.message(), en("api.s519"));
}

TEST_F(SignInTest, BansKeepMembersOutUntilTheyEnd) {
  // Status 2 marks a ban, followed by its end time and reason. An end time of 0 means that the ban
  // never ends.
  addUser("ended", "secret-pass-1", 2, 2, clock_ - 1, "spam");
  addUser("running", "secret-pass-1", 2, 2, clock_ + 60, "spam");
  addUser("forever", "secret-pass-1", 2, 2, 0, "abuse");
  // This row still has status 2; the end time one second in the past is enough to let the member
  // in.
  EXPECT_TRUE(signIn("ended", "secret-pass-1").ok());
  Reply running = signIn("running", "secret-pass-1");
  EXPECT_EQ(running.code(), 403);
  EXPECT_EQ(running.message(), en("api.t164") + "spam");
  EXPECT_EQ(signIn("forever", "secret-pass-1").message(), en("api.t164") + "abuse");
}

TEST_F(SignInTest, EleventhAttemptIsRefusedBeforeTheCaptchaIsLookedAt) {
  addUser("alice", "secret-pass-1");
  // All ten attempts succeed and still use up the allowance, so attempts are counted, not
  // failures.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(signIn("alice", "secret-pass-1").ok()) << i;
  // This captcha is stored under a known key so that the test can look for it afterwards. A check
  // would have removed it, so finding it shows that the limit was applied first.
  captchaStore().put("kept", "WXYZ");
  Reply reply = post(apiLogin, kLogin,
                     {{"username", {"alice"}},
                      {"password", {"secret-pass-1"}},
                      {"captcha_key", {"kept"}},
                      {"captcha", {"WXYZ"}}});
  EXPECT_EQ(reply.code(), 429);
  EXPECT_EQ(reply.message(), en("api.s572"));
  EXPECT_TRUE(captchaStore().take("kept").has_value());
}

TEST_F(SignInTest, CredentialsAreTakenFromThePostBodyOnly) {
  addUser("alice", "secret-pass-1");
  http::Values form;
  solveCaptcha(form);
  http::Request get = request("GET", kLogin, {});
  // The captcha and credentials are all correct, which leaves the method as the only reason to
  // refuse.
  get.raw_query = http::encodeValues(form) + "&username=alice&password=secret-pass-1";
  EXPECT_EQ(call(apiLogin, get).code(), 405);

  // The same captcha is used again, so the refused GET must not have spent it. The
  // wrong-credentials message then shows that the captcha passed and that the name and password in
  // the query were ignored.
  http::Request query_only = request("POST", kLogin, form);
  query_only.raw_query = "username=alice&password=secret-pass-1";
  EXPECT_EQ(call(apiLogin, query_only).message(), en("api.t160"));
}

TEST_F(SignInTest, SingleSignOnWithoutLocalLoginClosesOnlyTheMemberDoor) {
  addUser("admin", "secret-pass-1", 1);
  addUser("alice", "secret-pass-1");
  enableSingleSignOn();
  Reply member = signIn("alice", "secret-pass-1");
  EXPECT_EQ(member.code(), 403);
  EXPECT_EQ(member.message(), en("api.t158"));
  // The console path stays open, so an administrator can still get in when the provider is
  // unavailable.
  EXPECT_TRUE(signIn("admin", "secret-pass-1", "", kAdminLogin).ok());
}

TEST_F(SignInTest, FirstConsoleSignInCreatesTheAdministratorRowOnce) {
  const int64_t member_id = addUser("admin", "secret-pass-1", 1, 1, 0, "", "root@site.test");
  // The name matches the member "admin" in spite of its case, and the requested return address is
  // ignored in favour of "/admin".
  Reply first = signIn("ADMIN", "secret-pass-1", "/elsewhere", kAdminLogin);
  ASSERT_TRUE(first.ok()) << first.body;
  EXPECT_EQ(first.data()["redirect"], "/admin");
  EXPECT_NE(first.cookie("nb_admin_sid"), "");
  auto rows = db_.Query("SELECT id, username, email, user_id, role, status FROM nb_admins");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 1u);
  const Row& row = rows->front();
  // The new row keeps the name as it was typed, while the email and user_id come from the member.
  EXPECT_EQ(AsString(row["username"]), "ADMIN");
  EXPECT_EQ(AsString(row["email"]), "root@site.test");
  EXPECT_EQ(AsInt64(row["user_id"]), member_id);
  EXPECT_EQ(AsString(row["role"]), "super");

  // A third spelling must find the row "ADMIN" instead of adding another. The audit lines and the
  // session carry the spelling typed each time.
  Reply second = signIn("Admin", "secret-pass-1", "", kAdminLogin);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_admins")), 1);
  EXPECT_EQ(audit_, (std::vector<std::string>{"ADMIN login_success", "Admin login_success"}));

  // "nb_admin_sid=" is 13 characters long, so substr(13, 64) cuts out the 64-character session id.
  http::Request probe = request("GET", "/api/v1/session", {},
                                "nb_admin_sid=" + second.cookie("nb_admin_sid").substr(13, 64));
  probe.raw_query = "kind=admin";
  EXPECT_EQ(call(apiSession, probe).data()["username"], "Admin");
}

TEST_F(SignInTest, ConsoleRefusals) {
  // Both members have the same group and password, so alice is refused because of her name.
  addUser("admin", "secret-pass-1", 1);
  addUser("alice", "secret-pass-1", 1);
  EXPECT_EQ(signIn("alice", "secret-pass-1", "", kAdminLogin).message(), en("api.t159"));
  EXPECT_EQ(signIn("admin", "wrong-pass", "", kAdminLogin).message(), en("api.t160"));
  // The password is still right, so this refusal comes from the group. It must come before the
  // administrator row is created, as the count of 0 below checks.
  exec("UPDATE nb_users SET gid = 2 WHERE username = 'admin'");
  EXPECT_EQ(signIn("admin", "secret-pass-1", "", kAdminLogin).message(), en("api.t162"));
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_admins")), 0);
  EXPECT_EQ(audit_.size(), 3u);
  for (const std::string& line : audit_) EXPECT_NE(line.find("login_failed"), std::string::npos);
}

TEST_F(SignInTest, ConsoleRowIsLinkedOnFirstUseAndRefusedOnceItsMemberLosesTheGroup) {
  const int64_t member_id = addUser("admin", "member-pass-1", 1);
  ASSERT_NO_FATAL_FAILURE(addUnlinkedConsoleRow("console-pass-1"));
  // Once a console row exists its own password counts, and the member's password no longer opens
  // the console.
  EXPECT_EQ(signIn("admin", "member-pass-1", "", kAdminLogin).message(), en("api.t160"));
  // The first successful sign-in replaces the 0 in user_id with the member's id.
  ASSERT_TRUE(signIn("admin", "console-pass-1", "", kAdminLogin).ok());
  EXPECT_EQ(AsInt64(one("SELECT user_id FROM nb_admins")), member_id);

  // The group is checked again at each console sign-in, so a linked row with the right password is
  // not enough.
  exec("UPDATE nb_users SET gid = 3");
  Reply refused = signIn("admin", "console-pass-1", "", kAdminLogin);
  EXPECT_EQ(refused.code(), 403);
  EXPECT_EQ(refused.message(), en("api.t161"));
}

// An unlinked console row "admin" is never linked to a member whose name only the column's
// collation takes for it, even one in the administrators' group.
TEST_F(SignInTest, ConsoleRowIsNotLinkedToAMemberOfANameDifferingInCaseOrAccents) {
  ASSERT_NO_FATAL_FAILURE(addUnlinkedConsoleRow("console-pass-1"));
  for (const char* near : {"ADMIN", "admín"}) {
    addUser(near, "member-pass-1", 1);
    Reply refused = signIn("admin", "console-pass-1", "", kAdminLogin);
    EXPECT_EQ(refused.code(), 403) << near;
    EXPECT_EQ(refused.message(), en("api.t161")) << near;
    EXPECT_EQ(AsInt64(one("SELECT user_id FROM nb_admins")), 0) << near;
    // Removing the member lets each similar name be tried alone.
    exec("DELETE FROM nb_users");
  }
}

}  // namespace
}  // namespace nb::auth_test
