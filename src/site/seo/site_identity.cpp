#include "core/db/settings.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "site/seo/seo.h"

namespace nb {

std::string publicBaseURL(const http::Request& req) {
  const bool secure = req.tls || toLower(req.header("X-Forwarded-Proto")) == "https";
  return (secure ? "https://" : "http://") + req.host();
}

std::string siteDisplayName(App& app) {
  std::string name = trim(GetSetting("site_name", ""));
  if (!name.empty()) return name;
  if (app.Cfg) name = trim(app.Cfg->App.Name);
  if (!name.empty()) return name;
  return GetProductDisplayName();
}

}  // namespace nb
