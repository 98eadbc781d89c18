/*
 * Parses IP literals and decides whether an address counts as public. isNonPublicAddress sends
 * IPv4 straight to isNonPublicV4, which joins the local ranges, the reserved ranges and this
 * machine's own addresses. IPv6 is judged as a whole first; then carriedIPv4 extracts the IPv4
 * addresses embedded in it and these go through the same isNonPublicV4, so both families share one
 * IPv4 rule. The only state kept between calls is the interface list cached in ownAddresses,
 * guarded by its own mutex.
 */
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
  // A /10 ends two bits into the second byte, hence the mask 0xC0: fe80 to febf match, fec0 does
  // not.
  const bool link_local = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;            // fe80::/10
  // The low half of the second byte is the multicast scope; the high half holds flags and is
  // ignored, so ff12:: matches as well as ff02::.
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
  // The lock is held through a refresh and callers get a copy, so no thread reads the vector while
  // another refills it.
  static std::mutex mu;
  static std::vector<address> cached;
  static std::chrono::steady_clock::time_point read_at;
  std::lock_guard lock(mu);
  const auto now = std::chrono::steady_clock::now();
  // A zero read_at means the list was never read. It needs its own test because the steady clock
  // may count from boot, and within the first minute the empty cache would pass for fresh.
  if (read_at != std::chrono::steady_clock::time_point{} && now - read_at < std::chrono::minutes(1)) {
    return cached;
  }
  read_at = now;
  cached.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return cached;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs lists interfaces without an address too, with a null ifa_addr.
    if (!it->ifa_addr) continue;
    if (it->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      // The socket structure holds network byte order, while address_v4 takes its integer in host
      // order.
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

address_v4 v4Of(const address_v6::bytes_type& b, size_t a, size_t b1, size_t c, size_t d) {
  return address_v4(address_v4::bytes_type{b[a], b[b1], b[c], b[d]});
}

address_v4 lastFourBytes(const address_v6::bytes_type& b) { return v4Of(b, 12, 13, 14, 15); }

bool zeroBytes(const address_v6::bytes_type& b, size_t from, size_t to) {
  return std::all_of(b.begin() + from, b.begin() + to, [](unsigned char x) { return x == 0; });
}

bool startsWith(const address_v6::bytes_type& b, std::initializer_list<unsigned char> prefix) {
  return std::equal(prefix.begin(), prefix.end(), b.begin());
}

// In the local-use NAT64 prefix 64:ff9b:1::/48 the gateway's own prefix may be /48 to /96, so
// the IPv4 address may sit at any of the places those lengths give it (bits 64-71 stay zero
// and the bits after the address too; /96 puts it last).
void addLocalNAT64(const address_v6::bytes_type& b, std::vector<address_v4>& carried) {
  // The address does not tell which prefix length the gateway uses, so each layout that fits adds
  // a candidate, and one non-public candidate is enough for isNonPublicAddress to refuse.
  carried.push_back(lastFourBytes(b));
  if (b[8] != 0) return;
  // The address straddles byte 8, which is skipped: 64:ff9b:1:7f00:0:100:: has 7f 00 in bytes 6-7
  // and 00 01 in bytes 9-10, giving 127.0.0.1.
  if (zeroBytes(b, 11, 16)) carried.push_back(v4Of(b, 6, 7, 9, 10));   // /48
  if (zeroBytes(b, 12, 16)) carried.push_back(v4Of(b, 7, 9, 10, 11));  // /56
  if (zeroBytes(b, 13, 16)) carried.push_back(v4Of(b, 9, 10, 11, 12));  // /64
}

// The IPv4 addresses that an IPv6 address carries and reaches: IPv4-mapped (::ffff:a.b.c.d),
// IPv4-translated (::ffff:0:a.b.c.d), IPv4-compatible (::a.b.c.d; :: and ::1 are left to the
// IPv6 rules), NAT64 (64:ff9b::a.b.c.d, and the local-use 64:ff9b:1::/48), whose gateway
// forwards to a.b.c.d, 6to4 (2002:AABB:CCDD::/48 reaches AA.BB.CC.DD) and Teredo
// (2001:0::/32, whose client is the last 32 bits inverted).
std::vector<address_v4> carriedIPv4(const address_v6& addr) {
  using boost::asio::ip::v4_mapped;
  // This test must come before the conversion, since make_address_v4 throws for an address that is
  // not IPv4-mapped.
  if (addr.is_v4_mapped()) return {boost::asio::ip::make_address_v4(v4_mapped, addr)};
  const address_v6::bytes_type b = addr.to_bytes();
  std::vector<address_v4> carried;
  if (zeroBytes(b, 0, 12) && !addr.is_unspecified() && !addr.is_loopback()) {
    carried.push_back(lastFourBytes(b));
  } else if (zeroBytes(b, 0, 8) && b[8] == 0xFF && b[9] == 0xFF && zeroBytes(b, 10, 12)) {
    carried.push_back(lastFourBytes(b));
  } else if (startsWith(b, {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01})) {
    addLocalNAT64(b, carried);
  } else if (startsWith(b, {0x00, 0x64, 0xFF, 0x9B}) && zeroBytes(b, 4, 12)) {
    carried.push_back(lastFourBytes(b));
  } else if (startsWith(b, {0x20, 0x02})) {
    // 2002:7f00:1:: has 7f 00 00 01 in bytes 2-5 and so gives 127.0.0.1.
    carried.push_back(v4Of(b, 2, 3, 4, 5));
  } else if (startsWith(b, {0x20, 0x01, 0x00, 0x00})) {
    // Last bytes 80 ff ff fe invert to 7f 00 00 01, that is 127.0.0.1.
    carried.push_back(address_v4(~lastFourBytes(b).to_uint()));
  }
  return carried;
}

bool isOwnAddress(const address& addr) {
  const std::vector<address> own = ownAddresses();
  return std::find(own.begin(), own.end(), addr) != own.end();
}

bool isNonPublicV4(const address_v4& addr) {
  return isLocalV4(addr) || isReservedV4(addr) || isOwnAddress(address(addr));
}

}  // namespace

bool isNonPublicAddress(const address& given) {
  if (given.is_v4()) return isNonPublicV4(given.to_v4());
  if (isLocalAddress(given) || isOwnAddress(given)) return true;
  const std::vector<address_v4> carried = carriedIPv4(given.to_v6());
  // Includes the own-address test, so an interface's IPv4 address is also recognised when wrapped
  // in an IPv6 form such as NAT64.
  return std::any_of(carried.begin(), carried.end(), isNonPublicV4);
}

std::optional<address> parseIPAddress(std::string_view text) {
  boost::system::error_code ec;
  // The error_code overload reports malformed text through ec instead of throwing.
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
  // Callers may pass an address that did not come from parseIPAddress, so the mapped form is
  // unwrapped here too; isLocalV6 has no rule for ::ffff:10.0.0.1.
  if (v6.is_v4_mapped()) {
    return isLocalV4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  }
  return isLocalV6(v6);
}

}  // namespace nb
