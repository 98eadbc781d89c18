#pragma once
// A small OAuth2 / OpenID Connect identity provider on a loopback port, for tests:
//   GET  /authorize  redirects back to redirect_uri with a code (or with ?error=…)
//   POST /token      trades a code (client secret and PKCE verifier checked) for a token
//   GET  /userinfo   answers the claims of the identity the token was issued for
// Tests choose the identity that signs in next and may replace any answer with an error, a
// malformed body or a slow one.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/config/config.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/server.h"

namespace nb::testing {

class FakeIdentityProvider {
 public:
  static constexpr const char* kClientID = "nimbora-test-client";
  static constexpr const char* kClientSecret = "nimbora-test-secret";

  struct CannedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };

  FakeIdentityProvider();
  ~FakeIdentityProvider();
  FakeIdentityProvider(const FakeIdentityProvider&) = delete;
  FakeIdentityProvider& operator=(const FakeIdentityProvider&) = delete;

  int port() const;
  std::string url(const std::string& path) const;  // http://127.0.0.1:<port><path>
  // An enabled oauth2 block naming this provider's endpoints and the site's callback.
  OAuth2Config config(const std::string& redirect_uri) const;

  // The userinfo claims of whoever authorises next.
  void setIdentity(Value claims);
  // The next authorisations redirect back with this error ("" to stop).
  void setAuthorizeError(std::string error);
  // Replace the token or userinfo answers (nullopt: answer normally).
  void setTokenAnswer(std::optional<CannedAnswer> answer);
  void setUserinfoAnswer(std::optional<CannedAnswer> answer);
  // The token and userinfo endpoints wait this long before answering.
  void setDelay(std::chrono::milliseconds delay);

  // What the last token request carried.
  http::Values lastTokenForm() const;
  std::string lastTokenTarget() const;
  // The query of the last authorisation request.
  http::Values lastAuthorizeQuery() const;
  int tokenCalls() const;

 private:
  struct Grant {
    std::string redirect_uri;
    std::string challenge;
    Value claims;
  };
  void handle(http::Request& req, http::Response& res);
  void authorize(http::Request& req, http::Response& res);
  void token(http::Request& req, http::Response& res);
  void userinfo(http::Request& req, http::Response& res);
  void wait();

  mutable std::mutex mu_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  Value identity_;
  std::string authorize_error_;
  std::optional<CannedAnswer> token_answer_;
  std::optional<CannedAnswer> userinfo_answer_;
  std::chrono::milliseconds delay_{0};
  std::map<std::string, Grant> codes_;
  std::map<std::string, Value> tokens_;
  http::Values last_token_form_;
  std::string last_token_target_;
  http::Values last_authorize_query_;
  int token_calls_ = 0;
  std::unique_ptr<http::Server> server_;
};

}  // namespace nb::testing
