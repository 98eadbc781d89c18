// The browser's side of single sign-on, run by hand against a fake provider: the start's
// cookies and provider address, the callback's state checks, and where each flow ends.
#include <gtest/gtest.h>

#include <string>

#include "core/web/client_ip.h"
#include "tests/src/accounts/oauth/oauth_fixture.h"

namespace nb::oauth_test {
namespace {

// Returns the whole Set-Cookie header, attributes included, which a look into the jar would not
// show. The "=" in the prefix stops a name from matching a longer one that starts the same way.
std::string cookieLine(const http::Response& res, const std::string& name) {
  for (const std::string& line : res.headers.getAll("Set-Cookie")) {
    if (line.rfind(name + "=", 0) == 0) return line;
  }
  return "";
}

class OAuthFlowTest : public OAuthTest {};

TEST_F(OAuthFlowTest, StartWritesTheFlowCookiesAndTheProviderAddress) {
  // The configured address already has a query. prompt is not a parameter the flow sets, so it
  // must survive; scope and state collide with the flow's own and must give way.
  cfg_->OAuth2->AuthorizeURL = idp_.url("/authorize?prompt=login&scope=old&state=x");
  CookieJar jar;
  http::Response res = get(handleOAuthStart, "/oauth/start", "next=%2Fpost%2F1", jar);
  ASSERT_EQ(res.status, 302);
  const std::string state = jar.get("oauth_csrf");
  EXPECT_EQ(state.size(), 32u);
  // Max-Age=600 is the flow's lifetime in seconds. The stale case further down moves the clock by
  // 601 to land just past it.
  EXPECT_EQ(cookieLine(res, "oauth_csrf"),
            "oauth_csrf=" + state + "; Path=/; Max-Age=600; HttpOnly; SameSite=Lax");
  EXPECT_EQ(jar.get("oauth_intent"), "login");
  EXPECT_EQ(jar.get("oauth_next"), "/post/1");

  // Our parameters replace same-named ones; the provider's own stay; keys come out sorted.
  auto url = detail::ParsedUrl::parse(location(res));
  ASSERT_TRUE(url);
  const std::string query = url->query();
  // The challenge differs from run to run, so the query is checked in two pieces around it: this
  // prefix, then the fixed tail that ends in the state.
  EXPECT_EQ(query.rfind("client_id=nimbora-test-client&code_challenge=", 0), 0u) << query;
  EXPECT_NE(query.find("&code_challenge_method=S256&prompt=login&redirect_uri=http%3A%2F%2F127.0."
                       "0.1%3A8383%2Foauth%2Fcallback&response_type=code&scope=openid+profile+"
                       "email&state=" + state),
            std::string::npos)
      << query;
  // This address passes through the browser, so the client secret must not appear in it.
  EXPECT_EQ(query.find("secret"), std::string::npos);
  EXPECT_EQ(query.find("scope=old"), std::string::npos);

  // Two starts never share a state or a PKCE challenge.
  CookieJar other;
  http::Response again = get(handleOAuthStart, "/oauth/start", "", other);
  EXPECT_NE(other.get("oauth_csrf"), state);
  EXPECT_NE(detail::parseQuery(detail::ParsedUrl::parse(location(again))->query())["code_challenge"],
            detail::parseQuery(query)["code_challenge"]);
}

TEST_F(OAuthFlowTest, StartRefusalsAndReturnAddresses) {
  CookieJar jar;
  // An older return address is planted first, so the loop shows that a refused one also deletes
  // what the jar held instead of leaving it in force.
  jar.set("oauth_next", "/old");
  for (const char* next : {"https%3A%2F%2Fevil.example%2F", "%2F%2Fevil.example", "%2F%5Cevil"}) {
    http::Response res = get(handleOAuthStart, "/oauth/start", std::string("next=") + next, jar);
    EXPECT_EQ(cookieLine(res, "oauth_next"), "oauth_next=; Path=/; Max-Age=0") << next;
    EXPECT_EQ(jar.get("oauth_next"), "");
  }
  // A forwarded scheme counts only from a trusted proxy, as for every other cookie.
  http::Response untrusted = get(handleOAuthStart, "/oauth/start", "redirect=%2Fb", jar,
                                 {{"X-Forwarded-Proto", "HTTPS"}});
  EXPECT_EQ(cookieLine(untrusted, "oauth_csrf").find("; Secure"), std::string::npos);
  // The request below repeats the one above; the proxy list is what changed, so it alone explains
  // the Secure attribute. The list is emptied again straight after, before later requests run.
  ASSERT_FALSE(SetTrustedProxies({"198.51.100.7"}));
  http::Response secure = get(handleOAuthStart, "/oauth/start", "redirect=%2Fb", jar,
                              {{"X-Forwarded-Proto", "HTTPS"}});
  ASSERT_FALSE(SetTrustedProxies({}));
  EXPECT_NE(cookieLine(secure, "oauth_csrf").find("; Secure"), std::string::npos);
  EXPECT_EQ(jar.get("oauth_next"), "/b");

  // The value decodes to " LINK " and still counts as link. Nobody is signed in, so the visitor
  // goes to the login page, with the start address in next so that the link can resume afterwards.
  http::Response link = get(handleOAuthStart, "/oauth/start", "intent=%20LINK%20", jar);
  EXPECT_EQ(location(link), "/login?err=oauth_login_required&next=%2Foauth%2Fstart%3Fintent%3Dlink");

  const int64_t uid = addUser("linker", "pass-word-1");
  // Without a next parameter the link flow takes its return path from the Referer, minus scheme
  // and host. /admin/settings is kept, while /user is replaced by /user/password.
  signIn(jar, kSessionKindUser, uid, "linker");
  get(handleOAuthStart, "/oauth/start", "intent=link", jar, {{"Referer", "http://x/admin/settings"}});
  EXPECT_EQ(jar.get("oauth_intent"), "link");
  EXPECT_EQ(jar.get("oauth_next"), "/admin/settings");
  get(handleOAuthStart, "/oauth/start", "intent=link", jar, {{"Referer", "http://x/user"}});
  EXPECT_EQ(jar.get("oauth_next"), "/user/password");

  http::Request post = request("POST", "/oauth/callback", {});
  http::Response refused;
  handleOAuthCallback(*app_, post, refused);
  EXPECT_EQ(refused.status, 405);
  EXPECT_EQ(refused.body, "method");

  cfg_->OAuth2->AuthorizeURL = "not a url";
  EXPECT_EQ(location(get(handleOAuthStart, "/oauth/start", "", jar)), "/login?err=oauth_failed");
  // The callback's state matches no cookie, yet the answer is oauth_failed and not oauth_state:
  // the configuration is checked before the state.
  cfg_->OAuth2->UserinfoURL = " ";
  EXPECT_EQ(location(get(handleOAuthStart, "/oauth/start", "", jar)), "/login?err=oauth_failed");
  EXPECT_EQ(location(callback("code=a&state=b", jar)), "/login?err=oauth_failed");
}

// Each case runs a fresh flow up to the provider's answer, spoils one thing, and calls back.
TEST_F(OAuthFlowTest, CallbackRefusesAMissingWrongReplayedOrStaleState) {
  struct Case {
    const char* name;
    // A plain function pointer takes lambdas without captures, so whatever a case may spoil, the
    // fixture's clock included, is passed in by reference.
    void (*spoil)(std::string& query, CookieJar& jar, int64_t& clock);
    std::string expected;
  } cases[] = {
      {"no state", [](std::string& q, CookieJar&, int64_t&) { q = q.substr(0, q.find("&state")); },
       "/login?err=oauth_state"},
      {"no code", [](std::string& q, CookieJar&, int64_t&) { q = q.substr(q.find("state")); },
       "/login?err=oauth_state"},
      {"no cookie", [](std::string&, CookieJar& j, int64_t&) { j.erase("oauth_csrf"); },
       "/login?err=oauth_state"},
      {"other cookie", [](std::string&, CookieJar& j, int64_t&) { j.set("oauth_csrf", "forged"); },
       "/login?err=oauth_state"},
      {"state the server never issued",
       [](std::string& q, CookieJar& j, int64_t&) {
         // Query and cookie carry the same forged value of the normal length, so comparing them
         // finds nothing wrong. The refusal has to come from the server's own record of issued
         // states.
         const std::string forged(32, 'A');
         q = q.substr(0, q.find("state=")) + "state=" + forged;
         j.set("oauth_csrf", forged);
       },
       "/login?err=oauth_state"},
      {"stale", [](std::string&, CookieJar&, int64_t& clock) { clock += 601; },
       "/login?err=oauth_state"},
      {"denied", [](std::string& q, CookieJar&, int64_t&) { q += "&error=access_denied"; },
       "/login?err=oauth_denied"},
      {"provider error", [](std::string& q, CookieJar&, int64_t&) { q += "&error=server_error"; },
       "/login?err=oauth_failed"},
      {"fine", [](std::string&, CookieJar&, int64_t&) {}, "/"},
  };
  // The clock is not put back after the stale case. Later cases still pass because authorize
  // starts their flows at the new time.
  for (const Case& c : cases) {
    CookieJar jar;
    std::string query = authorize(jar);
    ASSERT_FALSE(query.empty()) << c.name;
    c.spoil(query, jar, clock_);
    http::Response res = callback(query, jar);
    EXPECT_EQ(location(res), c.expected) << c.name;
    // The flow cookies are gone after success and refusal alike, so a retry has to begin at the
    // start address.
    EXPECT_EQ(jar.get("oauth_csrf"), "") << c.name;
    EXPECT_EQ(jar.get("oauth_intent"), "") << c.name;
  }
  EXPECT_EQ(idp_.tokenCalls(), 1);  // only the fine flow reached the token endpoint
}

TEST_F(OAuthFlowTest, ACallbackWorksOnce) {
  CookieJar jar;
  const std::string query = authorize(jar, "next=%2Fpost%2F7");
  CookieJar copy = jar;  // a second client holding the same cookies
  http::Response first = callback(query, jar);
  EXPECT_EQ(location(first), "/post/7");
  EXPECT_FALSE(jar.get("nb_user_sid").empty());
  EXPECT_EQ(location(callback(query, jar)), "/login?err=oauth_state");
  // The first jar lost its state cookie in the successful callback. This copy still holds it, so
  // the refusal here shows that the server itself uses up the state.
  EXPECT_EQ(location(callback(query, copy)), "/login?err=oauth_state");
}

TEST_F(OAuthFlowTest, ProviderFailuresEndAtTheFailureAddress) {
  idp_.setTokenAnswer(testing::FakeIdentityProvider::CannedAnswer{400, "nope"});
  CookieJar jar;
  // The callback works on the caller's jar and not on a copy, so it sees the cookies authorize
  // writes. A new authorize is needed for each attempt because a state works once.
  EXPECT_EQ(location(callback(authorize(jar), jar)), "/login?err=oauth_failed");
  // The token step must succeed again, or the userinfo answers below would not be reached. The
  // first is valid JSON without a sub, the second is not JSON at all.
  idp_.setTokenAnswer(std::nullopt);
  idp_.setUserinfoAnswer(testing::FakeIdentityProvider::CannedAnswer{200, R"({"name":"x"})"});
  EXPECT_EQ(location(callback(authorize(jar), jar)), "/login?err=oauth_failed");
  idp_.setUserinfoAnswer(testing::FakeIdentityProvider::CannedAnswer{200, "<html>"});
  EXPECT_EQ(location(callback(authorize(jar), jar)), "/login?err=oauth_failed");
  EXPECT_EQ(one("SELECT COUNT(*) FROM nb_oauth_identities"), 0);
}

TEST_F(OAuthFlowTest, LinkFlowsReturnToThePageThatStartedThem) {
  const int64_t uid = addUser("linker", "pass-word-1");
  const int64_t other = addUser("other", "pass-word-1");
  CookieJar jar;
  signIn(jar, kSessionKindUser, uid, "linker");

  idp_.setAuthorizeError("access_denied");
  EXPECT_EQ(location(callback(authorize(jar, "intent=link"), jar)),
            "/user/password?oauth_err=oauth_denied");
  idp_.setAuthorizeError("");

  idp_.setTokenAnswer(testing::FakeIdentityProvider::CannedAnswer{500, "down"});
  // next decodes to /admin/settings?tab=sso. It already has a query, so the result is appended
  // with "&", while /user/password gets a "?".
  const std::string from_console = "intent=link&next=%2Fadmin%2Fsettings%3Ftab%3Dsso";
  EXPECT_EQ(location(callback(authorize(jar, from_console), jar)),
            "/admin/settings?tab=sso&oauth_err=oauth_failed");
  idp_.setTokenAnswer(std::nullopt);

  idp_.setIdentity({{"sub", "taken-subject"}});
  // The subject is given to the other account directly in the table, so the link attempt meets an
  // existing owner.
  exec("INSERT INTO nb_oauth_identities (provider, subject, user_id) VALUES ('quovel', "
       "'taken-subject', " + std::to_string(other) + ")");
  EXPECT_EQ(location(callback(authorize(jar, "intent=link"), jar)),
            "/user/password?oauth_err=oauth_subject_taken");

  idp_.setIdentity({{"sub", "linker-subject"}});
  EXPECT_EQ(location(callback(authorize(jar, from_console), jar)),
            "/admin/settings?tab=sso&oauth_link=1");
  EXPECT_EQ(one("SELECT user_id FROM nb_oauth_identities WHERE subject = 'linker-subject'"), uid);

  // Signed out between start and callback: the link needs an account.
  const std::string query = authorize(jar, "intent=link");
  // The flow cookies stay and the session goes. Despite the link intent, the browser ends at the
  // login page and not at the page that started the flow.
  jar.erase("nb_user_sid");
  EXPECT_EQ(location(callback(query, jar)), "/login?err=oauth_login_required");
}

}  // namespace
}  // namespace nb::oauth_test
