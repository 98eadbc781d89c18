// routeAPI: the JSON API router for every path under /api/.
#include <string_view>
#include <unordered_map>

#include "accounts/auth/auth.h"
#include "accounts/captcha/captcha.h"
#include "core/app/json_answer.h"
#include "core/guards/same_site.h"
#include "core/i18n/i18n.h"
#include "server/handlers.h"

namespace nb {
namespace {

using Handler = void (*)(App&, Request&, Response&);

// A prefix given without a closing slash also matches longer names: "/api/install" takes
// "/api/installer" too.
bool startsWith(std::string_view s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The console's sign-in is the member sign-in with its kind forced to "admin".
void apiAdminLogin(App& app, Request& req, Response& res) {
  // Must be in the form before apiLogin runs, as the call itself carries no kind.
  req.setPostFormValue("kind", "admin");
  apiLogin(app, req, res);
}

// Built once on the first call and only read afterwards, so request threads can share it without a
// lock.
const std::unordered_map<std::string_view, Handler>& exactRoutes() {
  // The keys are views that own no text, so they must be string literals; a key built at run time
  // would dangle.
  static const std::unordered_map<std::string_view, Handler> routes = {
      {"/api/v1/feed", apiFeed},
      {"/api/v1/post", apiCreatePost},
      {"/api/v1/vote", apiVote},
      {"/api/v1/block", apiBlock},
      {"/api/v1/login", apiLogin},
      {"/api/v1/reset", apiReset},
      {"/api/v1/logout", apiLogout},
      {"/api/v1/report", apiReport},
      {"/api/v1/search", apiSearch},
      {"/api/v1/profile", apiProfile},
      {"/api/v1/session", apiSession},
      {"/api/v1/comment", apiComment},
      {"/api/v1/disable", apiDisable},
      {"/api/v1/favorite", apiFavorite},
      {"/api/v1/password", apiPassword},
      {"/api/v1/register", apiRegister},
      {"/api/v1/subscribe", apiSubscribe},
      {"/api/v1/post/batch", apiBatchPosts},
      {"/api/v1/post/delete", apiDeletePost},
      {"/api/v1/post/update", apiUpdatePost},
      {"/api/v1/admin/login", apiAdminLogin},
      {"/api/v1/admin/logo-upload", apiAdminLogoUpload},
      {"/api/v1/captcha/new", apiCaptchaNew},
      {"/api/v1/comment/batch", apiBatchComments},
      {"/api/v1/reset/confirm", apiResetConfirm},
      {"/api/user/oauth/status", handleAPIUserOAuthStatus},
      {"/api/user/oauth/unlink", handleAPIUserOAuthUnlink},
      {"/api/v1/register/check", apiRegisterCheck},
      {"/api/v1/admin/bootstrap", apiAdminBootstrap},
      {"/api/v1/post/quality-check", apiPostQualityCheck},
  };
  return routes;
}

// Endpoints that sign a visitor in or change an account's way in; another site's page may not
// send them.
bool signInEndpoint(std::string_view path) {
  // A new sign-in route must be added here as well as to exactRoutes, or routeAPI calls it without
  // the same-site check.
  return path == "/api/v1/login" || path == "/api/v1/admin/login" || path == "/api/v1/register" ||
         path == "/api/v1/reset" || path == "/api/v1/reset/confirm";
}

// Paths that take any method here; their handlers check methods themselves.
bool anyMethodAllowed(std::string_view path) {
  // Any path not matched here gets 405 for HEAD as well, so one that should answer HEAD has to be
  // listed.
  return startsWith(path, "/api/v1/feed") || startsWith(path, "/api/v1/dist/") ||
         path == "/api/v1/search" || path == "/api/v1/session" || path == "/api/v1/captcha/new" ||
         path == "/api/v1/mod/stickies" || path == "/api/v1/admin/stickies";
}

}  // namespace

// Shared by the router's last step and the placeholder handlers, so callers see the same answer
// from both.
void answerAPINotFound(Request& req, Response& res) {
  jsonErr(res, 404, TLang(ResolveLanguage(req), "api.s340"));
}

// Each step either answers and returns or passes the request on, so the order below decides which
// checks a handler gets.
void routeAPI(App& app, Request& req, Response& res) {
  const std::string& path = req.path;
  if (startsWith(path, "/api/install")) return routeInstallAPI(app, req, res);
  const bool favicon =
      startsWith(path, "/api/admin/favicon") || startsWith(path, "/api/v1/admin/favicon");
  // GET and HEAD pass, so the icon can still be read while the password change is pending. The
  // logo upload is named here because the exact table calls its handler directly, not through
  // routeAdminAPI.
  if ((favicon || path == "/api/v1/admin/logo-upload") && req.method != "GET" &&
      req.method != "HEAD" && consolePasswordChangePending(app, req)) {
    return jsonErr(res, 403, TLang(ResolveLanguage(req), "admin.must_change_first"));
  }
  // Stays above the method check, so PUT or DELETE reach the favicon handler, and above the
  // "/api/v1/admin/" prefix, which would take the v1 address.
  if (favicon) return routeAdminFaviconAPI(app, req, res);

  // No route has been looked up yet, so PUT on an unknown path gets 405, not 404.
  if (req.method != "POST" && req.method != "GET" && !anyMethodAllowed(path)) {
    return jsonErr(res, 405, TLang(ResolveLanguage(req), "api.t055"));
  }

  if (signInEndpoint(path) && req.method == "POST" && !fromThisSite(app, req)) {
    return jsonErr(res, 403, TLang(ResolveLanguage(req), "api.t002"));
  }

  const auto& routes = exactRoutes();
  // Exact entries go first because some also fit a prefix below: "/api/v1/admin/login" would
  // otherwise land in routeAdminAPI.
  if (auto it = routes.find(path); it != routes.end()) return it->second(app, req, res);

  if (startsWith(path, "/api/v1/dist/")) return routeDistAPI(app, req, res);
  if (startsWith(path, "/api/v1/attach")) return routeAttachAPI(app, req, res);
  if (startsWith(path, "/api/v1/admin/")) return routeAdminAPI(app, req, res);
  // Other methods on this path fall through to the prefix test below and reach apiModAction.
  if (path == "/api/v1/mod/stickies" && (req.method == "GET" || req.method == "HEAD")) {
    return apiModStickies(app, req, res);
  }
  if (startsWith(path, "/api/v1/mod/")) return apiModAction(app, req, res);
  answerAPINotFound(req, res);
}

}  // namespace nb
