/*
 * Finds the base address of a new site and brings every candidate into one form. The form's
 * address is tried first, then three header readers in a fixed order, and the first non-empty
 * result wins. Each reader ends in NormalizeInstallSiteURL, so headers meet the same rules as
 * typed text. An empty string means "no usable address" throughout.
 */
#include "install/site_url.h"

#include <boost/url/parse.hpp>

#include "core/web/text.h"

namespace nb {
namespace {

std::string firstListItem(std::string_view list) {
  return trimSpace(list.substr(0, list.find(',')));
}

// Scheme "://" host "/" of an absolute address, or "" when it lacks either.
std::string schemeAndHost(std::string_view address) {
  // This parser also accepts relative references; they are turned away below for their empty
  // scheme.
  auto parsed = boost::urls::parse_uri_reference(address);
  if (!parsed) return "";
  std::string scheme(parsed->scheme());
  std::string host(parsed->encoded_host_and_port());
  if (scheme.empty() || host.empty()) return "";
  return scheme + "://" + host + "/";
}

std::string fromOrigin(const http::Request& req) {
  std::string origin = trimSpace(req.header("Origin"));
  // An Origin of "null" becomes "null/", which has no scheme, so the next source is tried.
  return origin.empty() ? "" : NormalizeInstallSiteURL(origin + "/");
}

std::string fromReferer(const http::Request& req) {
  std::string referer = trimSpace(req.header("Referer"));
  return referer.empty() ? "" : NormalizeInstallSiteURL(schemeAndHost(referer));
}

std::string fromRequestHost(const http::Request& req) {
  bool secure = req.tls || toLower(trimSpace(req.header("X-Forwarded-Proto"))) == "https";
  std::string forwarded = trimSpace(req.header("X-Forwarded-Host"));
  std::string host = forwarded.empty() ? trimSpace(req.host()) : firstListItem(forwarded);
  if (host.empty()) return "";
  return NormalizeInstallSiteURL(std::string(secure ? "https" : "http") + "://" + host + "/");
}

}  // namespace

std::string NormalizeInstallSiteURL(std::string_view address) {
  std::string text = trimSpace(address);
  if (text.empty()) return "";
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return "";
  std::string scheme = toLower(trimSpace(parsed->scheme()));
  if (scheme != "http" && scheme != "https") return "";
  std::string host = trimSpace(parsed->encoded_host_and_port());
  if (host.empty()) return "";
  std::string path(parsed->encoded_path());
  while (!path.empty() && path.back() == '/') path.pop_back();
  return scheme + "://" + host + path + "/";
}

std::string ResolveInstallSiteURL(const http::Request* req, std::string_view form_address) {
  std::string resolved = NormalizeInstallSiteURL(form_address);
  if (!resolved.empty() || !req) return resolved;
  for (auto source : {fromOrigin, fromReferer, fromRequestHost}) {
    resolved = source(*req);
    if (!resolved.empty()) return resolved;
  }
  return "";
}

}  // namespace nb
