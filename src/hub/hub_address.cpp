/*
 * Chooses the base address of the hub and builds full hub addresses from it. buildTimeBase is
 * asked first and wins whenever it is not empty; otherwise officialHubSite picks one of the two
 * built-in sites from the product code and brand address. Nothing is cached, so a changed brand or
 * test base takes effect on the next call.
 */
#include "hub/hub_address.h"

#include <cstdlib>
#include <mutex>

#include "core/web/product.h"
#include "core/web/text.h"
#include "platform/http/request.h"

#ifndef NB_HUB_API_BASE
#define NB_HUB_API_BASE ""
#endif

namespace nb::hub {
namespace {

std::mutex testing_mutex;
std::string testing_base;

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The unit-test base comes first, then the environment variable in builds with NB_TEST_HOOKS, then
// the compiled-in base. An empty value at one level passes on to the next.
std::string buildTimeBase() {
  {
    std::lock_guard<std::mutex> lock(testing_mutex);
    if (!testing_base.empty()) return testing_base;
  }
#ifdef NB_TEST_HOOKS
  if (const char* env = std::getenv("NIMBORA_TEST_HUB_URL"); env && *env) return env;
#endif
  return NB_HUB_API_BASE;
}

// The official hub site: the hub brand's site for the vardle product (or a code beginning with
// "vd", or a brand address on the hub's host), else the maker's site.
std::string officialHubSite() {
  const std::string code = toLower(trimSpace(GetProductCode()));
  const std::string hub_host = toLower(builtinSites().hub_host);
  // rfind with position 0 is a prefix test. hub_host must be checked for empty because searching
  // for "" succeeds in any brand address.
  const bool use_hub = code == "vardle" || code.rfind("vd", 0) == 0 ||
                       (!hub_host.empty() &&
                        toLower(GetBrandURL()).find(hub_host) != std::string::npos);
  return withoutTrailingSlashes(use_hub ? hubSiteURL() : makerSiteURL());
}

}  // namespace

std::string makerSiteURL() { return builtinSites().maker_url; }
std::string hubSiteURL() { return builtinSites().hub_url; }

std::string hubBaseAddress() {
  const std::string fixed = buildTimeBase();
  // Returned untouched, including any trailing slash.
  if (!fixed.empty()) return fixed;
  return officialHubSite();
}

std::string officialHubAPIURL(std::string_view path,
                              const std::map<std::string, std::string>& params) {
  std::string base = hubBaseAddress();
  if (base.empty()) base = GetBrandURL();
  std::string clean = trimSpace(path);
  size_t first = clean.find_first_not_of('/');
  clean = first == std::string::npos ? "" : clean.substr(first);
  http::Values query;
  for (const auto& [name, value] : params) {
    // Trimming serves only the blank test; the name and value are sent as given.
    if (trimSpace(name).empty() || trimSpace(value).empty()) continue;
    query[name].push_back(value);
  }
  std::string url = base + "/" + clean;
  if (!query.empty()) url += "?" + http::encodeValues(query);
  return url;
}

void setHubBaseForTesting(std::string base) {
  std::lock_guard<std::mutex> lock(testing_mutex);
  testing_base = std::move(base);
}

}  // namespace nb::hub
