#include "core/web/ip_address.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace nb {
namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

bool inNetworkV4(uint32_t ip, uint32_t network, int prefix_len) {
  const uint32_t mask = prefix_len == 0 ? 0 : ~uint32_t{0} << (32 - prefix_len);
  return (ip & mask) == (network & mask);
}

bool isLocalV4(const address_v4& addr) {
  const uint32_t ip = addr.to_uint();
  return inNetworkV4(ip, 0x7F000000, 8)      // 127.0.0.0/8 loopback
         || inNetworkV4(ip, 0x0A000000, 8)   // 10.0.0.0/8
         || inNetworkV4(ip, 0xAC100000, 12)  // 172.16.0.0/12
         || inNetworkV4(ip, 0xC0A80000, 16)  // 192.168.0.0/16
         || inNetworkV4(ip, 0xA9FE0000, 16)  // 169.254.0.0/16 link-local
         || inNetworkV4(ip, 0xE0000000, 24)  // 224.0.0.0/24 link-local multicast
         || ip == 0;                         // 0.0.0.0 reaches this host
}

bool isLocalV6(const address_v6& addr) {
  const address_v6::bytes_type b = addr.to_bytes();
  const bool unique_local = (b[0] & 0xFE) == 0xFC;                          // fc00::/7
  const bool link_local = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;            // fe80::/10
  const bool link_local_multicast = b[0] == 0xFF && (b[1] & 0x0F) == 0x02;  // ff02::/16 …
  return addr.is_loopback() || addr.is_unspecified() || unique_local || link_local ||
         link_local_multicast;
}

bool isReservedV4(const address_v4& addr) {
  const uint32_t ip = addr.to_uint();
  return inNetworkV4(ip, 0x00000000, 8)      // 0.0.0.0/8 "this network"
         || inNetworkV4(ip, 0x64400000, 10)  // 100.64.0.0/10 shared address space
         || inNetworkV4(ip, 0xC6120000, 15)  // 198.18.0.0/15 benchmarking
         || inNetworkV4(ip, 0xF0000000, 4);  // 240.0.0.0/4 reserved, broadcast
}

// The addresses of this machine's interfaces, read again at most once a minute.
std::vector<address> ownAddresses() {
  static std::mutex mu;
  static std::vector<address> cached;
  static std::chrono::steady_clock::time_point read_at;
  std::lock_guard lock(mu);
  const auto now = std::chrono::steady_clock::now();
  if (read_at != std::chrono::steady_clock::time_point{} && now - read_at < std::chrono::minutes(1)) {
    return cached;
  }
  read_at = now;
  cached.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return cached;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      cached.emplace_back(address_v4(ntohl(in->sin_addr.s_addr)));
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      address_v6::bytes_type bytes;
      std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr), bytes.begin());
      cached.emplace_back(address_v6(bytes));
    }
  }
  ::freeifaddrs(list);
  return cached;
}

address_v4 lastFourBytes(const address_v6::bytes_type& b) {
  return address_v4(address_v4::bytes_type{b[12], b[13], b[14], b[15]});
}

bool zeroBytes(const address_v6::bytes_type& b, size_t from, size_t to) {
  return std::all_of(b.begin() + from, b.begin() + to, [](unsigned char x) { return x == 0; });
}

// The IPv4 address that an IPv6 address carries and reaches: IPv4-mapped (::ffff:a.b.c.d),
// IPv4-compatible (::a.b.c.d; :: and ::1 are left to the IPv6 rules) and the NAT64 well-known
// prefix (64:ff9b::a.b.c.d), which a NAT64 gateway forwards to a.b.c.d.
std::optional<address_v4> embeddedIPv4(const address_v6& addr) {
  using boost::asio::ip::v4_mapped;
  if (addr.is_v4_mapped()) return boost::asio::ip::make_address_v4(v4_mapped, addr);
  const address_v6::bytes_type b = addr.to_bytes();
  if (zeroBytes(b, 0, 12) && !addr.is_unspecified() && !addr.is_loopback()) {
    return lastFourBytes(b);
  }
  const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B;
  if (nat64 && zeroBytes(b, 4, 12)) return lastFourBytes(b);
  return std::nullopt;
}

bool isOwnAddress(const address& addr) {
  const std::vector<address> own = ownAddresses();
  return std::find(own.begin(), own.end(), addr) != own.end();
}

}  // namespace

bool isNonPublicAddress(const address& given) {
  if (given.is_v6() && isOwnAddress(given)) return true;
  address addr = given;
  if (addr.is_v6()) {
    if (std::optional<address_v4> inner = embeddedIPv4(addr.to_v6())) addr = address(*inner);
  }
  if (isLocalAddress(addr)) return true;
  if (addr.is_v4() && isReservedV4(addr.to_v4())) return true;
  return isOwnAddress(addr);
}

std::optional<address> parseIPAddress(std::string_view text) {
  boost::system::error_code ec;
  address addr = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6()));
  }
  return addr;
}

bool isLocalAddress(const address& addr) {
  if (addr.is_v4()) return isLocalV4(addr.to_v4());
  const address_v6 v6 = addr.to_v6();
  if (v6.is_v4_mapped()) {
    return isLocalV4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  }
  return isLocalV6(v6);
}

}  // namespace nb
