/*
 * Builds the not-found page from the common data and leaves the output to render.
 */
#include "core/i18n/i18n.h"
#include "core/render/render.h"

namespace nb {

void pageNotFound(App& app, const http::Request& req, http::Response& res) {
  Value data = baseData(app, req);
  data["PageTitle"] = TLang(ResolveLanguage(req), "page.not_found");
  data["NoIndex"] = true;
  data["RequestPath"] = req.path;
  // render leaves the status alone on success, so it is set here; a template failure still turns
  // it into 500.
  res.status = 404;
  render(app, req, res, "template/default/public/404.html", std::move(data));
}

}  // namespace nb
