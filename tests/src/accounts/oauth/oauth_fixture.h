#pragma once
// The sign-in test fixture (database, App, language packs, fixed clock) with single sign-on
// pointed at a fake identity provider on loopback, and a cookie jar for running flows by hand.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "accounts/oauth/flow_state.h"
#include "accounts/oauth/oauth.h"
#include "core/web/url_parts.h"
#include "tests/src/accounts/auth/auth_fixture.h"
#include "tests/support/fake_identity_provider.h"
#include "tests/support/http_client.h"

namespace nb::oauth_test {

inline constexpr const char* kCallback = "http://127.0.0.1:8383/oauth/callback";

// Cookies as a browser keeps them: a Set-Cookie with an empty value or Max-Age=0 drops one.
class CookieJar {
 public:
  void take(const http::Response& res) {
    for (const std::string& line : res.headers.getAll("Set-Cookie")) {
      const size_t eq = line.find('=');
      const size_t semi = line.find(';');
      const std::string name = line.substr(0, eq);
      const std::string value = line.substr(eq + 1, semi == std::string::npos ? semi : semi - eq - 1);
      if (value.empty() || line.find("Max-Age=0") != std::string::npos) {
        cookies_.erase(name);
      } else {
        cookies_[name] = value;
      }
    }
  }
  std::string header() const {
    std::string out;
    for (const auto& [name, value] : cookies_) out += (out.empty() ? "" : "; ") + name + "=" + value;
    return out;
  }
  std::string get(const std::string& name) const {
    auto it = cookies_.find(name);
    return it == cookies_.end() ? "" : it->second;
  }
  void set(const std::string& name, const std::string& value) { cookies_[name] = value; }
  void erase(const std::string& name) { cookies_.erase(name); }

 private:
  std::map<std::string, std::string> cookies_;
};

class OAuthTest : public auth_test::AuthTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AuthTest::SetUp());
    clearOAuthFlowsForTesting();
    cfg_->OAuth2 = idp_.config(kCallback);
  }

  http::Response get(void (*handler)(App&, http::Request&, http::Response&),
                     const std::string& path, const std::string& query, CookieJar& jar,
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    http::Request req = request("GET", path, {}, jar.header());
    req.body.clear();
    req.raw_query = query;
    for (const auto& [name, value] : headers) req.headers.set(name, value);
    http::Response res;
    handler(*app_, req, res);
    jar.take(res);
    return res;
  }

  // /oauth/start, then the provider's authorisation page: the query the provider sends back
  // to the callback ("" when the start did not reach the provider).
  std::string authorize(CookieJar& jar, const std::string& start_query = "") {
    http::Response start = get(handleOAuthStart, "/oauth/start", start_query, jar);
    const std::string location = start.headers.get("Location");
    const std::string prefix = idp_.url("");
    if (start.status != 302 || location.rfind(prefix, 0) != 0) {
      ADD_FAILURE() << "start went to " << location;
      return "";
    }
    testing::HttpClient client(idp_.port());
    testing::HttpResult back = client.get(location.substr(prefix.size()));
    const std::string callback = back.header("Location");
    EXPECT_EQ(back.status, 302) << back.body;
    EXPECT_EQ(callback.rfind(kCallback, 0), 0u) << callback;
    const size_t q = callback.find('?');
    return q == std::string::npos ? "" : callback.substr(q + 1);
  }

  http::Response callback(const std::string& query, CookieJar& jar) {
    return get(handleOAuthCallback, "/oauth/callback", query, jar);
  }

  // Puts a session of that kind for the account into the jar.
  SessionPtr signIn(CookieJar& jar, std::string_view kind, int64_t id, const std::string& name) {
    SessionPtr session = issue(kind, id, name);
    jar.set(std::string(sessionCookieName(kind)), session->ID);
    return session;
  }

  testing::FakeIdentityProvider idp_;
};

inline std::string location(const http::Response& res) { return res.headers.get("Location"); }

}  // namespace nb::oauth_test
