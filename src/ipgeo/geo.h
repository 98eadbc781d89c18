#pragma once
// IP geolocation: the process-wide lookup service over the two IP-region databases, the place
// record of a client address (with fixed answers for loopback and private addresses), and its
// short place label in Chinese or English.
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace nb {

struct IPGeo {
  std::string Country;
  std::string Province;
  std::string City;
  std::string ISP;
  std::string Code;
  bool operator==(const IPGeo&) const = default;
};

// Opens the databases that exist (paths relative to root; an empty root is the working
// directory) and swaps them in. Missing files are logged and leave lookups answering nothing;
// a file that exists but does not load is returned as an error and the current service stays.
Error InitIPGeo(std::string root, const std::string& v4_path, const std::string& v6_path);

// Closes the current service, if any (lookups answer nothing afterwards).
void CloseIPGeo();

std::string resolveIPGeoXdbPath(const std::string& root, const std::string& configured,
                                const std::string& fallback);

// Never fails: an unknown, malformed or unsearchable address gives an empty record.
IPGeo LookupIPGeo(std::string_view address);

std::string normalizeLookupIP(std::string_view text);
std::pair<IPGeo, bool> geoForSpecialIP(std::string_view text);
IPGeo ParseIPRegion(std::string_view region);

std::string FormatGeoLabelLang(std::string_view lang, const IPGeo& geo);
bool preferEnglishGeo(std::string_view lang);
std::string formatGeoLabelZH(const IPGeo& geo);
std::string formatGeoLabelEN(const IPGeo& geo);
std::string englishCountryName(const IPGeo& geo);
std::string englishPlaceName(std::string_view name);
bool geoLabelEqualFold(std::string_view a, std::string_view b);

}  // namespace nb
