/*
 * Plays the provider's side of an authorization-code login over a loopback HTTP server. A login
 * moves through two maps: authorize() stores a grant in codes_ under a new code, token() swaps
 * that code for an access token in tokens_, and userinfo() answers the claims held under the
 * token. The claims are copied at the first step, so a later setIdentity() does not touch a code
 * already issued. Server workers and the test thread share this state under mu_.
 */
#include "fake_identity_provider.h"

#include <gtest/gtest.h>

#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

namespace nb::testing {
namespace {

std::string randomHex(size_t bytes) {
  auto random = crypto::randomBytes(bytes);
  return random ? crypto::hexEncode(*random) : std::string("fixed");
}

std::string first(const http::Values& values, const std::string& name) {
  auto it = values.find(name);
  return it == values.end() || it->second.empty() ? "" : it->second.front();
}

// PKCE's S256 challenge is the base64url of the raw 32-byte digest, so the 64 hex digits are first
// turned back into bytes, two at a time: "2c" becomes the byte 0x2c. Encoding the hex text would
// not match a client's challenge.
std::string s256(const std::string& verifier) {
  const std::string hex = crypto::sha256Hex(verifier);
  std::string digest;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return crypto::base64UrlEncode(digest);
}

void answerJSON(http::Response& res, int status, const Value& body) {
  res.send(status, "application/json", body.dump());
}

void answerCanned(http::Response& res, const FakeIdentityProvider::CannedAnswer& answer) {
  res.send(answer.status, answer.content_type, answer.body);
}

// Keeps a query the address already has: "/cb" gets "?code=...", while "/cb?x=1" gets "&code=...".
std::string withQuery(const std::string& base, const http::Values& values) {
  return base + (base.find('?') == std::string::npos ? "?" : "&") + http::encodeValues(values);
}

}  // namespace

// The identity is set before start(), since handle() may run on a worker from then on. Port 0 lets
// the system pick a free port, which port() reads back.
FakeIdentityProvider::FakeIdentityProvider() {
  identity_ = {{"sub", "subject-1"}, {"preferred_username", "idp_user"}};
  http::ServerOptions options;
  options.host = "127.0.0.1";
  options.port = 0;
  options.io_threads = 1;
  options.worker_threads = 4;
  server_ = std::make_unique<http::Server>(
      options, [this](http::Request& req, http::Response& res) { handle(req, res); });
  EXPECT_FALSE(server_->listen());
  server_->start();
}

FakeIdentityProvider::~FakeIdentityProvider() {
  {
    // Set under mu_ so that a handler in wait() cannot test the flag, miss the notify and sleep
    // out its whole delay. The lock is dropped before stop(), because handlers still running need
    // mu_ to finish.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_->stop();
}

int FakeIdentityProvider::port() const { return server_->port(); }

std::string FakeIdentityProvider::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

OAuth2Config FakeIdentityProvider::config(const std::string& redirect_uri) const {
  OAuth2Config cfg;
  cfg.Enabled = true;
  cfg.ClientID = kClientID;
  cfg.ClientSecret = kClientSecret;
  cfg.AuthorizeURL = url("/authorize");
  cfg.TokenURL = url("/token");
  cfg.UserinfoURL = url("/userinfo");
  cfg.RedirectURI = redirect_uri;
  return cfg;
}

void FakeIdentityProvider::setIdentity(Value claims) {
  std::lock_guard lock(mu_);
  identity_ = std::move(claims);
}
void FakeIdentityProvider::setAuthorizeError(std::string error) {
  std::lock_guard lock(mu_);
  authorize_error_ = std::move(error);
}
void FakeIdentityProvider::setTokenAnswer(std::optional<CannedAnswer> answer) {
  std::lock_guard lock(mu_);
  token_answer_ = std::move(answer);
}
void FakeIdentityProvider::setUserinfoAnswer(std::optional<CannedAnswer> answer) {
  std::lock_guard lock(mu_);
  userinfo_answer_ = std::move(answer);
}
void FakeIdentityProvider::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mu_);
  delay_ = delay;
}
http::Values FakeIdentityProvider::lastTokenForm() const {
  std::lock_guard lock(mu_);
  return last_token_form_;
}
std::string FakeIdentityProvider::lastTokenTarget() const {
  std::lock_guard lock(mu_);
  return last_token_target_;
}
http::Values FakeIdentityProvider::lastAuthorizeQuery() const {
  std::lock_guard lock(mu_);
  return last_authorize_query_;
}
int FakeIdentityProvider::tokenCalls() const {
  std::lock_guard lock(mu_);
  return token_calls_;
}

// Sleeps for delay_, or less once the destructor sets stopping_; a zero delay returns at once. The
// condition variable gives up mu_ during the sleep, so setters and other requests go on. Callers
// must not hold mu_ already.
void FakeIdentityProvider::wait() {
  std::unique_lock lock(mu_);
  stopping_cv_.wait_for(lock, delay_, [this] { return stopping_; });
}

void FakeIdentityProvider::handle(http::Request& req, http::Response& res) {
  if (req.path == "/authorize" && req.method == "GET") return authorize(req, res);
  if (req.path == "/token" && req.method == "POST") return token(req, res);
  if (req.path == "/userinfo" && req.method == "GET") return userinfo(req, res);
  res.text(404, "not found");
}

void FakeIdentityProvider::authorize(http::Request& req, http::Response& res) {
  const http::Values& query = req.query();
  const std::string redirect_uri = first(query, "redirect_uri");
  const std::string state = first(query, "state");
  std::lock_guard lock(mu_);
  last_authorize_query_ = query;
  if (first(query, "client_id") != kClientID || first(query, "response_type") != "code" ||
      redirect_uri.empty()) {
    return res.text(400, "bad authorization request");
  }
  if (!authorize_error_.empty()) {
    return res.redirect(withQuery(redirect_uri, {{"error", {authorize_error_}}, {"state", {state}}}));
  }
  const std::string code = randomHex(16);
  std::string challenge;
  // With another method or none the challenge stays empty, and token() then asks for no verifier.
  if (first(query, "code_challenge_method") == "S256") challenge = first(query, "code_challenge");
  codes_[code] = Grant{redirect_uri, challenge, identity_};
  res.redirect(withQuery(redirect_uri, {{"code", {code}}, {"state", {state}}}));
}

// Waits first and locks afterwards, so a canned answer set during the delay still applies and the
// call is counted only when the delay is over. The client is checked before the code: a wrong
// secret gives 401 and leaves the code usable.
void FakeIdentityProvider::token(http::Request& req, http::Response& res) {
  wait();
  std::lock_guard lock(mu_);
  ++token_calls_;
  last_token_form_ = req.postForm();
  last_token_target_ = req.target;
  if (token_answer_) return answerCanned(res, *token_answer_);
  const http::Values& form = last_token_form_;
  if (first(form, "client_id") != kClientID || first(form, "client_secret") != kClientSecret) {
    return answerJSON(res, 401, {{"error", "invalid_client"}});
  }
  auto grant = codes_.find(first(form, "code"));
  if (first(form, "grant_type") != "authorization_code" || grant == codes_.end()) {
    return answerJSON(res, 400, {{"error", "invalid_grant"}});
  }
  // Copied because erase() destroys the map entry. The code goes before the redirect address and
  // verifier are compared, so a failed try uses it up and a second one with the right values is
  // refused too.
  const Grant issued = grant->second;
  codes_.erase(grant);  // a code is good once
  if (first(form, "redirect_uri") != issued.redirect_uri ||
      (!issued.challenge.empty() && s256(first(form, "code_verifier")) != issued.challenge)) {
    return answerJSON(res, 400, {{"error", "invalid_grant"}});
  }
  const std::string access_token = randomHex(20);
  tokens_[access_token] = issued.claims;
  answerJSON(res, 200,
             {{"access_token", access_token}, {"token_type", "Bearer"}, {"expires_in", 3600}});
}

void FakeIdentityProvider::userinfo(http::Request& req, http::Response& res) {
  wait();
  std::lock_guard lock(mu_);
  if (userinfo_answer_) return answerCanned(res, *userinfo_answer_);
  const std::string auth = req.header("Authorization");
  const std::string prefix = "Bearer ";
  // rfind() from position 0 matches only at the start of the header. Without the prefix the result
  // is end(), hence the same 401 as for an unknown token. A known token stays in the map and can
  // be used again.
  auto found = auth.rfind(prefix, 0) == 0 ? tokens_.find(auth.substr(prefix.size())) : tokens_.end();
  if (found == tokens_.end()) return answerJSON(res, 401, {{"error", "invalid_token"}});
  answerJSON(res, 200, found->second);
}

}  // namespace nb::testing
