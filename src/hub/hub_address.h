#pragma once
// Addresses of the maker's hub: the base address every hub call starts from, and the one
// builder of hub addresses.
#include <map>
#include <string>
#include <string_view>

namespace nb::hub {

// The hub base address, chosen afresh on every call: the build-time base when the build sets
// one (used exactly), else the built-in hub site for the vardle product (or a brand address on
// the hub's host), else the maker's site; "" only when the build carries no site at all.
std::string hubBaseAddress();

// base + "/" + path (leading "/" stripped) + "?" + the pairs whose name and value are not blank,
// form-encoded with names in ascending order; no "?" when no pair is left. Falls back to the
// brand address when there is no hub base.
std::string officialHubAPIURL(std::string_view path,
                              const std::map<std::string, std::string>& params);

// The two fixed official sites of the build: the maker's site and the hub brand's site.
std::string makerSiteURL();
std::string hubSiteURL();

// Test builds only (NIMBORA_TEST_HOOKS): the environment variable NIMBORA_TEST_HUB_URL, when set,
// replaces the hub base address. Unit tests use the setter (an empty text restores the build's).
void setHubBaseForTesting(std::string base);

}  // namespace nb::hub
