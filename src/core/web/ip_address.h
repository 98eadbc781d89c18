#pragma once
// IP address parsing and classification, shared by the client-address and link checks.
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nb {

// Parses an IPv4 or IPv6 literal (no brackets, no port); IPv4 written in IPv6 form
// (::ffff:a.b.c.d) comes back as the IPv4 address.
std::optional<boost::asio::ip::address> parseIPAddress(std::string_view text);

// Loopback, private, link-local unicast or link-local multicast, or unspecified (0.0.0.0, ::).
bool isLocalAddress(const boost::asio::ip::address& addr);

// The one test of every outgoing request the server makes for someone else (image host, object
// store, hub, downloads, member links): an address it must not reach. That is a local address,
// shared address space (100.64.0.0/10, where cloud metadata services live), benchmarking
// (198.18.0.0/15), reserved and broadcast (240.0.0.0/4), "this network" (0.0.0.0/8), or an
// address of one of this machine's own network interfaces. An IPv6 address that carries an IPv4
// one (IPv4-mapped, IPv4-translated, IPv4-compatible, NAT64 64:ff9b::/96 and 64:ff9b:1::/48,
// 6to4, Teredo) is also judged by the IPv4 address.
bool isNonPublicAddress(const boost::asio::ip::address& addr);

}  // namespace nb
