// The provider's token and userinfo answers: what is accepted, what is refused, and how the
// calls behave against a real (fake) provider on loopback: errors, slow answers, huge answers.
#include "accounts/oauth/provider.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fake_identity_provider.h"

namespace nb {
namespace {

using testing::FakeIdentityProvider;

// Checks the provider client at two levels. The parsers are first fed literal bodies, with no
// network, and their exact error messages are compared. The exchange and userinfo calls then run
// over HTTP against the fake provider, which each test primes with an answer or a delay before
// calling. A primed answer stays in force until it is replaced, so the order of the setters within
// a test matters.
TEST(OAuthProviderAnswers, TokenAnswers) {
  struct Case {
    std::string body;
    std::string error;  // "" when accepted
  } cases[] = {
      {R"({"access_token":"tok","token_type":"Bearer","expires_in":60,"extra":[1]})", ""},
      {R"({"access_token":"tok"})", ""},
      {R"({"access_token":"  "})", "missing access_token"},
      {R"({"token_type":"Bearer"})", "missing access_token"},
      {R"({"access_token":42})", "access_token is not a string"},
      {R"({"access_token":"tok","expires_in":"60"})", "expires_in is not an integer"},
      {R"({"access_token":"tok","token_type":{}})", "token_type is not a string"},
      {"{\"access_token\":\"tok\\r\\nX-Evil: 1\"}", "access_token holds control characters"},
      {R"(["access_token"])", "answer is not a JSON object"},
      {R"({"access_token":"tok")", "answer is not valid JSON"},
      {"", "answer is not valid JSON"},
      {"{\"access_token\":\"\xff\"}", "answer is not valid JSON"},
  };
  for (const Case& c : cases) {
    Result<oauthTokenResponse> token = parseTokenAnswer(c.body);
    // An accepted answer maps to the empty string, so one comparison covers both outcomes and
    // error() is read only on a refusal.
    EXPECT_EQ(token ? "" : token.error().message(), c.error) << c.body;
  }
  EXPECT_EQ(parseTokenAnswer(R"({"access_token":"tok","expires_in":60})")->ExpiresIn, 60);
}

TEST(OAuthProviderAnswers, UserinfoClaims) {
  auto full = parseUserinfoAnswer(
      R"({"sub":" s-1 ","username":"alt","preferred_username":" pref ","email":"a@x.com",
          "email_verified":true,"name":"Full Name"})");
  ASSERT_TRUE(full) << full.error().message();
  // Only the subject keeps its blanks, because it identifies the account; " pref " in the same
  // answer is trimmed.
  EXPECT_EQ(full->Sub, " s-1 ");  // opaque: kept as sent
  EXPECT_EQ(full->PreferredUsername, "pref");
  EXPECT_EQ(full->Email, "a@x.com");
  EXPECT_TRUE(full->EmailVerified);
  EXPECT_EQ(full->NicknameHint, "Full Name");

  // Every claim here takes its second choice: the number 42 becomes the text "42", an empty
  // preferred_username gives way to username, and nickname wins over name. An e-mail of the wrong
  // type is dropped without refusing the whole answer.
  auto fallbacks = parseUserinfoAnswer(
      R"({"sub":42,"preferred_username":"","username":"alt","nickname":"nick","name":"n",
          "email_verified":"false","email":["a@x.com"]})");
  ASSERT_TRUE(fallbacks);
  EXPECT_EQ(fallbacks->Sub, "42");
  EXPECT_EQ(fallbacks->PreferredUsername, "alt");
  EXPECT_EQ(fallbacks->NicknameHint, "nick");
  EXPECT_EQ(fallbacks->Email, "");  // not a scalar: no e-mail
  EXPECT_FALSE(fallbacks->EmailVerified);
  // The text "true" counts as verified but the number 1 does not, so an unusual encoding leaves
  // the address unverified.
  EXPECT_TRUE(parseUserinfoAnswer(R"({"sub":"x","email_verified":"true"})")->EmailVerified);
  EXPECT_FALSE(parseUserinfoAnswer(R"({"sub":"x","email_verified":1})")->EmailVerified);

  // Without a usable subject there is nothing to bind an account to, so these are errors and not
  // fallbacks. A subject of blanks counts as missing, although blanks around a real one are kept.
  struct Refused {
    std::string body;
    std::string error;
  } refused[] = {
      {R"({"name":"no subject"})", "missing sub"},
      {R"({"sub":"   "})", "missing sub"},
      {R"({"sub":null})", "missing sub"},
      {R"({"sub":{"id":1}})", "claim sub is not a scalar"},
      {R"({"sub":")" + std::string(192, 's') + "\"}", "sub too long"},
      {"[]", "answer is not a JSON object"},
      {"not json", "answer is not valid JSON"},
  };
  for (const Refused& c : refused) {
    auto claims = parseUserinfoAnswer(c.body);
    EXPECT_EQ(claims ? "" : claims.error().message(), c.error) << c.body;
  }
}

class OAuthProviderCalls : public ::testing::Test {
 protected:
  // The timeout is set through a free function and would outlive the fixture, so the 200 ms of the
  // slow test must not reach the next one.
  void TearDown() override { setOAuthCallTimeoutForTesting(std::chrono::milliseconds(0)); }
  FakeIdentityProvider idp_;
  // Must stay declared after idp_: members are initialised in declaration order, and this
  // initialiser calls idp_.
  OAuth2Config cfg_ = idp_.config("http://127.0.0.1:1/oauth/callback");
};

TEST_F(OAuthProviderCalls, ExchangeSendsTheSecretAndVerifierOnlyInTheBody) {
  idp_.setTokenAnswer(FakeIdentityProvider::CannedAnswer{200, R"({"access_token":"abc"})"});
  auto token = oauthExchangeCode(cfg_, "the-code", "the-verifier");
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->AccessToken, "abc");
  // Compared whole, so a query string on the recorded target would fail here.
  EXPECT_EQ(idp_.lastTokenTarget(), "/token");
  http::Values form = idp_.lastTokenForm();
  // Each field is compared with a one-element list, so a parameter sent twice fails as well as a
  // wrong one.
  EXPECT_EQ(form["grant_type"], std::vector<std::string>{"authorization_code"});
  EXPECT_EQ(form["code"], std::vector<std::string>{"the-code"});
  EXPECT_EQ(form["client_secret"], std::vector<std::string>{FakeIdentityProvider::kClientSecret});
  EXPECT_EQ(form["code_verifier"], std::vector<std::string>{"the-verifier"});
}

TEST_F(OAuthProviderCalls, ProviderErrorsBecomeErrors) {
  idp_.setTokenAnswer(FakeIdentityProvider::CannedAnswer{400, " {\"error\":\"invalid_grant\"} "});
  auto refused = oauthExchangeCode(cfg_, "c", "v");
  ASSERT_FALSE(refused);
  // The status and the provider's body both reach the message, with the blanks around the body
  // trimmed.
  EXPECT_EQ(refused.error().message(), R"(token status 400: {"error":"invalid_grant"})");

  // With status 200 the body goes on to the parser, whose message comes back without a status
  // prefix.
  idp_.setTokenAnswer(FakeIdentityProvider::CannedAnswer{200, R"({"token_type":"Bearer"})"});
  EXPECT_EQ(oauthExchangeCode(cfg_, "c", "v").error().message(), "missing access_token");

  // The default answer checks the client: a wrong secret is refused by the provider.
  idp_.setTokenAnswer(std::nullopt);
  OAuth2Config wrong = cfg_;
  wrong.ClientSecret = "not-the-secret";
  EXPECT_EQ(oauthExchangeCode(wrong, "c", "v").error().message(),
            R"(token status 401: {"error":"invalid_client"})");

  idp_.setUserinfoAnswer(FakeIdentityProvider::CannedAnswer{500, "boom"});
  EXPECT_EQ(oauthFetchUserinfo(cfg_, "tok").error().message(), "userinfo status 500: boom");
  idp_.setUserinfoAnswer(FakeIdentityProvider::CannedAnswer{200, R"({"sub":42})"});
  EXPECT_EQ(oauthFetchUserinfo(cfg_, "tok")->Sub, "42");

  // An unreachable port and a scheme other than HTTP must both end in an error; the wording is
  // left open.
  OAuth2Config nowhere = cfg_;
  nowhere.TokenURL = "http://127.0.0.1:1/token";
  EXPECT_FALSE(oauthExchangeCode(nowhere, "c", "v"));
  nowhere.TokenURL = "file:///etc/passwd";
  EXPECT_FALSE(oauthExchangeCode(nowhere, "c", "v"));
}

TEST_F(OAuthProviderCalls, SlowAndOversizedAnswersAreGivenUp) {
  // The 200 ms limit is far below the 5 s delay, so the call can only finish by giving up.
  setOAuthCallTimeoutForTesting(std::chrono::milliseconds(200));
  idp_.setDelay(std::chrono::seconds(5));
  auto slow = oauthFetchUserinfo(cfg_, "tok");
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().message().find("timed out"), std::string::npos) << slow.error().message();
  // Without this reset the next call would time out before its size could matter.
  idp_.setDelay(std::chrono::milliseconds(0));

  // Just over 1 MiB of valid JSON: never read in full, so never accepted.
  std::string huge = R"({"sub":"x","pad":")" + std::string(kOAuthMaxAnswerBytes, 'p') + "\"}";
  // The JSON around the padding adds 20 bytes, so the body is 1048596 bytes against a limit of
  // 1048576. It is otherwise a valid answer, which leaves size as the only ground for refusal.
  idp_.setUserinfoAnswer(FakeIdentityProvider::CannedAnswer{200, huge});
  auto oversized = oauthFetchUserinfo(cfg_, "tok");
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().message(), "answer larger than 1048576 bytes");
}

}  // namespace
}  // namespace nb
