#pragma once
// Product identity: which product this build is, its names, brand, links and default language.
// The values are fixed when the program is built and normalised once before first use.
#include <map>
#include <string>
#include <string_view>

namespace nb {

inline constexpr std::string_view kReleaseVersion = "2.186.2";
inline constexpr std::string_view kReleaseBuild = "20261203";  // YYYYMMDD
inline constexpr int kReleaseYear = 2026;

// The identity values a build carries (see the NIMBORA_* cache variables of this folder).
struct BrandIdentity {
  std::string product_code;
  std::string product_name;
  std::string brand_name;
  std::string brand_team;
  std::string brand_url;
  std::string brand_host;
  std::string default_locale;
};

// The built-in addresses: the maker's site, and the hub site used by the vardle product.
struct BuiltinSites {
  std::string maker_url;
  std::string maker_host;
  std::string hub_url;
  std::string hub_host;
};

const BrandIdentity& brandIdentity();
const BuiltinSites& builtinSites();

// Rewrites the values a vardle build inherited from the nimbora defaults; nothing on nimbora.
// Runs by itself before the values are first read; calling it again changes nothing.
void normalizeBrandDefaults();

// Replaces the build's values (then normalised as at start-up). For tests only.
void setBrandIdentityForTesting(const BrandIdentity& identity, const BuiltinSites& sites);

bool IsVardle();
std::string GetProductCode();  // "vardle" or "nimbora"
std::string GetProductName();
std::string GetProductDisplayName();  // vardle: 岚栖书简(vardle)
std::string GetBrandName();
std::string GetBrandTeam();
std::string GetBrandURL();  // no trailing "/"
std::string GetBrandHost();
std::string GetDefaultLocale();

// Sets the query parameter utm_source of an absolute URL (query re-encoded, names sorted), or
// appends it to any other text.
std::string AppendUTMSource(std::string_view url, std::string_view source);
std::string GetOfficialLinkURL();
std::string GetProductDetailURL();
std::string GetGeneratorMeta();  // "Nimbora (brand host)"
std::string GetCopyrightMeta();  // the credit line of every page
std::map<std::string, std::string> GetBrandInfoMap();

// Site-logo texts set by the operator.
std::string ResolveDisplayLogoText(std::string_view text);
bool IsStockSiteLogo(std::string_view text);
bool isOppositeBrandPackLogo(std::string_view text);
std::string EffectiveSiteLogo(std::string_view text);

}  // namespace nb
