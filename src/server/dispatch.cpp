// ServeHTTP: security headers, path guards, and the dispatch tables of an installed site and of
// a site that is still being installed.
#include <string>
#include <string_view>
#include <vector>

#include "attach/store/r2.h"
#include "core/app/json_answer.h"
#include "core/app/static_folders.h"
#include "core/db/database.h"
#include "core/db/write_gate.h"
#include "core/i18n/i18n.h"
#include "core/web/client_ip.h"
#include "server/handlers.h"
#include "server/overload.h"

namespace nb {
namespace {

// The outside web-analytics script host allowed by the script-src directive.
constexpr std::string_view kAnalyticsOrigin = "https://analytics.nimbora.org";

bool startsWith(std::string_view s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The policy for the object store's current origins: images, media and connections (the
// browser's presigned uploads) also reach the store's exact origins, so a store on plain http
// works. Built again only when those origins change.
std::string contentSecurityPolicy() {
  std::string store;
  for (const std::string& origin : attachdrv::R2BrowserOrigins()) store += " " + origin;
  thread_local std::string built_for = "\n";
  thread_local std::string policy;
  if (store == built_for) return policy;
  built_for = store;
  policy = "default-src 'self'; img-src 'self' data: blob: https:" + store +
           "; media-src 'self' data: blob: https:" + store +
           "; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline' " +
           std::string(kAnalyticsOrigin) + "; font-src 'self' data:; connect-src 'self' https: wss: blob:" +
           store + "; frame-ancestors 'self'; base-uri 'self'; form-action 'self'";
  return policy;
}

bool isStaticFolder(std::string_view path) {
  return startsWith(path, "/static/") || startsWith(path, "/template/") ||
         startsWith(path, "/assets/");
}

// Folders of the installation that are never served.
bool isForbiddenFolder(std::string_view path) {
  return startsWith(path, "/data/") || startsWith(path, "/filestore/") ||
         startsWith(path, "/install/database") ||
         (startsWith(path, "/cache/") && !startsWith(path, "/cache/logo/"));
}

bool configuredSecureCookies(const App& app) { return app.Cfg && app.Cfg->App.CookieSecure; }

void setSecurityHeaders(const App& app, const Request& req, Response& res) {
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.setHeader("Referrer-Policy", "strict-origin-when-cross-origin");
  res.setHeader("X-Frame-Options", "SAMEORIGIN");
  res.setHeader("Content-Security-Policy", contentSecurityPolicy());
  res.setHeader("Permissions-Policy", "camera=(), microphone=(), geolocation=()");
  // A browser ignores HSTS over plain http, and a site reached over http must stay reachable.
  if (configuredSecureCookies(app) && ArrivedOverHTTPS(req)) {
    res.setHeader("Strict-Transport-Security", "max-age=31536000; includeSubDomains");
  }
}

// Every cookie follows one rule, whichever handler set it: Secure when the configuration asks
// for it or the request arrived over HTTPS.
void applyCookieRule(const App& app, const Request& req, Response& res) {
  if (!res.headers.has("Set-Cookie") || !SecureCookiesFor(configuredSecureCookies(app), req)) {
    return;
  }
  std::vector<std::string> cookies = res.headers.getAll("Set-Cookie");
  res.headers.remove("Set-Cookie");
  for (std::string& line : cookies) {
    if (line.find("; Secure") == std::string::npos) line += "; Secure";
    res.headers.add("Set-Cookie", std::move(line));
  }
}

void routeInstalled(App& app, Request& req, Response& res) {
  const std::string& path = req.path;
  ApplyLangQueryCookie(res, req);
  if (startsWith(path, "/api/")) {
    AnswerLanguageScope answers(ResolveLanguage(req));
    return routeAPI(app, req, res);
  }
  if (startsWith(path, "/attach/")) return ServeAttach(app, req, res);
  if (startsWith(path, "/download/")) return ServeDownload(app, req, res);
  if (path == "/oauth/start") return handleOAuthStart(app, req, res);
  if (path == "/oauth/callback") return handleOAuthCallback(app, req, res);
  if (path == "/favicon.ico") return ServeFavicon(app, req, res);
  if (path == "/robots.txt") return handleRobots(app, req, res);
  if (path == "/sitemap.xml") return handleSitemap(app, req, res);
  if (startsWith(path, "/r/ad/")) return handleAdRedirect(app, req, res);

  struct SQLCountScope {
    SQLCountScope() { BeginRequestSQLCount(); }
    ~SQLCountScope() { EndRequestSQLCount(); }
  } count_scope;
  routePages(app, req, res);
}

// Pages are what routePages serves; the other paths outside /api/ are files and feeds.
OutageAnswer outageAnswerFor(std::string_view path) {
  if (startsWith(path, "/api/")) return OutageAnswer::kJSON;
  if (startsWith(path, "/attach/") || startsWith(path, "/download/") || path == "/favicon.ico" ||
      path == "/robots.txt" || path == "/sitemap.xml" || startsWith(path, "/r/ad/")) {
    return OutageAnswer::kPlain;
  }
  return OutageAnswer::kPage;
}

void serveInstalled(App& app, Request& req, Response& res) {
  const std::string& path = req.path;
  if (startsWith(path, "/cache/logo/")) return serveSiteLogo(app, req, res);
  if (!DB()) return ServeInstallRestartRequired(app, req, res);

  StatementTimeLimitScope statement_limit(kRequestStatementTimeLimit);
  DatabaseOutageScope outage_scope;
  RequestWriteGateScope write_gate;
  routeInstalled(app, req, res);
  // A busy answer the handler gave itself stands; anything else it made of rows it could not
  // read is not the truth, and a server error is not either: the database was unavailable.
  if (requestDatabaseUnavailable() && res.status != 503) {
    answerDatabaseOutage(app, req, res, outageAnswerFor(path));
  }
}

void serveInstallMode(App& app, Request& req, Response& res) {
  const std::string& path = req.path;
  if (startsWith(path, "/install") || startsWith(path, "/api/install") || isStaticFolder(path) ||
      path == "/favicon.ico") {
    return routeInstall(app, req, res);
  }
  res.redirect("/install", 302);
}

// Install-wizard endpoints that reach the database server.
bool installStepWaitsForDatabase(std::string_view path) {
  return path == "/api/install" || path == "/api/install/save" ||
         path == "/api/install/check-config" || path == "/api/install/import-database";
}


}  // namespace

bool AnswersWithoutWaiting(const Request& req) {
  std::string_view path = req.path;
  if (path.find("..") != std::string_view::npos || startsWith(path, "/language/") ||
      isForbiddenFolder(path) || isStaticFolder(path)) {
    return true;
  }
  if (config::Installed()) return false;
  return !installStepWaitsForDatabase(path);
}

void answerForbidden(Response& res) { res.text(403, "forbidden\n"); }

void answerPlainNotFound(Response& res) { res.text(404, "404 page not found\n"); }

namespace {

void serveRequest(App& app, Request& req, Response& res) {
  const std::string& path = req.path;
  if (path.find("..") != std::string::npos) return answerForbidden(res);
  if (startsWith(path, "/language/")) {
    if (!serveLanguagePackAsset(res, req)) answerForbidden(res);
    return;
  }
  if (isForbiddenFolder(path)) return answerForbidden(res);
  // Served alike before and after installation, so without looking for the install lock.
  if (serveStaticFolders(req, res)) return;

  if (config::Installed()) {
    serveInstalled(app, req, res);
  } else {
    serveInstallMode(app, req, res);
  }
}

}  // namespace

void ServeHTTP(App& app, Request& req, Response& res) {
  setSecurityHeaders(app, req, res);
  if (answerSpoolFailure(req, res)) return;
  serveRequest(app, req, res);
  applyCookieRule(app, req, res);
}

}  // namespace nb
