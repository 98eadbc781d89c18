// Registration and the availability check.
#include <gtest/gtest.h>

#include "core/db/settings.h"
#include "tests/src/accounts/auth/auth_fixture.h"

namespace nb::auth_test {
namespace {

// Posts registration forms and availability checks and compares the replies with the exact texts a
// visitor reads, then looks in the database for what was or was not stored. form() builds a valid
// submission, and a test spoils one part of it, so a refusal can be put down to that part.
// registerWith() adds a freshly solved captcha to each attempt. SetUp must open registration
// first, and repeated attempts run into an hourly limit, which the longer table avoids by moving
// clock_.
constexpr const char* kRegister = "/api/v1/register";
const std::string kTooLong =
    "This user name is too long: user names have at most 24 bytes, about 8 letters of Hindi or "
    "Tamil or 8 Chinese characters.";
// Only the start of the sentence; the rows below append the name of the offending character.
const std::string kHolds =
    "A user name may hold only letters, digits and underscores; this one holds ";

class RegistrationTest : public AuthTest {
 protected:
  void SetUp() override {
    AuthTest::SetUp();
    ASSERT_FALSE(UpsertSetting("register_open", "1"));
  }
  // password_confirm repeats the password given here, so a mismatch has to be made by changing the
  // field afterwards.
  static http::Values form(const std::string& name = "newbie", const std::string& email = "n@ex.io",
                           const std::string& password = "good-pass-1") {
    return {{"username", {name}},
            {"email", {email}},
            {"password", {password}},
            {"password_confirm", {password}},
            {"conduct", {"1"}}};
  }
  Reply registerWith(http::Values f) { return postSolved(apiRegister, kRegister, std::move(f)); }
  Reply check(const std::string& field, const std::string& value) {
    return post(apiRegisterCheck, "/api/v1/register/check",
                {{"field", {field}}, {"value", {value}}});
  }
};

TEST_F(RegistrationTest, CreatesTheMemberSubscribesAndSignsIn) {
  // The only board in the table, which is why exactly one subscription is expected at the end.
  exec("INSERT INTO nb_boards (name, slug) VALUES ('Lounge', 'lounge')");
  addUser("other", "other-pass-1");
  // The display name is taken while the user name is still free. The new member must keep the user
  // name newbie and be shown as newbie-2.
  exec("UPDATE nb_users SET display_name = 'newbie' WHERE username = 'other'");
  // Blanks are trimmed from both fields, and the address is also stored in lower case.
  Reply reply = registerWith(form(" newbie ", " New@Ex.IO "));
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), "注册成功");
  EXPECT_EQ(reply.data()["display_name"], "newbie-2");
  EXPECT_EQ(reply.data()["avatar"], "/static/img/avatar-default.svg");
  EXPECT_NE(reply.cookie("nb_user_sid"), "");

  const std::string id = std::to_string(reply.data()["id"].get<int64_t>());
  auto rows = db_.Query(
      "SELECT username, email, password, profile_slug, status, conduct_ok, reg_ip, "
      "created_at FROM nb_users WHERE id = " +
      id);
  ASSERT_TRUE(rows.ok() && rows->size() == 1);
  const Row& row = rows->front();
  EXPECT_EQ(AsString(row["username"]), "newbie");
  EXPECT_EQ(AsString(row["email"]), "new@ex.io");
  EXPECT_TRUE(crypto::bcryptVerify(AsString(row["password"]), "good-pass-1"));
  EXPECT_EQ(AsString(row["profile_slug"]).rfind("u_", 0), 0u);
  EXPECT_EQ(AsInt64(row["status"]), 1);
  EXPECT_EQ(AsString(row["reg_ip"]), "198.51.100.7");
  EXPECT_EQ(AsInt64(row["created_at"]), clock_);
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_subscriptions WHERE user_id = " + id)), 1);
}

TEST_F(RegistrationTest, RefusalsInOrder) {
  addUser("taken", "other-pass-1", 2, 1, 0, "", "used@ex.io");
  http::Values no_conduct = form();
  no_conduct["conduct"] = {"0"};
  http::Values mismatch = form();
  // Differs only by a trailing blank: passwords are compared as typed, without trimming.
  mismatch["password_confirm"] = {"good-pass-1 "};
  const struct {
    http::Values form;
    std::string message;
  } cases[] = {
      {no_conduct, en("api.t157")},
      {form("ab"), en("api.t072")},
      {form(std::string(25, 'a')), kTooLong},
      {form("a-b-c"), kHolds + "\u201C-\u201D (U+002D)."},
      // Blank characters are named in words: they would not show between quotes.
      {form("a b c"), kHolds + "a space."},
      {form("a\u3000bc"), kHolds + "a full-width space (U+3000)."},
      {form("a\u2002bc"), kHolds + "a blank character (U+2002)."},
      {mismatch, en("register.pass_mismatch_submit")},
      {form("newbie", "n@ex.io", "short"), "密码至少 6 位"},
      {form("newbie", "Ann <n@ex.io>"), en("api.t089")},
      {form("newbie", "n@localhost"), en("api.t089")},
      {form("newbie", ""), en("api.t089")},
      {form("TAKEN"), en("api.t090")},
      {form("newbie", "USED@EX.IO"), en("api.s455")},
  };
  for (const auto& c : cases) {
    clock_ += 3600;  // keeps the rate limit out of the way
    Reply reply = registerWith(c.form);
    EXPECT_EQ(reply.code(), 400) << c.message;
    EXPECT_EQ(reply.message(), c.message);
  }
  // Only the member added at the top may exist; a refusal must not leave a row behind.
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_users")), 1);
}

TEST_F(RegistrationTest, EightCJKCharactersAndADotOnlyInTheLocalPartAreAccepted) {
  // Eight characters of three bytes each make exactly 24, the longest name allowed. The address
  // has its only dot before the @, which is enough.
  EXPECT_TRUE(registerWith(form("一二三四五六七八", "first.last@localhost")).ok());
}

TEST_F(RegistrationTest, SixthAttemptInAnHourIsRefusedBeforeTheCaptcha) {
  // Attempts refused for a short name count as well, so these five use up the hour and the valid
  // form after them is turned away.
  for (int i = 0; i < 5; ++i) registerWith(form("ab"));
  // The captcha is stored by hand and sent with post(), as registerWith() would solve another.
  // Finding it still in the store at the end proves that the limit is checked before the captcha
  // is used up.
  captchaStore().put("kept", "WXYZ");
  http::Values f = form();
  f["captcha_key"] = {"kept"};
  f["captcha"] = {"WXYZ"};
  Reply reply = post(apiRegister, kRegister, f);
  EXPECT_EQ(reply.code(), 429);
  EXPECT_EQ(reply.message(), en("api.t156"));
  EXPECT_TRUE(captchaStore().take("kept").has_value());
}

TEST_F(RegistrationTest, ClosedRegistrationAndSingleSignOnOnly) {
  enableSingleSignOn();
  EXPECT_EQ(registerWith(form()).message(), en("api.t153"));
  EXPECT_EQ(check("username", "newbie").message(), en("api.t153"));
  // Now both grounds apply, and the closed setting must be reported ahead of single sign-on.
  ASSERT_FALSE(UpsertSetting("register_open", "0"));
  EXPECT_EQ(registerWith(form()).message(), en("api.t152"));
  EXPECT_EQ(check("username", "newbie").code(), 403);
}

TEST_F(RegistrationTest, PasswordInTheQueryIsNotAccepted) {
  http::Values captcha;
  solveCaptcha(captcha);
  http::Request get = request("GET", kRegister, {});
  // A complete registration with a good captcha, so that only the method can be the reason for the
  // 405.
  get.raw_query = http::encodeValues(form()) + "&" + http::encodeValues(captcha);
  EXPECT_EQ(call(apiRegister, get).code(), 405);
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_users")), 0);
}

TEST_F(RegistrationTest, AvailabilityCheck) {
  addUser("taken", "other-pass-1", 2, 1, 0, "", "used@ex.io");
  // A name or address that cannot be had is still a successful reply, with available set to false
  // and the reason as message. The row with " USERNAME " shows that the field name is trimmed and
  // matched without regard to case.
  const struct {
    std::string field, value;
    bool available;
    std::string message;
  } cases[] = {
      {"username", "ab", false, en("api.t216")},
      {"username", "taken", false, en("api.t217")},
      {"username", "सुब्रमण्यम", false, kTooLong},
      {"username", "\u0639\u0644\u06CC\u200C\u0631\u0636\u0627", false,
       kHolds + "a zero-width non-joiner (U+200C), an invisible character that keeps letters "
                "apart. Readers cannot see it, so please remove it."},
      {"username", "\u0DC1\u0DCA\u200D\u0DBB\u0DD3", false,
       kHolds + "a zero-width joiner (U+200D), an invisible character that joins letters. "
                "Readers cannot see it, so please remove it."},
      {"username", "राहुल", true, en("api.t218")},
      {" USERNAME ", "fresh", true, en("api.t218")},
      {"email", "nodot@x", false, en("api.t219")},
      {"email", "used@ex.io", false, en("api.t220")},
      {"email", "free@ex.io", true, en("api.t221")},
  };
  for (const auto& c : cases) {
    Reply reply = check(c.field, c.value);
    ASSERT_TRUE(reply.ok()) << c.value;
    EXPECT_EQ(reply.data()["available"], c.available) << c.value;
    EXPECT_EQ(reply.message(), c.message) << c.value;
  }
  // A field the check does not know is an error, not an unavailable value.
  Reply unknown = check("phone", "123");
  EXPECT_EQ(unknown.code(), 400);
  EXPECT_EQ(unknown.message(), en("api.t155"));
}

}  // namespace
}  // namespace nb::auth_test
