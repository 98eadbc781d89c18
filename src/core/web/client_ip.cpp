/*
 * Works out a request's client address and whether it came over HTTPS, using a replaceable set of
 * trusted networks. ClientIP and ArrivedOverHTTPS both cut the peer's host out of the remote
 * address and ask IsTrustedProxy before they act on a forwarding header. SetTrustedProxies swaps
 * the whole set under an exclusive lock, while look-ups share the lock.
 */
#include "core/web/client_ip.h"

#include <fmt/format.h>

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <memory>
#include <shared_mutex>
#include <variant>

#include "core/web/ip_address.h"
#include "core/web/text.h"

namespace nb {
namespace {

namespace ip = boost::asio::ip;
using TrustedEntry = std::variant<ip::network_v4, ip::network_v6>;

std::shared_mutex g_trusted_mu;
std::vector<TrustedEntry> g_trusted;

std::optional<TrustedEntry> parseTrustedEntry(const std::string& text) {
  const size_t slash = text.find('/');
  // Without a slash, substr takes the whole text and the prefix length stays at its maximum, so
  // the entry covers a single address.
  auto addr = parseIPAddress(text.substr(0, slash));
  if (!addr) return std::nullopt;
  const int max_len = addr->is_v4() ? 32 : 128;
  int prefix_len = max_len;
  if (slash != std::string::npos) {
    const std::string len_text = text.substr(slash + 1);
    // Three digits at most keep std::stoi from overflowing, and the digits-only test rejects a
    // sign or trailing text such as "8x".
    if (len_text.empty() || len_text.size() > 3 ||
        len_text.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    prefix_len = std::stoi(len_text);
    if (prefix_len > max_len) return std::nullopt;
  }
  if (addr->is_v4()) return ip::make_network_v4(addr->to_v4(), prefix_len);
  return ip::make_network_v6(addr->to_v6(), prefix_len);
}

bool entryContains(const TrustedEntry& entry, const ip::address& addr) {
  if (const auto* net4 = std::get_if<ip::network_v4>(&entry)) {
    if (!addr.is_v4()) return false;
    return ip::make_network_v4(addr.to_v4(), net4->prefix_length()).network() == net4->network();
  }
  const auto& net6 = std::get<ip::network_v6>(entry);
  if (!addr.is_v6()) return false;
  return ip::make_network_v6(addr.to_v6(), net6.prefix_length()).network() == net6.network();
}

// The host part of "host:port" or "[v6]:port"; a text that does not split so is kept whole.
std::string hostOfRemoteAddr(std::string_view remote_addr) {
  if (remote_addr.starts_with('[')) {
    const size_t close = remote_addr.find("]:");
    if (close != std::string_view::npos &&
        remote_addr.find(':', close + 2) == std::string_view::npos) {
      return std::string(remote_addr.substr(1, close - 1));
    }
    return std::string(remote_addr);
  }
  const size_t colon = remote_addr.find(':');
  if (colon != std::string_view::npos &&
      remote_addr.find(':', colon + 1) == std::string_view::npos) {
    return std::string(remote_addr.substr(0, colon));
  }
  return std::string(remote_addr);
}

std::vector<std::string> splitForwardedFor(std::string_view value) {
  std::vector<std::string> entries;
  size_t start = 0;
  // The <= lets an empty value or a trailing comma yield an empty last entry; ClientIP skips
  // those.
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    entries.push_back(trimSpace(value.substr(start, comma - start)));
    start = comma + 1;
  }
  return entries;
}

}  // namespace

Error SetTrustedProxies(const std::vector<std::string>& entries) {
  std::vector<TrustedEntry> parsed;
  for (const std::string& raw : entries) {
    const std::string text = trimSpace(raw);
    if (text.empty()) continue;
    auto entry = parseTrustedEntry(text);
    if (!entry) return Error(fmt::format("trusted proxy {:?} is not an address or network", text));
    parsed.push_back(*entry);
  }
  std::unique_lock lock(g_trusted_mu);
  g_trusted = std::move(parsed);
  return Error();
}

bool IsTrustedProxy(std::string_view ip_text) {
  auto addr = parseIPAddress(ip_text);
  if (!addr) return false;
  std::shared_lock lock(g_trusted_mu);
  for (const TrustedEntry& entry : g_trusted) {
    if (entryContains(entry, *addr)) return true;
  }
  return false;
}

bool ArrivedOverHTTPS(const http::Request& req) {
  if (req.tls) return true;
  return IsTrustedProxy(hostOfRemoteAddr(req.remote_addr)) &&
         toLower(trimSpace(req.header("X-Forwarded-Proto"))) == "https";
}

std::string ClientIP(std::string_view remote_addr, std::string_view forwarded_for,
                     const std::vector<std::string>& real_ips) {
  std::string peer = hostOfRemoteAddr(remote_addr);
  if (!IsTrustedProxy(peer)) return peer;
  const std::vector<std::string> entries = splitForwardedFor(forwarded_for);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!it->empty() && !IsTrustedProxy(*it)) return *it;
  }
  if (!real_ips.empty()) {
    std::string real_ip = trimSpace(real_ips.front());
    if (!real_ip.empty()) return real_ip;
  }
  return peer;
}

}  // namespace nb
