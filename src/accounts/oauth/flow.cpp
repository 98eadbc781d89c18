// The browser's side of single sign-on: /oauth/start sends the visitor to the provider with a
// fresh state and PKCE challenge; /oauth/callback checks the state, exchanges the code, reads
// the identity and signs in or links.
#include <optional>
#include <string>

#include "accounts/auth/auth.h"
#include "accounts/oauth/flow_state.h"
#include "accounts/oauth/identities.h"
#include "accounts/oauth/link_actor.h"
#include "accounts/oauth/oauth.h"
#include "accounts/oauth/provider.h"
#include "core/guards/guards.h"
#include "core/web/client_ip.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "core/web/url_parts.h"
#include "platform/base/log.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"

namespace nb {
namespace {

constexpr const char* kCookieState = "oauth_csrf";
constexpr const char* kCookieIntent = "oauth_intent";
constexpr const char* kCookieNext = "oauth_next";
constexpr const char* kIntentLink = "link";
constexpr const char* kIntentLogin = "login";
constexpr const char* kStartFailed = "/login?err=oauth_failed";
// 24 bytes divide evenly by three, so the state becomes 32 base64url characters. It is also the
// key of the pending flow in memory.
constexpr size_t kStateBytes = 24;
// 32 bytes give 43 base64url characters before any padding, and 43 is the shortest code verifier
// that PKCE accepts.
constexpr size_t kVerifierBytes = 32;

std::optional<OAuth2Config> readyBlock(const App& app) {
  if (!app.Cfg) return std::nullopt;
  return config::OAuth2Ready(*app.Cfg);
}

bool refuseNonGet(const http::Request& req, http::Response& res) {
  if (req.method == "GET") return false;
  res.text(405, "method");
  return true;
}

bool oauthCookieSecure(const OAuth2Config& cfg, const http::Request& req) {
  return SecureCookiesFor(cfg.CookieSecure, req);
}

// Builds both the live cookies and the ones that delete them, where a max_age of 0 makes the
// browser drop the cookie. SameSite must stay Lax: the callback is a navigation coming from the
// provider's site, and Strict would withhold the cookies there, so each callback would fail its
// state check.
http::Cookie flowCookie(const std::string& name, const std::string& value, int64_t max_age,
                        bool secure) {
  http::Cookie c;
  c.name = name;
  c.value = value;
  c.max_age = max_age;
  c.http_only = true;
  c.secure = secure;
  c.same_site = "Lax";
  return c;
}

void setOAuthFlowCookies(http::Response& res, const http::Request& req, const OAuth2Config& cfg,
                         const std::string& state, const std::string& next,
                         const std::string& intent) {
  const bool secure = oauthCookieSecure(cfg, req);
  res.setCookie(flowCookie(kCookieState, state, kOAuthFlowSeconds, secure));
  res.setCookie(flowCookie(kCookieIntent, intent.empty() ? kIntentLogin : intent,
                           kOAuthFlowSeconds, secure));
  if (!next.empty()) {
    res.setCookie(flowCookie(kCookieNext, next, kOAuthFlowSeconds, secure));
    return;
  }
  // With no return address, a cookie left by an earlier, abandoned start has to go, or the
  // callback would send the visitor to that older address.
  http::Cookie drop;
  drop.name = kCookieNext;
  drop.max_age = 0;
  res.setCookie(drop);
}

void clearOAuthFlowCookies(http::Response& res, const http::Request& req,
                           const OAuth2Config& cfg) {
  const bool secure = oauthCookieSecure(cfg, req);
  for (const char* name : {kCookieState, kCookieNext, kCookieIntent}) {
    res.setCookie(flowCookie(name, "", 0, secure));
  }
}

std::string withParam(const std::string& base, const std::string& param) {
  return base + (base.find('?') == std::string::npos ? "?" : "&") + param;
}

// The cookie comes back from the browser and may have been altered, so it passes safeRedirect
// again here even though it was checked at the start. An empty result means refused and gives the
// password page.
std::string oauthLinkReturnPath(const http::Request& req) {
  std::optional<std::string> next = req.cookie(kCookieNext);
  if (next) {
    std::string safe = safeRedirect(*next);
    if (!safe.empty()) return safe;
  }
  return "/user/password";
}

// S256 PKCE challenge: base64url of the verifier's SHA-256 digest.
std::string pkceChallenge(const std::string& verifier) {
  const std::string hex = crypto::sha256Hex(verifier);
  std::string digest;
  // Each pair of hex digits becomes one raw byte, "ff" giving 255, so 64 digits give 32 bytes.
  // Encoding the hex text itself would yield a challenge the provider could not match to the
  // verifier.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return crypto::base64UrlEncode(digest);
}

std::optional<std::string> randomUrlText(size_t bytes) {
  Result<std::string> random = crypto::randomBytes(bytes);
  if (!random) return std::nullopt;
  return crypto::base64UrlEncode(*random);
}

// Tries "next", then "redirect", and takes the first that safeRedirect accepts. Only a link start
// then falls back to a page guessed from the Referer; a login start stays empty, which finishLogin
// turns into "/".
std::string returnAddressOfStart(const http::Request& req, const std::string& intent) {
  std::string next = safeRedirect(trimSpace(req.queryValue("next")));
  if (next.empty()) next = safeRedirect(trimSpace(req.queryValue("redirect")));
  if (next.empty() && intent == kIntentLink) {
    next = trimSpace(req.header("Referer")).find("/admin/") != std::string::npos ? "/admin/settings"
                                                                                  : "/user/password";
  }
  return next;
}

// The provider's authorization address with our parameters set (same-named ones replaced).
std::optional<std::string> authorizeAddress(const OAuth2Config& cfg, const std::string& state,
                                            const std::string& challenge) {
  auto url = detail::ParsedUrl::parse(trimSpace(cfg.AuthorizeURL));
  if (!url || url->scheme().empty() || url->host().empty()) return std::nullopt;
  detail::QueryValues query = detail::parseQuery(url->query());
  // Assigning a whole value list replaces whatever the configured address already had under that
  // name, while its other parameters are kept.
  query["response_type"] = {"code"};
  query["client_id"] = {trimSpace(cfg.ClientID)};
  query["redirect_uri"] = {trimSpace(cfg.RedirectURI)};
  query["scope"] = {config::ScopesOrDefault(cfg)};
  query["state"] = {state};
  query["code_challenge"] = {challenge};
  query["code_challenge_method"] = {"S256"};
  // The query is appended by hand: the URL parser would rewrite its escapes in lower case.
  url->setQuery("");
  std::string address = url->toString();
  // A fragment must go before the query is appended, or the parameters would land behind the '#'
  // and never reach the provider. Without a '#', find gives npos and substr keeps the whole
  // address.
  address = address.substr(0, address.find('#'));
  return address + "?" + detail::encodeQuery(query);
}

// Where a failed callback sends the browser. For "oauth_state" a login gives
// "/login?err=oauth_state", and a link with base "/user/password" gives
// "/user/password?oauth_err=oauth_state".
struct CallbackTarget {
  bool link = false;
  std::string failure_base;

  std::string failure(const std::string& code) const {
    if (!link) return "/login?err=" + code;
    return withParam(failure_base, "oauth_err=" + detail::queryEscape(code));
  }
};

// Looks the member up again instead of relying on the check at the start, because the session may
// have ended while the browser was at the provider. An empty code from oauthLinkForUser means
// success, also when this identity was already bound to the account.
void finishLink(App& app, const http::Request& req, http::Response& res, const OAuth2Config& cfg,
                const CallbackTarget& target, const std::string& next,
                const oauthUserClaims& claims) {
  const int64_t user_id = oauthLinkUserID(app, req);
  if (user_id < 1) return res.redirect("/login?err=oauth_login_required");
  const std::string code = oauthLinkForUser(cfg, user_id, claims);
  if (!code.empty()) return res.redirect(target.failure(code));
  res.redirect(withParam(next.empty() ? target.failure_base : next, "oauth_link=1"));
}

void finishLogin(App& app, const http::Request& req, http::Response& res, const OAuth2Config& cfg,
                 const std::string& next, const oauthUserClaims& claims) {
  const std::string ip = clientKey(app, req);
  Result<OAuthAccount> account = oauthFindOrCreateUser(app, cfg, claims, ip);
  if (!account) {
    // The reason goes to the log only; the browser gets the general failure code, whether the
    // account is banned or the database failed.
    logf("[oauth] user bind: {}", account.error().message());
    return res.redirect(kStartFailed);
  }
  touchUserLoginIP(app, account->id, ip);
  app.Sess.Issue(res, &req, kSessionKindUser, account->id, account->username,
                 SecureCookiesFor(app.Cfg && app.Cfg->App.CookieSecure, req));
  res.redirect(next.empty() ? "/" : next);
}

}  // namespace

void startOAuthAuthorization(App& app, http::Response& res, const http::Request& req,
                             std::string_view intent_in) {
  const std::optional<OAuth2Config> cfg = readyBlock(app);
  if (!cfg) return res.redirect(kStartFailed);
  // Any intent other than exactly "link" becomes a login, so only these two values reach the
  // cookie.
  const std::string intent = intent_in == kIntentLink ? kIntentLink : kIntentLogin;
  const std::optional<std::string> state = randomUrlText(kStateBytes);
  const std::optional<std::string> verifier = randomUrlText(kVerifierBytes);
  if (!state || !verifier) return res.redirect(kStartFailed);

  setOAuthFlowCookies(res, req, *cfg, *state, returnAddressOfStart(req, intent), intent);
  const std::optional<std::string> address = authorizeAddress(*cfg, *state, pkceChallenge(*verifier));
  if (!address) return res.redirect(kStartFailed);
  // Stored only once the address could be built, so a bad provider setting leaves no pending entry
  // behind. It must come before the redirect, since the callback finds the verifier nowhere else.
  // Cookie and entry both last kOAuthFlowSeconds.
  rememberOAuthFlow(*state, PendingOAuthFlow{*verifier, now() + kOAuthFlowSeconds});
  res.redirect(*address);
}

void handleOAuthStart(App& app, http::Request& req, http::Response& res) {
  if (refuseNonGet(req, res)) return;
  if (!readyBlock(app)) return res.redirect(kStartFailed);
  const bool link = toLower(trimSpace(req.queryValue("intent"))) == kIntentLink;
  // Linking needs a signed-in member. The login page gets this start address as its next
  // parameter, escaped so that its own '?' and '=' stay part of that one value.
  if (link && oauthLinkUserID(app, req) <= 0) {
    return res.redirect("/login?err=oauth_login_required&next=" +
                        detail::queryEscape("/oauth/start?intent=link"));
  }
  startOAuthAuthorization(app, res, req, link ? kIntentLink : kIntentLogin);
}

void handleOAuthCallback(App& app, http::Request& req, http::Response& res) {
  if (refuseNonGet(req, res)) return;
  const std::optional<OAuth2Config> cfg = readyBlock(app);
  if (!cfg) return res.redirect(kStartFailed);

  CallbackTarget target;
  // The query from the provider does not carry the intent, so the cookie alone tells a link from a
  // login. A missing cookie counts as a login.
  target.link = trimSpace(req.cookie(kCookieIntent).value_or("")) == kIntentLink;
  target.failure_base = target.link ? oauthLinkReturnPath(req) : "/login";

  const std::string error = trimSpace(req.queryValue("error"));
  if (!error.empty()) {
    clearOAuthFlowCookies(res, req, *cfg);
    return res.redirect(target.failure(error == "access_denied" ? "oauth_denied" : "oauth_failed"));
  }

  const std::string state = trimSpace(req.queryValue("state"));
  const std::string code = trimSpace(req.queryValue("code"));
  const std::string cookie_state = req.cookie(kCookieState).value_or("");
  std::optional<PendingOAuthFlow> flow;
  // The cookie is compared before the flow is taken, because taking removes it: a callback from a
  // browser without the matching cookie must not use up someone else's pending flow. An unknown,
  // used or lapsed state also leaves flow empty and ends as "oauth_state".
  if (!state.empty() && !code.empty() && !cookie_state.empty() &&
      crypto::constantTimeEquals(cookie_state, state)) {
    flow = takeOAuthFlow(state);
  }
  if (!flow) {
    clearOAuthFlowCookies(res, req, *cfg);
    return res.redirect(target.failure("oauth_state"));
  }

  const std::optional<std::string> next_cookie = req.cookie(kCookieNext);
  const std::string next = next_cookie && !next_cookie->empty() ? safeRedirect(*next_cookie) : "";
  // Cleared before the provider is called, so each way out below carries the deletions. The values
  // still needed were already read from the request, which this does not change.
  clearOAuthFlowCookies(res, req, *cfg);

  // The flow has been taken out by now, so a failure from here on cannot be retried with the same
  // state; the visitor has to start again.
  Result<oauthTokenResponse> token = oauthExchangeCode(*cfg, code, flow->code_verifier);
  if (!token) {
    logf("[oauth] token exchange: {}", token.error().message());
    return res.redirect(target.failure("oauth_failed"));
  }
  Result<oauthUserClaims> claims = oauthFetchUserinfo(*cfg, token->AccessToken);
  if (!claims) {
    logf("[oauth] userinfo: {}", claims.error().message());
    return res.redirect(target.failure("oauth_failed"));
  }
  if (target.link) return finishLink(app, req, res, *cfg, target, next, *claims);
  finishLogin(app, req, res, *cfg, next, *claims);
}

}  // namespace nb
