// Sign-in, registration and reset answer only forms sent from this site's own pages.
#include <boost/url/parse.hpp>

#include <string>

#include "core/guards/same_site.h"
#include "core/web/client_ip.h"
#include "core/web/text.h"

namespace nb {
namespace {

// "host[:port]" in lower case, without a port that is the default of either web scheme.
std::string plainAuthority(std::string_view authority) {
  std::string text = toLower(trimSpace(authority));
  for (std::string_view default_port : {":80", ":443"}) {
    if (text.ends_with(default_port)) text.resize(text.size() - default_port.size());
  }
  return text;
}

// The authority of an absolute http(s) address, or "" when it is not one (also "null").
std::string authorityOf(std::string_view address) {
  const std::string text = trimSpace(address);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return "";
  const std::string scheme = toLower(std::string(parsed->scheme()));
  if (scheme != "http" && scheme != "https") return "";
  return plainAuthority(std::string(parsed->encoded_host_and_port()));
}

// The names this site answers under: the Host header, the forwarded host of a trusted proxy
// and the configured site address.
bool namesThisSite(App& app, const http::Request& req, const std::string& authority) {
  if (authority.empty()) return false;
  if (authority == plainAuthority(req.host())) return true;
  if (IsTrustedProxy(req.remoteIP())) {
    const std::string forwarded = req.header("X-Forwarded-Host");
    if (authority == plainAuthority(forwarded.substr(0, forwarded.find(',')))) return true;
  }
  return app.Cfg && !app.Cfg->Admin.SiteURL.empty() &&
         authority == authorityOf(app.Cfg->Admin.SiteURL);
}

}  // namespace

bool fromThisSite(App& app, const http::Request& req) {
  const std::string origin = trimSpace(req.header("Origin"));
  if (!origin.empty()) return namesThisSite(app, req, authorityOf(origin));
  const std::string referer = trimSpace(req.header("Referer"));
  if (!referer.empty()) return namesThisSite(app, req, authorityOf(referer));
  // Clients that send neither (scripts, old browsers) are not browsers led by another site.
  return true;
}

}  // namespace nb
