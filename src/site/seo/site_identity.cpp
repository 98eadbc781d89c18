#include "core/config/config.h"
#include "core/db/settings.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "site/seo/seo.h"

namespace nb {

namespace {

// The site address the install wizard recorded (admin.site_url) without its trailing slashes;
// "" when none is set or it is not an http(s) address.
std::string configuredSiteURL() {
  ConfigPtr cfg = config::Get();
  if (!cfg) return "";
  std::string url = trim(cfg->Admin.SiteURL);
  const std::string lower = toLower(url);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) return "";
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url.find_first_of(" \t\r\n\"<>") == std::string::npos ? url : "";
}

}  // namespace

// The configured site address wins over the request's Host header, which the client chooses.
std::string publicBaseURL(const http::Request& req) {
  if (std::string configured = configuredSiteURL(); !configured.empty()) return configured;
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
