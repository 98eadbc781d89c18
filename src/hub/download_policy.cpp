/*
 * Decides whether a package address may be fetched and collects the numeric addresses the download
 * is pinned to. checkDownloadAddress has curl parse the text, tests the scheme, compares the host
 * with the official list and then tests the literal or each resolved address. curlResolveEntry
 * turns an accepted result into the text curl needs for pinning. The resolver override and the
 * plain-http switch are process-wide, the first behind a mutex and the second atomic.
 */
#include "hub/download_policy.h"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/web/ip_address.h"
#include "core/web/product.h"
#include "core/web/text.h"
#include "hub/hub_address.h"

namespace nb::hub {
namespace {

std::mutex resolver_mutex;
HostResolver resolver_override;
std::atomic<bool> plain_http_for_testing{false};

bool plainHttpAllowed() {
  if (plain_http_for_testing.load()) return true;
#ifdef NB_TEST_HOOKS
  // Exactly "1" switches it on; the variable is not consulted at all in builds without
  // NB_TEST_HOOKS.
  const char* env = std::getenv("NIMBORA_TEST_PLAIN_HTTP_DOWNLOADS");
  return env && std::string_view(env) == "1";
#else
  return false;
#endif
}

std::vector<std::string> resolve(const std::string& host) {
  // Copied under the lock and called outside it, because a name lookup can take long and would
  // block other checks.
  HostResolver chosen;
  {
    std::lock_guard<std::mutex> lock(resolver_mutex);
    chosen = resolver_override;
  }
  return chosen ? chosen(host) : resolveHostAddresses(host);
}

struct UrlParts {
  std::string scheme;
  std::string host;
  int port = 0;
};

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// curl allocates the returned text, so it is copied and released with curl_free. A part that is
// absent and a part that cannot be read both come back as "".
std::string urlPart(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return "";
  std::string out(text);
  curl_free(text);
  return out;
}

// Parsed by curl itself, so the host checked is the host curl would connect to.
std::optional<UrlParts> parseURL(const std::string& text) {
  UrlHandle url(curl_url(), &curl_url_cleanup);
  // With flags 0 curl rejects an address without a scheme instead of guessing one.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = toLower(urlPart(url.get(), CURLUPART_SCHEME));
  parts.host = toLower(urlPart(url.get(), CURLUPART_HOST));
  // curl returns an IPv6 host in brackets; "[::1]" becomes "::1", the form in which hosts are
  // stored and compared here.
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  // CURLU_DEFAULT_PORT fills in the scheme's port when the address names none, so an https address
  // gives 443. A pin entry needs this number.
  const std::string port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parts.port = port.empty() ? 0 : std::atoi(port.c_str());
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

std::string hostOf(const std::string& address) {
  const std::string trimmed = trimSpace(address);
  if (trimmed.empty()) return "";
  std::optional<UrlParts> parts = parseURL(trimmed);
  return parts ? parts->host : "";
}

// nullopt means the text is a name and not an IP address. The error_code overload keeps
// make_address from throwing on names.
std::optional<boost::asio::ip::address> literalAddress(std::string_view text) {
  std::string host(text);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  return address;
}

}  // namespace

std::vector<std::string> resolveHostAddresses(const std::string& host) {
  addrinfo hints{};
  // Asks for IPv4 and IPv6 together, so that the policy sees both kinds of address a name has.
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return {};
  std::vector<std::string> out;
  for (addrinfo* it = found; it; it = it->ai_next) {
    std::array<char, NI_MAXHOST> text{};
    if (::getnameinfo(it->ai_addr, it->ai_addrlen, text.data(), text.size(), nullptr, 0,
                      NI_NUMERICHOST) != 0) {
      continue;
    }
    std::string address(text.data());
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  ::freeaddrinfo(found);
  return out;
}

bool ipIsPrivateOrSpecial(std::string_view ip) {
  std::optional<boost::asio::ip::address> address = literalAddress(trimSpace(ip));
  if (!address) return true;
  return isNonPublicAddress(*address);
}

// The localhost names and literals are decided without a lookup. For other names one non-public
// address is enough for true, and so is an empty lookup result.
bool otaHostIsPrivateOrLoopback(std::string_view host_text) {
  const std::string host = toLower(trimSpace(host_text));
  if (host.empty() || host == "localhost" || host.ends_with(".localhost")) return true;
  if (literalAddress(host)) return ipIsPrivateOrSpecial(host);
  const std::vector<std::string> addresses = resolve(host);
  if (addresses.empty()) return true;
  return std::any_of(addresses.begin(), addresses.end(),
                     [](const std::string& a) { return ipIsPrivateOrSpecial(a); });
}

std::vector<std::string> officialOTAAllowedHosts() {
  std::vector<std::string> hosts;
  for (const std::string& source : {hubBaseAddress(), GetBrandURL(), makerSiteURL(),
                                    hubSiteURL()}) {
    std::string host = hostOf(source);
    // A source that is unset or does not parse gives "" and is left out, so the list holds no
    // empty host.
    if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end()) {
      hosts.push_back(std::move(host));
    }
  }
  return hosts;
}

// Each step returns nullopt at the first failure, and the fields are filled only after the scheme
// has passed. An official host skips the public-address tests but not the scheme test.
std::optional<CheckedDownloadAddress> checkDownloadAddress(std::string_view url_text) {
  CheckedDownloadAddress checked;
  checked.url = trimSpace(url_text);
  if (checked.url.empty()) return std::nullopt;
  std::optional<UrlParts> parts = parseURL(checked.url);
  if (!parts) return std::nullopt;
  const bool scheme_ok = parts->scheme == "https" || (parts->scheme == "http" && plainHttpAllowed());
  if (!scheme_ok) return std::nullopt;
  checked.scheme = parts->scheme;
  checked.host = parts->host;
  checked.port = parts->port;

  const std::vector<std::string> official = officialOTAAllowedHosts();
  // Whole host names are compared, so a subdomain of an official host is not official itself.
  const bool is_official =
      std::find(official.begin(), official.end(), checked.host) != official.end();
  if (literalAddress(checked.host)) {
    // An official host may be a private literal, which lets a hub base on an internal address
    // work.
    if (!is_official && ipIsPrivateOrSpecial(checked.host)) return std::nullopt;
    return checked;  // a literal needs no pin
  }
  if (!is_official && (checked.host == "localhost" || checked.host.ends_with(".localhost"))) {
    return std::nullopt;
  }
  checked.addresses = resolve(checked.host);
  // An official name is accepted even when the lookup found nothing; addresses is then empty and
  // curl does its own lookup.
  if (is_official) return checked;
  if (checked.addresses.empty()) return std::nullopt;
  // All addresses must pass, because the pin entry lists them all and curl may connect to
  // whichever answers.
  for (const std::string& address : checked.addresses) {
    if (ipIsPrivateOrSpecial(address)) return std::nullopt;
  }
  return checked;
}

bool isAllowedOTAPackageURL(std::string_view url) { return checkDownloadAddress(url).has_value(); }

std::string curlResolveEntry(const CheckedDownloadAddress& checked) {
  // Without an address or a known port no entry can be formed, and the caller gets "".
  if (checked.addresses.empty() || checked.port <= 0) return "";
  std::string entry = checked.host + ":" + std::to_string(checked.port) + ":";
  for (size_t i = 0; i < checked.addresses.size(); ++i) {
    if (i > 0) entry += ",";
    const std::string& a = checked.addresses[i];
    entry += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }
  return entry;
}

void setHostResolverForTesting(HostResolver resolver) {
  std::lock_guard<std::mutex> lock(resolver_mutex);
  resolver_override = std::move(resolver);
}

void setPlainHttpDownloadsForTesting(bool allowed) { plain_http_for_testing.store(allowed); }

}  // namespace nb::hub
