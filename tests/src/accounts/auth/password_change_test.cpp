// A member changes his own password.
#include <gtest/gtest.h>

#include "tests/src/accounts/auth/auth_fixture.h"

namespace nb::auth_test {
namespace {

// Posts the password form for a signed-in member and checks the answer, the stored hash and which
// sessions are left. SetUp creates alice first, because her id is needed to issue the session
// whose cookie and CSRF token change() sends. Each test starts with the password old-pass-11, and
// the sessions are looked up in the App's own store afterwards.
class PasswordChangeTest : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    id_ = addUser("alice", "old-pass-11");
    session_ = issue(kSessionKindUser, id_, "alice");
  }
  // An empty csrf stands for the session's real token, so a test of a bad token has to pass some
  // other non-empty text.
  Reply change(const std::string& old_password, const std::string& password,
               const std::string& confirmation, const std::string& csrf = "") {
    return post(apiPassword, "/api/v1/password",
                {{"old_password", {old_password}},
                 {"password", {password}},
                 {"password_confirm", {confirmation}},
                 {"_csrf", {csrf.empty() ? session_->CSRF : csrf}}},
                cookieFor(*session_));
  }
  int64_t id_ = 0;
  SessionPtr session_;
};

TEST_F(PasswordChangeTest, RefusalsInOrder) {
  // The first row is both mismatched and too short, and the mismatch message must win: the
  // confirmation is compared before the length is checked. The last row is valid except for the
  // current password.
  const struct {
    const char *old_password, *password, *confirmation;
    int code;
    std::string message;
  } cases[] = {
      {"old-pass-11", "new", "nex", 400, en("admin_admins.s015")},
      {"old-pass-11", "new", "new", 400, "密码至少 6 位"},
      {"old-pass-11", "old-pass-11", "old-pass-11", 400, "新密码不能与当前密码相同"},
      {"wrong-pass-1", "new-pass-22", "new-pass-22", 400, en("api.s337")},
  };
  for (const auto& c : cases) {
    Reply reply = change(c.old_password, c.password, c.confirmation);
    EXPECT_EQ(reply.code(), c.code) << c.message;
    EXPECT_EQ(reply.message(), c.message);
  }
  Reply no_token = change("old-pass-11", "new-pass-22", "new-pass-22", "wrong");
  EXPECT_EQ(no_token.code(), 403);
  EXPECT_NE(app_->Sess.Get(session_->ID), nullptr);
}

TEST_F(PasswordChangeTest, SuccessEndsEveryMemberSessionAndExpiresTheCookie) {
  // This session's cookie is not in the request, so it can only end if sessions are looked up by
  // member.
  SessionPtr other_browser = issue(kSessionKindUser, id_, "alice");
  Reply reply = change("old-pass-11", "new-pass-22", "new-pass-22");
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), en("api.s339"));
  // Max-Age=0 tells the browser to drop the cookie at once.
  EXPECT_NE(reply.cookie("nb_user_sid").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(app_->Sess.Get(session_->ID), nullptr);
  EXPECT_EQ(app_->Sess.Get(other_browser->ID), nullptr);
  EXPECT_TRUE(crypto::bcryptVerify(AsString(one("SELECT password FROM nb_users")), "new-pass-22"));
}

TEST_F(PasswordChangeTest, AccountWithoutPasswordCannotChangeIt) {
  // With no stored hash even an empty current password must not match, and the answer is the same
  // as for a wrong one.
  exec("UPDATE nb_users SET password = ''");
  EXPECT_EQ(change("", "new-pass-22", "new-pass-22").message(), en("api.s337"));
}

TEST_F(PasswordChangeTest, SignedOutRequestIsAnswered401) {
  // No cookie is sent. The form is incomplete too, so the missing session has to be noticed before
  // the fields are checked.
  http::Request req = request("POST", "/api/v1/password", {{"password", {"new-pass-22"}}});
  http::Response res;
  apiPassword(*app_, req, res);
  EXPECT_EQ(Value::parse(res.body)["error_code"], 401);
}

}  // namespace
}  // namespace nb::auth_test
