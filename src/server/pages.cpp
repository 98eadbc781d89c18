// The public page router. Sign-in, registration and password reset are served; the other
// public pages are not built yet, so every other page path answers the not-found page.
#include "server/pages.h"

#include "accounts/auth/auth.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "server/handlers.h"

namespace nb {

void pageNotFound(App& app, Request& req, Response& res) {
  Value data = baseData(app, req);
  data["PageTitle"] = TLang(ResolveLanguage(req), "page.not_found");
  data["NoIndex"] = true;
  data["RequestPath"] = req.path;
  res.status = 404;
  render(app, req, res, "template/default/public/404.html", std::move(data));
}

void routePages(App& app, Request& req, Response& res) {
  const std::string& path = req.path;
  if (path == "/login") return pageLogin(app, req, res, "user");
  if (path == "/register") return pageRegister(app, req, res);
  if (path == "/reset") return pageReset(app, req, res);
  pageNotFound(app, req, res);
}

}  // namespace nb
