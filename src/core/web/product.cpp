/*
 * Answers which of two products this build is and supplies its names, links, locale and logo text.
 * One shared state, built from compile-time macros on first use and normalised at once, feeds the
 * getters, which trim the stored value and fall back to the defaults of the product that the code
 * selects. GetBrandURL also feeds the official link, the detail link and, when no host is set, the
 * host, so a change there spreads to them.
 */
#include "core/web/product.h"

#include <fmt/format.h>

#include "core/web/text.h"
#include "core/web/url_parts.h"

#ifndef NB_PRODUCT_CODE
#error "the build identity (NB_PRODUCT_CODE …) comes from src/core/web/CMakeLists.txt"
#endif

namespace nb {
namespace {

constexpr std::string_view kNimbora = "nimbora";
constexpr std::string_view kVardle = "vardle";
constexpr std::string_view kVardleProductName = "岚栖书简";
constexpr std::string_view kVardleBrand = "Quovel";
constexpr std::string_view kNimboraBrand = "Brennwick";
constexpr std::string_view kNimboraStockLogo = "Nimbora";
constexpr std::string_view kVardleStockLogo = "岚栖书简(Vardle)";

// The sites travel with the identity because normalizeVardle recognises inherited links by
// comparing them with the maker's.
struct IdentityState {
  BrandIdentity identity;
  BuiltinSites sites;
};

bool isVardleCode(std::string_view code) { return toLowerUnicode(trimSpace(code)) == kVardle; }

// Replaces empty values and a few exact stock values; anything else, such as a custom brand name,
// stays. An "en" locale counts as inherited, so a vardle build set to "en" ends up with "zh-cn".
void normalizeVardle(IdentityState& s) {
  BrandIdentity& v = s.identity;
  if (!isVardleCode(v.product_code)) return;
  if (v.product_name.empty() || v.product_name == "Nimbora" || v.product_name == "nimbora" ||
      v.product_name == "Vardle" || v.product_name == "vardle") {
    v.product_name = kVardleProductName;
  }
  if (v.brand_name.empty() || v.brand_name == kNimboraBrand) v.brand_name = kVardleBrand;
  if (v.brand_team.empty() || v.brand_team == "Brennwick Team" || v.brand_team == kNimboraBrand) {
    v.brand_team = kVardleBrand;
  }
  if (v.brand_url.empty() || v.brand_url == s.sites.maker_url) v.brand_url = s.sites.hub_url;
  if (v.brand_host.empty() || v.brand_host == s.sites.maker_host) v.brand_host = s.sites.hub_host;
  if (v.default_locale.empty() || v.default_locale == "en") v.default_locale = "zh-cn";
}

// The static is initialised once even when several threads call; later writes through the
// reference take no lock, so they must not overlap with reads.
IdentityState& state() {
  static IdentityState s = [] {
    IdentityState built{{NB_PRODUCT_CODE, NB_PRODUCT_NAME, NB_BRAND_NAME, NB_BRAND_TEAM,
                         NB_BRAND_URL, NB_BRAND_HOST, NB_DEFAULT_LOCALE},
                        {NB_MAKER_URL, NB_MAKER_HOST, NB_HUB_URL, NB_HUB_HOST}};
    // Calls normalizeVardle directly: normalizeBrandDefaults would enter state() again while its
    // static is still being initialised, which is undefined behaviour.
    normalizeVardle(built);
    return built;
  }();
  return s;
}

const BuiltinSites& sites() { return state().sites; }

std::string withoutTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Expects trimmed, lower-cased text. The last literal is the lower-cased form of kVardleStockLogo,
// so the two must change together.
bool isVardleLogoText(const std::string& lower) {
  return lower == kVardle || lower == kVardleProductName || lower == "岚栖书简(vardle)";
}

std::string stockLogoText() {
  return std::string(IsVardle() ? kVardleStockLogo : kNimboraStockLogo);
}

}  // namespace

const BrandIdentity& brandIdentity() { return state().identity; }
const BuiltinSites& builtinSites() { return state().sites; }

void normalizeBrandDefaults() { normalizeVardle(state()); }

void setBrandIdentityForTesting(const BrandIdentity& identity, const BuiltinSites& sites) {
  state() = IdentityState{identity, sites};
  normalizeBrandDefaults();
}

bool IsVardle() { return isVardleCode(brandIdentity().product_code); }

// Any code other than vardle, an empty one included, counts as nimbora.
std::string GetProductCode() { return std::string(IsVardle() ? kVardle : kNimbora); }

std::string GetProductName() {
  const std::string name = trimSpace(brandIdentity().product_name);
  if (IsVardle()) {
    // normalizeVardle compares untrimmed values, so a name such as " Vardle " passes it and is
    // caught here after trimming.
    if (name.empty() || name == "Nimbora" || name == "nimbora" || name == "Vardle" ||
        name == "vardle") {
      return std::string(kVardleProductName);
    }
    return name;
  }
  return name.empty() || name == kNimbora ? std::string(kNimboraStockLogo) : name;
}

std::string GetProductDisplayName() {
  if (!IsVardle()) return GetProductName();
  return GetProductName() + "(" + GetProductCode() + ")";
}

std::string GetBrandName() {
  const std::string name = trimSpace(brandIdentity().brand_name);
  if (name.empty()) return std::string(IsVardle() ? kVardleBrand : kNimboraBrand);
  if (IsVardle() && name == kNimboraBrand) return std::string(kVardleBrand);
  return name;
}

std::string GetBrandTeam() {
  const std::string team = trimSpace(brandIdentity().brand_team);
  if (IsVardle()) {
    if (team.empty() || team == kNimboraBrand || team == "Brennwick Team") {
      return std::string(kVardleBrand);
    }
    return team;
  }
  // The bare brand name is not accepted as a team: "Brennwick" becomes "Brennwick Team".
  return team.empty() || team == kNimboraBrand ? "Brennwick Team" : team;
}

std::string GetBrandURL() {
  const std::string url = trimSpace(brandIdentity().brand_url);
  if (url.empty()) return IsVardle() ? sites().hub_url : sites().maker_url;
  // Catches URLs that differ from maker_url but still contain the maker's host. The emptiness test
  // is needed because find succeeds at 0 for an empty string, which would send every vardle link
  // to the hub.
  if (IsVardle() && !sites().maker_host.empty() &&
      url.find(sites().maker_host) != std::string::npos) {
    return sites().hub_url;
  }
  return withoutTrailingSlashes(url);
}

std::string GetBrandHost() {
  const std::string host = trimSpace(brandIdentity().brand_host);
  if (!host.empty()) {
    if (IsVardle() && host == sites().maker_host) return sites().hub_host;
    return host;
  }
  // With no host set, it is cut from the brand URL: the scheme goes, then everything from the
  // first "/", while a port stays. Without a "/", find gives npos and substr keeps the whole rest.
  const std::string brand_url = GetBrandURL();
  std::string_view url = brand_url;
  if (url.starts_with("https://")) url.remove_prefix(8);
  if (url.starts_with("http://")) url.remove_prefix(7);
  url = url.substr(0, url.find('/'));
  return url.empty() ? sites().maker_host : std::string(url);
}

std::string GetDefaultLocale() {
  const std::string locale = trimSpace(brandIdentity().default_locale);
  if (!locale.empty()) return toLowerUnicode(locale);
  return IsVardle() ? "zh-cn" : "en";
}

std::string AppendUTMSource(std::string_view url, std::string_view source) {
  const std::string base = trimSpace(url);
  const std::string src = trimSpace(toLowerUnicode(source));
  if (base.empty()) return "";
  if (src.empty()) return withoutTrailingSlashes(base);

  auto parsed = detail::ParsedUrl::parse(base);
  if (parsed && !parsed->scheme().empty() && !parsed->host().empty()) {
    detail::QueryValues query = detail::parseQuery(parsed->query());
    // Assigning replaces an earlier utm_source instead of adding a second one.
    query["utm_source"] = {src};
    parsed->setQuery(detail::encodeQuery(query));
    return parsed->toString();
  }
  // Text without a scheme or host is extended as it stands: "shop/" gives
  // "shop/?utm_source=nimbora", and "shop?a=1" gives "shop?a=1&utm_source=nimbora".
  const std::string trimmed = withoutTrailingSlashes(base);
  const bool has_query = trimmed.find('?') != std::string::npos;
  return trimmed + (has_query ? "&" : "/?") + "utm_source=" + detail::queryEscape(src);
}

std::string GetOfficialLinkURL() { return AppendUTMSource(GetBrandURL(), GetProductCode()); }

std::string GetProductDetailURL() {
  const std::string code = trimSpace(toLowerUnicode(GetProductCode()));
  const std::string base = withoutTrailingSlashes(trimSpace(GetBrandURL()));
  if (base.empty() || code.empty()) return "";
  return AppendUTMSource(base + "/product-detail?id=" + detail::queryEscape(code), code);
}

std::string GetGeneratorMeta() { return GetProductName() + " (" + GetBrandHost() + ")"; }

std::string GetCopyrightMeta() {
  return fmt::format("© {} {} · {} {} ({})", kReleaseYear, GetBrandTeam(), GetProductName(),
                     kReleaseVersion, kReleaseBuild);
}

// brand_url here is the link with utm_source and product_name the display form, so they can differ
// from GetBrandURL and GetProductName.
std::map<std::string, std::string> GetBrandInfoMap() {
  return {{"product_code", GetProductCode()},     {"product_name", GetProductDisplayName()},
          {"brand_name", GetBrandName()},         {"brand_team", GetBrandTeam()},
          {"brand_url", GetOfficialLinkURL()},    {"brand_host", GetBrandHost()},
          {"default_locale", GetDefaultLocale()}, {"generator", GetGeneratorMeta()}};
}

// Replaces blank text only; unlike EffectiveSiteLogo, it keeps "Nimbora" on a vardle build.
std::string ResolveDisplayLogoText(std::string_view text) {
  const std::string t = trimSpace(text);
  return t.empty() ? stockLogoText() : t;
}

bool IsStockSiteLogo(std::string_view text) {
  const std::string lower = toLowerUnicode(trimSpace(text));
  if (lower.empty()) return true;
  return IsVardle() ? isVardleLogoText(lower) : lower == kNimbora;
}

bool isOppositeBrandPackLogo(std::string_view text) {
  const std::string lower = toLowerUnicode(trimSpace(text));
  if (lower.empty()) return false;
  return IsVardle() ? lower == kNimbora : isVardleLogoText(lower);
}

// Swaps out the other product's stock logo as well as blank text: on vardle, "nimbora" becomes
// "岚栖书简(Vardle)", while a custom text is trimmed and kept.
std::string EffectiveSiteLogo(std::string_view text) {
  if (IsStockSiteLogo(text) || isOppositeBrandPackLogo(text)) return stockLogoText();
  return trimSpace(text);
}

}  // namespace nb
