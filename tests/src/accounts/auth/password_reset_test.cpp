// Password reset: request, link file and confirmation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/crypto/hash.h"
#include "tests/src/accounts/auth/auth_fixture.h"

namespace nb::auth_test {
namespace {

// Follows a reset from the request, through the link file under cache/mail_log, to the
// confirmation that stores the new password. The token is never taken from a reply: requestReset()
// makes the handler write the file, tokenInFile() cuts the token out of it, and confirm() posts it
// back with a solved captcha. Paths are relative to the fixture's working directory. Expiry is
// tested by moving clock_, and the outcome is checked against the hash in nb_users.
constexpr const char* kLinkPrefix = "重置链接（1 小时有效）：/reset?token=";

class PasswordResetTest : public AuthTest {
 protected:
  Reply requestReset(const std::string& name) {
    return postSolved(apiReset, "/api/v1/reset", {{"username", {name}}});
  }
  Reply confirm(const std::string& token, const std::string& password) {
    return postSolved(apiResetConfirm, "/api/v1/reset/confirm",
                      {{"token", {token}}, {"password", {password}}});
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The token of the member's current link file.
  static std::string tokenInFile(const std::string& name) {
    const std::string content = readFile("cache/mail_log/reset-" + name + ".txt");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(content.rfind(kLinkPrefix, 0), 0u) << content;
    // Everything after the prefix counts as the token, so a trailing newline in the file would
    // show up as a wrong length. A file holding no more than the prefix gives "".
    return content.size() > strlen(kLinkPrefix) ? content.substr(strlen(kLinkPrefix)) : "";
  }
  bool passwordIs(int64_t id, const std::string& password) {
    return crypto::bcryptVerify(
        AsString(one("SELECT password FROM nb_users WHERE id = " + std::to_string(id))), password);
  }
};

TEST_F(PasswordResetTest, KnownAndUnknownNamesGetTheSameAnswer) {
  addUser("alice", "old-pass-11");
  Reply known = requestReset("alice");
  Reply unknown = requestReset("nobody");
  // The whole bodies are compared, so that no field of the answer tells whether the name exists.
  EXPECT_EQ(known.body, unknown.body);
  EXPECT_TRUE(known.ok());
  EXPECT_EQ(known.message(), en("api.t167"));

  const std::string token = tokenInFile("alice");
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(known.body.dump().find(token), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat("cache/mail_log/reset-alice.txt", &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone, as the
  // file holds a usable token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The table keeps only the SHA-256 of the token, so a row in it cannot be turned back into a
  // link.
  EXPECT_EQ(AsString(one("SELECT token_hash FROM nb_password_resets")), crypto::sha256Hex(token));
  EXPECT_EQ(AsInt64(one("SELECT expires_at FROM nb_password_resets")), clock_ + 3600);
}

TEST_F(PasswordResetTest, ConfirmationChangesThePasswordOnceAndEndsMemberSessions) {
  const int64_t id = addUser("alice", "old-pass-11");
  SessionPtr member = issue(kSessionKindUser, id, "alice");
  // An admin session with the same name but another kind and id: the reset must end the member's
  // sessions without touching this one.
  SessionPtr console = issue(kSessionKindAdmin, 9, "alice");
  requestReset("alice");
  const std::string token = tokenInFile("alice");

  // Blanks around a pasted token must be ignored.
  Reply done = confirm("  " + token + " ", "new-pass-22");
  ASSERT_TRUE(done.ok()) << done.body;
  EXPECT_EQ(done.message(), en("api.s339"));
  EXPECT_EQ(done.cookie("nb_user_sid"), "");  // not signed in
  EXPECT_TRUE(passwordIs(id, "new-pass-22"));
  EXPECT_EQ(app_->Sess.Get(member->ID), nullptr);
  EXPECT_NE(app_->Sess.Get(console->ID), nullptr);
  EXPECT_FALSE(std::filesystem::exists("cache/mail_log/reset-alice.txt"));

  Reply again = confirm(token, "third-pass-33");
  EXPECT_EQ(again.code(), 400);
  EXPECT_EQ(again.message(), en("api.t166"));
  EXPECT_TRUE(passwordIs(id, "new-pass-22"));
}

TEST_F(PasswordResetTest, TokenLivesForJustUnderAnHour) {
  const int64_t id = addUser("alice", "old-pass-11");
  requestReset("alice");
  const std::string first = tokenInFile("alice");
  requestReset("alice");
  const std::string second = tokenInFile("alice");
  ASSERT_NE(first, second);

  // Both tokens were issued at the same clock_ value and expire 3600 seconds later. At 3599 the
  // first still works; one second more reaches the expiry time exactly, and the second is refused.
  // A token is therefore valid only while the clock is below expires_at.
  clock_ += 3599;
  EXPECT_TRUE(confirm(first, "new-pass-22").ok());
  // The file holds the newer link, which stays usable; it goes once that one is used.
  EXPECT_TRUE(std::filesystem::exists("cache/mail_log/reset-alice.txt"));
  clock_ += 1;
  EXPECT_EQ(confirm(second, "new-pass-33").message(), en("api.t166"));
  EXPECT_TRUE(passwordIs(id, "new-pass-22"));
}

TEST_F(PasswordResetTest, InputChecksComeBeforeTheTokenLookup) {
  addUser("alice", "old-pass-11");
  requestReset("alice");
  const std::string token = tokenInFile("alice");
  EXPECT_EQ(confirm("  ", "new-pass-22").message(), en("api.t114"));
  // Five characters with an unknown token: the length message must win, which shows that the
  // password is checked before the token is looked up.
  EXPECT_EQ(confirm("unknown", "12345").message(), "密码至少 6 位");
  EXPECT_EQ(confirm("unknown", "new-pass-22").message(), en("api.t166"));

  // Token, password and captcha are all good, so the GET method is the only ground for refusal.
  // The confirmation at the end shows that the refused request did not use up the token.
  http::Values form{{"token", {token}}, {"password", {"new-pass-22"}}};
  solveCaptcha(form);
  http::Request get = request("GET", "/api/v1/reset/confirm", {});
  get.raw_query = http::encodeValues(form);
  EXPECT_EQ(call(apiResetConfirm, get).code(), 405);
  EXPECT_TRUE(confirm(token, "new-pass-22").ok());
}

TEST_F(PasswordResetTest, TwoSimultaneousConfirmationsHaveOneWinner) {
  const int64_t id = addUser("alice", "old-pass-11");
  requestReset("alice");
  const std::string token = tokenInFile("alice");
  http::Values forms[2] = {{{"token", {token}}, {"password", {"first-pass-1"}}},
                           {{"token", {token}}, {"password", {"second-pass-2"}}}};
  std::string bodies[2];
  // Each form gets its own captcha before the threads start, so neither request can fail for lack
  // of one.
  for (auto& f : forms) solveCaptcha(f);
  std::thread racers[2];
  for (int i = 0; i < 2; ++i) {
    // i is captured by value because the loop goes on changing it. The arrays are captured by
    // reference and outlive the threads, which are joined below; each thread writes only its own
    // element.
    racers[i] = std::thread([&, i] {
      http::Request req = request("POST", "/api/v1/reset/confirm", forms[i]);
      http::Response res;
      apiResetConfirm(*app_, req, res);
      bodies[i] = res.body;
    });
  }
  for (auto& t : racers) t.join();
  const bool first_won = Value::parse(bodies[0])["success"].get<bool>();
  const bool second_won = Value::parse(bodies[1])["success"].get<bool>();
  // Exactly one may succeed. Two winners would mean that the token was checked and used up in
  // separate steps.
  ASSERT_NE(first_won, second_won) << bodies[0] << bodies[1];
  EXPECT_TRUE(passwordIs(id, first_won ? "first-pass-1" : "second-pass-2"));
}

TEST_F(PasswordResetTest, TokenStaysUsableWhenThePasswordCannotBeStored) {
  addUser("alice", "old-pass-11");
  requestReset("alice");
  const std::string token = tokenInFile("alice");
  // With the table renamed, storing the password must fail. The token may not be spent by that
  // failure, or the member would be left with neither a new password nor a link.
  exec("RENAME TABLE nb_users TO nb_users_away");
  Reply failed = confirm(token, "new-pass-22");
  EXPECT_EQ(failed.code(), 500);
  EXPECT_EQ(failed.message(), en("reset.update_failed"));
  exec("RENAME TABLE nb_users_away TO nb_users");
  EXPECT_TRUE(confirm(token, "new-pass-22").ok());
}

TEST_F(PasswordResetTest, LinkFileNameStaysInsideTheFolder) {
  addUser("../../escape", "old-pass-11");
  requestReset("../../escape");
  EXPECT_FALSE(std::filesystem::exists("../escape.txt"));
  // Each of the six characters in "../../" becomes an underscore, so the name adds no folder to
  // the path.
  EXPECT_TRUE(std::filesystem::exists("cache/mail_log/reset-______escape.txt"));
}

TEST_F(PasswordResetTest, FifthRequestIsTheLastInAnHour) {
  // The name does not exist, yet these requests count towards the limit like others.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(requestReset("nobody").ok());
  Reply refused = requestReset("nobody");
  EXPECT_EQ(refused.code(), 429);
  EXPECT_EQ(refused.message(), en("api.t165"));
}

}  // namespace
}  // namespace nb::auth_test
