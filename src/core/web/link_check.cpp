/*
 * Decides whether a link may be followed, going from cheap tests to costly ones: URL shape,
 * scheme, local host names, IP literals, and only then a lookup. One non-public address among the
 * results refuses the link. Lookups go through resolveHost, which uses the replaceable g_resolver
 * when set and systemResolve otherwise.
 */
#include "core/web/link_check.h"

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <optional>

#include "core/web/ip_address.h"
#include "core/web/text.h"
#include "core/web/url_parts.h"

namespace nb {
namespace {

std::mutex g_resolver_mu;
HostResolver g_resolver;

Result<std::vector<std::string>> systemResolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return Error(fmt::format("lookup {}: {}", host, gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char text[NI_MAXHOST];
    // NI_NUMERICHOST gives the address as digits, with no reverse lookup, so that parseIPAddress
    // can read it.
    if (getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) ==
        0) {
      addresses.emplace_back(text);
    }
  }
  return addresses;
}

Result<std::vector<std::string>> resolveHost(const std::string& host) {
  HostResolver resolver;
  {
    // Only the copy is made under the lock; a slow lookup then neither blocks other threads nor
    // deadlocks if the resolver calls setHostResolverForTesting.
    std::lock_guard<std::mutex> lock(g_resolver_mu);
    resolver = g_resolver;
  }
  return resolver ? resolver(host) : systemResolve(host);
}

bool isLocalHostName(const std::string& host) {
  const std::string lower = toLower(host);
  return lower == "localhost" || lower.ends_with(".local");
}

}  // namespace

const Error& invalidLinkError() {
  static const Error kError("链接地址无效");
  return kError;
}

const Error& localLinkError() {
  static const Error kError("不允许内网或本机链接");
  return kError;
}

Error IsPrivateURL(std::string_view url) {
  std::optional<detail::ParsedUrl> parsed = detail::ParsedUrl::parse(trimSpace(url));
  if (!parsed) return invalidLinkError();
  const std::string scheme = toLower(parsed->scheme());
  const std::string host = parsed->host();
  if (scheme != "http" && scheme != "https") return invalidLinkError();
  if (host.empty()) return invalidLinkError();
  if (isLocalHostName(host)) return localLinkError();
  // A literal is decided here without a lookup; a default-constructed Error means the link passed.
  if (auto literal = parseIPAddress(host)) {
    return isNonPublicAddress(*literal) ? localLinkError() : Error();
  }

  auto addresses = resolveHost(host);
  // A failed lookup returns its own error, so an unresolvable host does not pass.
  if (!addresses) return addresses.error();
  for (const std::string& text : *addresses) {
    auto addr = parseIPAddress(text);
    if (addr && isNonPublicAddress(*addr)) return localLinkError();
  }
  return Error();
}

Result<std::vector<std::string>> ResolveHostAddresses(const std::string& host) {
  return resolveHost(host);
}

// Also changes what ResolveHostAddresses returns; a lookup already running keeps the resolver it
// copied.
void setHostResolverForTesting(HostResolver resolver) {
  std::lock_guard<std::mutex> lock(g_resolver_mu);
  g_resolver = std::move(resolver);
}

}  // namespace nb
