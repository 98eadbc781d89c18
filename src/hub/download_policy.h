#pragma once
// The download-address policy: which package addresses (upgrade packages, IP-region databases)
// the server is willing to fetch, and the addresses a checked download must connect to.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb::hub {

// An address the policy accepted. A download connects only to `addresses` (when there are
// any) through curlResolveEntry, so a name cannot resolve elsewhere between check and fetch.
struct CheckedDownloadAddress {
  std::string url;     // trimmed
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case, without port and IPv6 brackets
  int port = 0;
  std::vector<std::string> addresses;  // resolved numeric addresses; empty: let curl resolve
};

// Checks the policy: http(s) only (https only, unless plain http is allowed for tests), a host
// on the official host list passes, any other host passes only when it and every address it
// resolves to are public. nullopt when refused; never fails otherwise.
std::optional<CheckedDownloadAddress> checkDownloadAddress(std::string_view url);
bool isAllowedOTAPackageURL(std::string_view url);

// "host:port:addr1,addr2" for CURLOPT_RESOLVE; "" when there is nothing to pin.
std::string curlResolveEntry(const CheckedDownloadAddress& checked);

// Lower-case host names (no port) of the hub base address, the brand site and the two fixed
// official sites; no duplicates, built afresh on every call.
std::vector<std::string> officialOTAAllowedHosts();

// True when the host is "localhost" (or under ".localhost"), a private or special literal, does
// not resolve, or resolves to any private or special address.
bool otaHostIsPrivateOrLoopback(std::string_view host);

// The shared outgoing-request test (isNonPublicAddress) of an address written as text; true as
// well for text that is not an IP address.
bool ipIsPrivateOrSpecial(std::string_view ip);

// The system resolver: every numeric address of a name; empty when it does not resolve.
using HostResolver = std::function<std::vector<std::string>(const std::string& host)>;
std::vector<std::string> resolveHostAddresses(const std::string& host);

// Tests replace the resolver (nullptr restores the system one) and may allow plain http. In
// builds with test hooks, NIMBORA_TEST_PLAIN_HTTP_DOWNLOADS=1 allows plain http as well.
void setHostResolverForTesting(HostResolver resolver);
void setPlainHttpDownloadsForTesting(bool allowed);

}  // namespace nb::hub
