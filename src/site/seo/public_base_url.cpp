/*
 * Builds the scheme and host that start a request's absolute links, without trailing slash.
 */
#include "core/web/text.h"
#include "site/seo/seo.h"

namespace nb {

std::string publicBaseURL(const http::Request& req) {
  const bool secure = req.tls || toLower(req.header("X-Forwarded-Proto")) == "https";
  return (secure ? "https://" : "http://") + req.host();
}

}  // namespace nb
