// Administrator accounts and the first-administrator bootstrap.
#include <gtest/gtest.h>

#include "accounts/captcha/captcha.h"
#include "admin/console/console_detail.h"
#include "platform/crypto/bcrypt.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// Adds the first-administrator endpoint to the console fixture. Its requests carry no session, and
// the tests vary the client address and TLS flag, so bootstrap() calls the handler directly
// instead of going through api().
class AccountsTest : public ConsoleTest {
 protected:
  // Attempts are limited by client address, so calls that keep the default addr draw on one
  // allowance. A test that needs a fresh allowance passes another address.
  Reply bootstrap(http::Values form, const std::string& method = "POST",
                  const std::string& addr = "203.0.113.9:4000", bool tls = false) {
    http::Request req = build(method, "/api/v1/admin/bootstrap", form, "");
    req.remote_addr = addr;
    req.tls = tls;
    Reply reply;
    apiAdminBootstrap(*app_, req, reply.res);
    reply.body = Value::parse(reply.res.body, nullptr, false);
    return reply;
  }
  // A bootstrap form with a fresh captcha already solved.
  http::Values solved(http::Values form) {
    const std::string key = "bootstrap-test-" + std::to_string(++captchas_);
    // Puts the answer straight into the store the handler reads, so no image has to be solved. The
    // form gives it in lower case, which must match as well. The counter gives each form a key of
    // its own.
    captchaStore().put(key, "K7M2");
    form["captcha_key"] = {key};
    form["captcha"] = {"k7m2"};
    return form;
  }
  // Gives an empty string when the query fails or no member has the name. The name is pasted into
  // the SQL, so pass plain literals without quotes.
  std::string memberHash(const std::string& name) {
    auto rows = db_.Query("SELECT password FROM nb_users WHERE username = '" + name + "'");
    return rows && !rows->empty() ? AsString(rows->front()["password"]) : "";
  }
  int captchas_ = 0;
};

TEST_F(AccountsTest, CreateEnableDisableAndPasswords) {
  Reply created = api("admin-account", {{"op", {"create"}},
                                        {"username", {"second"}},
                                        {"password", {"second-pass-1"}},
                                        {"role", {"Operator"}}});
  ASSERT_TRUE(created.ok()) << created.res.body;
  const int64_t second = created.body["data"].value("id", int64_t{0});
  // The form asked for Operator, but the row must be super: the role sent with a create has no
  // effect. must_change is 1 because somebody else chose the password.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_admins WHERE role = 'super' AND must_change = 1 AND "
                  "id = " + std::to_string(second)),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'admin_create' AND note = "
                  "'second' AND target_id = " + std::to_string(second)),
            1);
  const std::string id = std::to_string(second);
  // Each form breaks one rule: a name already taken, a space in the name, a name of two
  // characters, disabling one's own account, an unknown id, two passwords that differ, and an
  // unknown op. They share one database, and the account created above is what makes the first a
  // duplicate.
  const struct {
    http::Values form;
    int code;
    std::string message;
  } refusals[] = {
      {{{"op", {"create"}}, {"username", {"second"}}, {"password", {"other-pass-1"}}}, 400,
       en("api.s429")},
      {{{"op", {"create"}}, {"username", {"a b"}}, {"password", {"other-pass-1"}}}, 400,
       "A user name may hold only letters, digits and underscores; this one holds a space."},
      {{{"op", {"create"}}, {"username", {"ab"}}, {"password", {"other-pass-1"}}}, 400,
       en("api.t072")},
      {{{"op", {"disable"}}, {"id", {std::to_string(admin_id_)}}}, 400, en("api.t074")},
      {{{"op", {"disable"}}, {"id", {"9999"}}}, 400, en("api.s433")},
      {{{"op", {"password"}}, {"id", {id}}, {"password", {"p-one-111"}},
        {"password_confirm", {"p-two-222"}}}, 400, en("admin_admins.s015")},
      {{{"op", {"rename"}}}, 400, en("api.t024")},
  };
  for (const auto& c : refusals) {
    Reply reply = api("admin-account", c.form);
    EXPECT_EQ(reply.code(), c.code) << c.message;
    EXPECT_EQ(reply.message(), c.message);
  }

  // Two active super accounts: one may go, and its sessions end with it.
  SessionPtr second_session = issue(kSessionKindAdmin, second, "second");
  ASSERT_TRUE(api("admin-account", {{"op", {"disable"}}, {"id", {id}}}).ok());
  EXPECT_FALSE(app_->Sess.Get(second_session->ID));
  EXPECT_EQ(count("SELECT status FROM nb_admins WHERE id = " + id), 0);
  ASSERT_TRUE(api("admin-account", {{"op", {"enable"}}, {"id", {id}}}).ok());
  EXPECT_EQ(count("SELECT status FROM nb_admins WHERE id = " + id), 1);

  // The last active super account stays, whoever asks.
  exec("UPDATE nb_admins SET status = 0 WHERE id = " + id);
  // After both updates the second account is active but an operator, which leaves admin_id_ as the
  // one active super account.
  exec("UPDATE nb_admins SET role = 'operator', status = 1 WHERE id = " + id);
  SessionPtr operator_session = issue(kSessionKindAdmin, second, "second");
  Reply last = api("admin-account", {{"op", {"disable"}}, {"id", {std::to_string(admin_id_)}}});
  EXPECT_EQ(last.code(), 400);  // own account
  Reply by_other;
  {
    // api() signs requests as admin_, so this one is built by hand with the operator's cookie and
    // that session's own token. The caller is not the target here, so the own-account rule cannot
    // apply and the last-super rule has to refuse.
    http::Values form{{"op", {"disable"}}, {"id", {std::to_string(admin_id_)}},
                      {"_csrf", {operator_session->CSRF}}};
    http::Request req = build("POST", "/api/v1/admin/admin-account", form, cookieOf(operator_session));
    // The response lives only inside the lambda; its body is returned by value and then parsed.
    by_other.body = Value::parse([&] {
      http::Response res;
      console::apiAdminAccount(*app_, req, res, *operator_session);
      return res.body;
    }());
  }
  EXPECT_EQ(by_other.message(), en("api.t075"));

  // Setting another account's password forces a change; one's own does not.
  ASSERT_TRUE(api("admin-account", {{"op", {"password"}}, {"id", {id}},
                                    {"password", {"reset-pass-3"}},
                                    {"password_confirm", {"reset-pass-3"}}})
                  .ok());
  EXPECT_EQ(count("SELECT must_change FROM nb_admins WHERE id = " + id), 1);
  ASSERT_TRUE(api("admin-account", {{"op", {"password"}}, {"id", {std::to_string(admin_id_)}},
                                    {"password", {"my-own-pass-4"}},
                                    {"password_confirm", {"my-own-pass-4"}}})
                  .ok());
  EXPECT_EQ(count("SELECT must_change FROM nb_admins WHERE id = " + std::to_string(admin_id_)), 0);
  // Changing one's own password ends the session that did it: the cookie and token of admin_ now
  // get 401, so no further api() call in this test could succeed.
  EXPECT_EQ(api("settings").code(), 401);
}

TEST_F(AccountsTest, BootstrapRefusalsAndRateLimit) {
  // With an administrator the endpoint is closed, and that costs no rate-limit hit.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(bootstrap({}).code(), 403);
  // The same closed endpoint answers 405 here and 403 to a POST, so the method is checked before
  // the existence of an administrator.
  EXPECT_EQ(bootstrap({}, "GET").code(), 405);
  // Removing the console accounts opens the endpoint; the member named admin stays in nb_users.
  exec("DELETE FROM nb_admins");

  // Five admitted attempts (here failing on the captcha), then the sixth is refused.
  for (int i = 0; i < 5; ++i) {
    // Five calls must still reach the captcha check. Had the seven refusals above been counted,
    // the first of these would already get 429.
    EXPECT_EQ(bootstrap({{"username", {"admin"}}, {"captcha", {"wrong"}}}).code(), 400);
  }
  // The captcha is solved and the password long enough, so the limit alone refuses this sixth
  // attempt.
  EXPECT_EQ(bootstrap(solved({{"username", {"admin"}}, {"password", {"first-pass-1"}}})).code(), 429);

  const std::string other = "203.0.113.10:1";
  // Another address has its own allowance, so these calls get as far as the field checks. A name
  // of spaces counts as empty, and the password 123 below is shorter than the minimum of 6.
  EXPECT_EQ(bootstrap(solved({{"username", {"  "}}, {"password", {"first-pass-1"}}}), "POST", other)
                .message(),
            en("api.s399"));
  EXPECT_EQ(bootstrap(solved({{"username", {"admin"}}, {"password", {"123"}}}), "POST", other)
                .message(),
            "密码至少 6 位");
}

TEST_F(AccountsTest, BootstrapNeverTakesOverAnotherMember) {
  exec("DELETE FROM nb_admins");
  // Taken before the attempts, so both the refused and the linked one can be shown to leave the
  // member's password alone.
  const std::string before = memberHash("admin");
  // The name belongs to an existing member whose e-mail is different. Knowing a name is not enough
  // to claim it, so the answer is 409 and no console account is written.
  Reply refused = bootstrap(solved({{"username", {"admin"}},
                                    {"email", {"intruder@example.com"}},
                                    {"password", {"taken-over-1"}}}));
  EXPECT_EQ(refused.code(), 409);
  EXPECT_EQ(refused.message(), en("admin.bootstrap_member_exists"));
  EXPECT_EQ(memberHash("admin"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_admins"), 0);

  // The same name with the member's own e-mail, in another letter case, links the new console
  // account to that member. The password sent is for the console account.
  Reply linked = bootstrap(solved({{"username", {"admin"}},
                                   {"email", {"ADMIN@example.com"}},
                                   {"password", {"console-first-1"}}}),
                           "POST", "203.0.113.11:1");
  ASSERT_TRUE(linked.ok()) << linked.res.body;
  EXPECT_EQ(linked.body["data"]["redirect"], "/admin");
  EXPECT_EQ(memberHash("admin"), before);  // the member keeps its own password
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_admins WHERE username = 'admin' AND user_id = " +
                  std::to_string(member_id_)),
            1);
  const std::string cookie = linked.res.headers.get("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Lax"), std::string::npos);
  // The session it issued opens the console.
  const std::string sid = cookie.substr(0, cookie.find(';'));
  // The login form posts to this address, so its absence shows that the console itself was
  // rendered.
  EXPECT_EQ(page("/admin", sid).body.find("/api/v1/admin/login"), std::string::npos);
  // And the endpoint is closed now.
  EXPECT_EQ(bootstrap({}, "POST", "203.0.113.12:1").code(), 403);
}

TEST_F(AccountsTest, BootstrapLeavesAMemberWhoseNameDiffersOnlyInCaseOrAccents) {
  exec("DELETE FROM nb_admins");
  // A member with no e-mail, which a member of exactly the name would be linked by.
  exec("UPDATE nb_users SET username = 'ADMIN', email = '', gid = 2 WHERE id = " +
       std::to_string(member_id_));
  // The stored name is ADMIN: the first form differs in case, the second in case and accent. Both
  // must be refused, not linked and not given a second, near-identical member.
  for (const char* name : {"admin", "admín"}) {
    Reply refused = bootstrap(solved({{"username", {name}}, {"password", {"console-first-1"}}}),
                              "POST", std::string("203.0.113.20:") + name);
    EXPECT_EQ(refused.code(), 409) << name;
    EXPECT_EQ(refused.message(), en("admin.member_name_near")) << name;
  }
  // The member was put in group 2 above; a refused bootstrap must not have raised it to the
  // administrators' group 1.
  EXPECT_EQ(count("SELECT gid FROM nb_users WHERE id = " + std::to_string(member_id_)), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_admins"), 0);
}

TEST_F(AccountsTest, ANewConsoleAccountLeavesAMemberWhoseNameDiffersOnlyInCaseOrAccents) {
  // Differs from the requested name second in its capital and its accent. The message is the same
  // as for bootstrap, but the code is 400 here and 409 there.
  const int64_t member = addUser("Sécond");
  Reply refused = api("admin-account", {{"op", {"create"}},
                                        {"username", {"second"}},
                                        {"password", {"second-pass-1"}}});
  EXPECT_EQ(refused.code(), 400);
  EXPECT_EQ(refused.message(), en("admin.member_name_near"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE gid = 1 AND id = " +
                  std::to_string(member)),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_admins WHERE username = 'second'"), 0);
}

TEST_F(AccountsTest, BootstrapCreatesANewMemberWithALocalAddress) {
  exec("DELETE FROM nb_admins");
  // With the members gone too, the name is free and bootstrap has to create the member itself. No
  // e-mail is sent, so it is made from the name: chief becomes chief@localhost.
  exec("DELETE FROM nb_users");
  Reply made = bootstrap(solved({{"username", {"chief"}}, {"password", {"chief-pass-1"}}}));
  ASSERT_TRUE(made.ok()) << made.res.body;
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_users WHERE username = 'chief' AND gid = 1 AND "
                  "status = 1 AND email = 'chief@localhost'"),
            1);
  // must_change is 0 here, unlike an account made by another administrator, because this person
  // chose the password.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_admins WHERE username = 'chief' AND email = "
                  "'chief@localhost' AND must_change = 0"),
            1);
  EXPECT_EQ(made.res.headers.get("Set-Cookie").find("Secure"), std::string::npos);

  // Over TLS the console cookie is Secure.
  exec("DELETE FROM nb_admins");
  // The member chief from the first round still exists, so the form gives its e-mail to be linked
  // to it instead of being refused with 409.
  Reply secure = bootstrap(solved({{"username", {"chief"}}, {"email", {"chief@localhost"}},
                                   {"password", {"chief-pass-2"}}}),
                           "POST", "203.0.113.13:1", true);
  ASSERT_TRUE(secure.ok()) << secure.res.body;
  EXPECT_NE(secure.res.headers.get("Set-Cookie").find("; Secure"), std::string::npos);
}

TEST_F(AccountsTest, TheAccountsPageMasksAddresses) {
  exec("UPDATE nb_admins SET email = 'alice@example.com'");
  http::Response res = page("/admin/admins", cookieOf(admin_));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body.find("alice@example.com"), std::string::npos);
  // The page keeps the first letter and the domain: alice becomes a****.
  EXPECT_NE(res.body.find("a****@example.com"), std::string::npos);
}

}  // namespace
}  // namespace nb::console_test
