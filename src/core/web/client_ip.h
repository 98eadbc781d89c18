#pragma once
// The client address of a request. Forwarding headers are believed only from trusted proxies.
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/request.h"

namespace nb {

// Replaces the set of trusted proxies: each entry is an address ("10.0.0.2", "::1") or a
// network in CIDR form ("10.0.0.0/8"). An entry that does not parse is an error and leaves the
// set unchanged. Until it is called the set is empty: forwarding headers are then never
// believed (the configuration's default list names loopback).
Error SetTrustedProxies(const std::vector<std::string>& entries);

bool IsTrustedProxy(std::string_view ip);

// remote_addr is "host:port" ("[v6]:port" for IPv6); forwarded_for is the X-Forwarded-For
// value and real_ips the X-Real-IP values.
std::string ClientIP(std::string_view remote_addr, std::string_view forwarded_for,
                     const std::vector<std::string>& real_ips);

// Defined inline so that this folder needs only the Request header, not the HTTP library.
inline std::string ClientIP(const http::Request& req) {
  return ClientIP(req.remote_addr, req.header("X-Forwarded-For"), req.headers.getAll("X-Real-IP"));
}

// The request reached the site over HTTPS: a TLS connection here, or a trusted proxy's
// X-Forwarded-Proto says "https" (any letter case).
bool ArrivedOverHTTPS(const http::Request& req);

// The one rule for every cookie the site sets: Secure when the configuration asks for it
// (app.cookie_secure) or the request arrived over HTTPS.
inline bool SecureCookiesFor(bool configured_secure, const http::Request& req) {
  return configured_secure || ArrivedOverHTTPS(req);
}

}  // namespace nb
