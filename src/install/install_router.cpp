// The install-mode router and the install API router.
#include <string_view>

#include "core/app/json_answer.h"
#include "core/app/static_folders.h"
#include "core/config/config.h"
#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "install/install.h"
#include "install/install_steps.h"
#include "install/setup_token.h"

namespace nb {
namespace install_detail {
namespace {

using Handler = void (*)(App&, Request&, Response&);

// Dispatches requests while the site is being installed. routeInstall tries the favicon and static
// folders first, then hands install API paths to routeInstallAPI, which looks up the handler in a
// fixed table by exact path and method. What is left gets the wizard page or, once the lock
// exists, a redirect or the restart page. The guards and JSON writers here are shared with the
// step handlers.
struct APIRoute {
  std::string_view path;
  std::string_view method;
  std::string_view other_method;  // "" when only one method is routed
  Handler handler;
};

// The finish step is reachable under two paths with the same handler. Paths are compared whole, so
// "/api/install" does not shadow the longer entries and their order does not matter.
constexpr APIRoute kAPIRoutes[] = {
    {"/api/install/check", "GET", "", apiInstallState},
    {"/api/install/terms", "GET", "", apiInstallTerms},
    {"/api/install/version", "GET", "", apiInstallVersion},
    {"/api/install/i18n", "GET", "", apiInstallI18n},
    {"/api/install/languages", "GET", "", apiInstallLanguages},
    {"/api/install/database-options", "GET", "", apiInstallDatabaseOptions},
    {"/api/install/check-config", "GET", "POST", apiInstallCheckConfig},
    {"/api/install/import-database", "POST", "", apiInstallImportDB},
    {"/api/install/token", "POST", "", apiInstallTokenCheck},
    {"/api/install", "POST", "", apiInstallFinish},
    {"/api/install/save", "POST", "", apiInstallFinish},
};

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

Handler findAPIHandler(std::string_view path, std::string_view method) {
  for (const APIRoute& route : kAPIRoutes) {
    if (route.path != path) continue;
    // A known path with the wrong method falls through to nullptr, so GET /api/install is answered
    // with 404, not 405.
    if (route.method == method || (!route.other_method.empty() && route.other_method == method)) {
      return route.handler;
    }
  }
  return nullptr;
}

}  // namespace

void writeJSON(Response& res, const Value& object) {
  res.status = 200;
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.body = envelopeText(object);
  res.markWritten();
}

std::string installText(const Request& req, std::string_view key) {
  return TLang(ResolveLanguage(req), key);
}

// True means the 403 has already been written and the caller must return at once;
// refusedWithoutSetupToken follows the same rule.
bool refusedWhenInstalled(const Request& req, Response& res, std::string_view key) {
  if (!config::Installed()) return false;
  jsonErr(res, 403, installText(req, key));
  return true;
}

bool refusedWithoutSetupToken(const Request& req, Response& res) {
  if (InstallTokenMatches(req)) return false;
  jsonErr(res, 403, installText(req, "api.install_token_invalid"));
  return true;
}

// The wizard's welcome step asks whether the setup token it was given is the right one, so that
// a wrong token is found before the operator fills in the database form.
void apiInstallTokenCheck(App&, Request& req, Response& res) {
  if (refusedWithoutSetupToken(req, res)) return;
  jsonOK(res, Value::object(), "");
}

void apiInstallState(App&, Request&, Response& res) {
  writeJSON(res, Value{{"success", true}, {"installed", config::Installed()}});
}

}  // namespace install_detail

using namespace install_detail;

void routeInstallAPI(App& app, http::Request& req, http::Response& res) {
  std::string_view path = req.path;
  // One trailing slash is forgiven: "/api/install/" finds the finish step, while "/api/install//"
  // keeps a slash and gets 404.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (Handler handler = findAPIHandler(path, req.method)) return handler(app, req, res);
  jsonErr(res, 404, installText(req, "api.s340"));
}

void routeInstall(App& app, http::Request& req, http::Response& res) {
  const std::string& path = req.path;
  if (path == "/favicon.ico") return http::serveFile(req, res, "static/favicon.ico");
  if (serveStaticFolders(req, res)) return;
  // A plain prefix test, so "/api/installer" also lands in the API router and gets its JSON 404
  // instead of the wizard page.
  if (startsWith(path, "/api/install")) return routeInstallAPI(app, req, res);
  // With a database in this process the site can be served, hence the redirect; without one only a
  // restart helps.
  if (config::Installed()) {
    // The finish step wrote the lock while this request was on its way.
    if (DB()) return res.redirect("/", 302);
    return ServeInstallRestartRequired(app, req, res);
  }
  if (ensureInstallWizardAllowed(res, req)) serveInstallWizardHTML(app, req, res);
}

}  // namespace nb
