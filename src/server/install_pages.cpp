// The install-mode router and the restart-required page. The wizard itself is still to come:
// /install says so, and its API answers like an unknown path.
#include <string_view>

#include "core/config/config.h"
#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "server/handlers.h"

namespace nb {
namespace {

// Answers requests around installation by trying cases in order: icon and asset folders, the
// install API, then the install state. That state picks between a redirect to the front page, the
// restart notice and the wizard notice. Both notices take their markup from simplePage and their
// language from prefersEnglish, and forbid storing, since the same address answers differently
// once the install state changes.
bool startsWith(std::string_view s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// The first source present decides: the query, then the cookie, then the default language. A query
// value that does not normalize to "en" gives the Chinese text even beside an English cookie.
bool prefersEnglish(const Request& req) {
  std::string q = req.queryValue("lang");
  if (!q.empty()) return normalizeLang(q) == "en";
  if (auto c = req.cookie("nb_install_lang")) return normalizeLang(*c) == "en";
  return normalizeLang(GetI18n().DefaultLang()) == "en";
}

// Texts go into the markup without HTML escaping, so callers pass fixed strings, as both callers
// here do.
std::string simplePage(bool en, std::string_view title_zh, std::string_view title_en,
                       std::string_view body_zh, std::string_view body_en) {
  std::string title(en ? title_en : title_zh);
  std::string body(en ? body_en : body_zh);
  return "<!doctype html><html lang=\"" + std::string(en ? "en" : "zh-CN") +
         "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
         "content=\"width=device-width, initial-scale=1\"><title>" +
         title + "</title><link rel=\"stylesheet\" href=\"/static/css/site.css\"></head>"
                 "<body><main class=\"nb-notice-page\"><h1>" +
         title + "</h1><p>" + body + "</p></main></body></html>\n";
}

void serveWizardPlaceholder(Request& req, Response& res) {
  res.setHeader("Cache-Control", "no-store");
  res.html(200, simplePage(prefersEnglish(req), "安装向导", "Install wizard",
                           "本站尚未安装。浏览器安装向导即将提供。",
                           "This site is not installed yet. The browser install wizard is coming."));
}

}  // namespace

void ServeInstallRestartRequired(App&, Request& req, Response& res) {
  res.setHeader("Cache-Control", "no-store");
  res.html(503, simplePage(prefersEnglish(req), "需要重启", "Restart required",
                           "安装已完成，请重启服务后再访问本站。",
                           "Installation is complete. Please restart the server, then reload this page."));
}

void routeInstall(App& app, Request& req, Response& res) {
  const std::string& path = req.path;
  if (path == "/favicon.ico") {
    http::serveFile(req, res, "static/favicon.ico");
    return;
  }
  // The matched prefix is cut off and the rest is looked up under its root: "/assets/a.css" asks
  // for "a.css" in template/default/assets. This runs before the install check because the notice
  // pages load /static/css/site.css.
  for (auto [prefix, root] : {std::pair<std::string_view, const char*>{"/static/", "static"},
                              {"/template/", "template"},
                              {"/assets/", "template/default/assets"}}) {
    if (startsWith(path, prefix)) {
      http::serveDir(req, res, root, std::string_view(path).substr(prefix.size()));
      return;
    }
  }
  // Matched before the installed check, so these calls reach the install API in either state.
  if (startsWith(path, "/api/install")) return routeInstallAPI(app, req, res);
  if (config::Installed()) {
    // A temporary redirect, so browsers do not remember it as the lasting answer for this path.
    if (DB()) return res.redirect("/", 302);
    return ServeInstallRestartRequired(app, req, res);
  }
  serveWizardPlaceholder(req, res);
}

}  // namespace nb
