/*
 * Turns a client address into a place record and that record into a short Chinese or English
 * label. LookupIPGeo cleans the address, answers special ranges from fixed records and otherwise
 * searches the shared service and splits its region text into fields. InitIPGeo and CloseIPGeo
 * replace that service under the write side of g_mu, while lookups hold the read side. With no
 * service installed, addresses outside the fixed ranges give an empty record. The label functions
 * work on the record alone and take no lock.
 */
#include "ipgeo/geo.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/config/config.h"
#include "core/web/ip_address.h"
#include "core/web/text.h"
#include "ipgeo/geo_names.h"
#include "ipgeo/pool.h"
#include "platform/base/log.h"

namespace nb {
namespace {

namespace fs = std::filesystem;
using ipgeo::Ip2Region;

constexpr std::chrono::seconds kCloseLimit{10};

// A reader/writer lock that lets a waiting writer in before new readers, so a reload is never
// starved by a steady stream of lookups (glibc's default prefers readers).
class WriterFirstLock {
 public:
  WriterFirstLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // The non-recursive kind gives writers their precedence, at a price: a thread that holds the
    // read side must not take it again, since with a writer waiting both would block for good.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~WriterFirstLock() { pthread_rwlock_destroy(&lock_); }
  // The lower-case names are what std::unique_lock and std::shared_lock call.
  void lock() { pthread_rwlock_wrlock(&lock_); }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

// The current lookup service. Lookups hold the read side for their whole search; a reload
// holds the write side only to close the old service and install the new one.
WriterFirstLock g_mu;
// Null means that no database is loaded.
std::unique_ptr<Ip2Region> g_service;

void swapService(std::unique_ptr<Ip2Region> next) {
  // Waits until running lookups have released the read side, so none of them is using the old
  // service when it is closed and then destroyed by the assignment.
  std::unique_lock lock(g_mu);
  if (g_service) g_service->CloseTimeout(kCloseLimit);
  g_service = std::move(next);
}

bool debugOn() {
  ConfigPtr cfg = config::Get();
  return cfg && cfg->App.Debug();
}

// Works on the text alone, without touching the disk or resolving links: "data//x/../v4.xdb"
// becomes "data/v4.xdb". A trailing slash goes, except for the root itself.
std::string cleanPath(const std::string& path) {
  std::string clean = fs::path(path).lexically_normal().string();
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

// Whether the file can be looked at; the error text when not.
std::string statError(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  // A missing file can show up as an error code or as a status type, so both are tested.
  if (ec) return ec.message();
  if (!fs::exists(st)) return "no such file or directory";
  return "";
}

std::string upperTrimmed(std::string_view s) {
  std::string out = trimSpace(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string joinLabel(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += " \u00b7 ";
    out += part;
  }
  return out;
}

IPGeo fixedRecord(const char* country, const char* code) {
  IPGeo geo;
  geo.Country = country;
  geo.Code = code;
  return geo;
}

bool inV4(uint32_t ip, uint32_t network, int prefix_len) {
  const uint32_t mask = ~uint32_t{0} << (32 - prefix_len);
  return (ip & mask) == network;
}

}  // namespace

// With root "/srv/app", the setting "data/v4.xdb" gives "/srv/app/data/v4.xdb", while a path
// starting with "/" ignores the root. The result is empty only when both the setting and the
// fallback are.
std::string resolveIPGeoXdbPath(const std::string& root, const std::string& configured,
                                const std::string& fallback) {
  std::string path = trimSpace(configured);
  if (path.empty()) path = fallback;
  if (path.empty()) return "";
  if (path.front() == '/' || root.empty()) return cleanPath(path);
  return cleanPath(root + "/" + path);
}

Error InitIPGeo(std::string root, const std::string& v4_path, const std::string& v6_path) {
  if (root.empty()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // If the working directory cannot be read, root stays empty and the paths remain relative.
    if (!ec) root = cwd.string();
  }
  std::string v4 = resolveIPGeoXdbPath(root, v4_path, kDefaultV4XdbPath);
  std::string v6 = resolveIPGeoXdbPath(root, v6_path, kDefaultV6XdbPath);
  if (std::string err = statError(v4); !err.empty()) {
    logf("warn: [ipgeo] ip2region v4 xdb 未找到，IPv4 归属地不可用: {} ({})", v4, err);
    // An empty path tells NewIp2RegionWithPath to leave this IP version out.
    v4.clear();
  }
  if (std::string err = statError(v6); !err.empty()) {
    logf("warn: [ipgeo] ip2region v6 xdb 未找到，IPv6 归属地不可用: {} ({})", v6, err);
    v6.clear();
  }
  if (v4.empty() && v6.empty()) {
    // With neither file present, a service from an earlier call is removed too, and the call still
    // succeeds.
    swapService(nullptr);
    logf("warn: [ipgeo] ip2region v4/v6 均未加载，归属地解析不可用（可将 xdb 放到 data/ip2region/ "
         "后重启）");
    return {};
  }
  // Built before the lock is taken, so lookups go on with the old service while the files load.
  auto service = ipgeo::NewIp2RegionWithPath(v4, v6);
  if (!service) return service.error();
  swapService(std::move(*service));
  if (debugOn()) {
    if (!v4.empty() && !v6.empty()) {
      logf("[ipgeo] ip2region v4+v6 ready: v4={} v6={}", v4, v6);
    } else if (!v4.empty()) {
      logf("[ipgeo] ip2region v4 ready (v6 off): {}", v4);
    } else {
      logf("[ipgeo] ip2region v6 ready (v4 off): {}", v6);
    }
  }
  return {};
}

void CloseIPGeo() { swapService(nullptr); }

std::string normalizeLookupIP(std::string_view text) {
  std::string s = trimSpace(text);
  if (s.size() > 1 && s.front() == '[') {
    // "[2001:db8::1]:443" has its closing bracket at index 12, so 11 characters from index 1
    // remain and the port is dropped.
    const size_t close = s.rfind(']');
    if (close != std::string::npos && close > 0) s = s.substr(1, close - 1);
  }
  return trimSpace(s);
}

// The flag says whether the record is a fixed answer. A malformed address gives false, just like
// an ordinary public one.
std::pair<IPGeo, bool> geoForSpecialIP(std::string_view text) {
  auto addr = parseIPAddress(text);
  if (!addr) return {IPGeo(), false};
  const IPGeo local = fixedRecord("本地", "LOCAL");
  const IPGeo private_net = fixedRecord("内网", "PRIVATE");
  if (addr->is_loopback()) return {local, true};
  if (addr->is_v4()) {
    const uint32_t ip = addr->to_v4().to_uint();
    const bool is_private = inV4(ip, 0x0A000000, 8) || inV4(ip, 0xAC100000, 12) ||
                            inV4(ip, 0xC0A80000, 16) || inV4(ip, 0xA9FE0000, 16) ||
                            inV4(ip, 0xE0000000, 24);
    return is_private ? std::pair{private_net, true} : std::pair{IPGeo(), false};
  }
  const auto b = addr->to_v6().to_bytes();
  // The mask ignores the lowest bit, so first bytes FC and FD both match, which is fc00::/7.
  const bool unique_local = (b[0] & 0xFE) == 0xFC;
  // Only the top two bits of the second byte count, so fe80 to febf match.
  const bool link_local = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
  // The low four bits hold the multicast scope, and the flag bits above them are ignored: ff02 and
  // ff12 both match.
  const bool link_local_multicast = b[0] == 0xFF && (b[1] & 0x0F) == 0x02;
  if (unique_local || link_local || link_local_multicast) return {private_net, true};
  return {IPGeo(), false};
}

IPGeo LookupIPGeo(std::string_view address) {
  const std::string ip = normalizeLookupIP(address);
  if (ip.empty()) return {};
  if (auto [geo, special] = geoForSpecialIP(ip); special) return geo;
  // Held until the function returns, so a reload cannot destroy the service during the search.
  // Fixed answers never reach the lock.
  std::shared_lock lock(g_mu);
  if (!g_service) return {};
  Result<std::string> region = g_service->Search(ip);
  if (!region || trimSpace(*region).empty()) return {};
  return ParseIPRegion(*region);
}

// Fields are taken by position: "A|0|B" gives Country A, an empty Province and City B, with ISP
// and Code empty. Anything after the fifth field is ignored.
IPGeo ParseIPRegion(std::string_view region) {
  std::array<std::string, 5> fields;
  size_t index = 0;
  size_t start = 0;
  while (index < fields.size()) {
    const size_t bar = region.find('|', start);
    std::string part = trimSpace(region.substr(start, bar == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : bar - start));
    fields[index++] = part == "0" ? "" : part;
    if (bar == std::string_view::npos) break;
    // At most the length of the text, which substr still accepts, so a trailing bar yields an
    // empty field.
    start = bar + 1;
  }
  return IPGeo{fields[0], fields[1], fields[2], fields[3], fields[4]};
}

bool preferEnglishGeo(std::string_view lang) {
  std::string code = toLower(trimSpace(lang));
  for (char& c : code) {
    if (c == '_') c = '-';
  }
  // "en_US" has become "en-us" and matches; "eng" does not, because the hyphen is required.
  return code == "en" || code.rfind("en-", 0) == 0;
}

std::string FormatGeoLabelLang(std::string_view lang, const IPGeo& geo) {
  return preferEnglishGeo(lang) ? formatGeoLabelEN(geo) : formatGeoLabelZH(geo);
}

std::string formatGeoLabelZH(const IPGeo& geo) {
  const std::string code = upperTrimmed(geo.Code);
  // The codes from geoForSpecialIP decide before any place name is looked at.
  if (code == "LOCAL") return "本地";
  if (code == "PRIVATE") return "内网";
  std::vector<std::string> parts;
  if (!geo.Country.empty()) parts.push_back(geo.Country);
  // A part that repeats the one above it is left out, so a city with the same name as its province
  // appears once.
  if (!geo.Province.empty() && geo.Province != geo.Country) parts.push_back(geo.Province);
  if (!geo.City.empty() && geo.City != geo.Province) parts.push_back(geo.City);
  return joinLabel(parts);
}

std::string formatGeoLabelEN(const IPGeo& geo) {
  const std::string code = upperTrimmed(geo.Code);
  if (code == "LOCAL") return "Local";
  if (code == "PRIVATE") return "Private network";
  const std::string country = englishCountryName(geo);
  const std::string province = englishPlaceName(geo.Province);
  const std::string city = englishPlaceName(geo.City);
  std::vector<std::string> parts;
  if (!country.empty()) parts.push_back(country);
  // Compared after translation, because different Chinese names can end up as the same English
  // one.
  if (!province.empty() && !geoLabelEqualFold(province, country)) parts.push_back(province);
  if (!city.empty() && !geoLabelEqualFold(city, province) && !geoLabelEqualFold(city, country)) {
    parts.push_back(city);
  }
  return joinLabel(parts);
}

std::string englishCountryName(const IPGeo& geo) {
  const std::string code = upperTrimmed(geo.Code);
  // The code is preferred to the Chinese name; the name is used when the code is missing or not in
  // the table.
  if (!code.empty() && code != "0") {
    if (std::string_view name = ipgeo::countryNameEN(code); !name.empty()) return std::string(name);
  }
  if (std::string name = englishPlaceName(geo.Country); !name.empty()) return name;
  return trimSpace(geo.Country);
}

std::string englishPlaceName(std::string_view raw) {
  const std::string name = trimSpace(raw);
  if (name.empty() || name == "0") return "";
  if (std::string_view en = ipgeo::placeNameEN(name); !en.empty()) return std::string(en);
  // Longer endings stand before the shorter ones they contain: "广西壮族自治区" is tried as "广西" before
  // "广西壮族".
  static constexpr std::string_view kSuffixes[] = {"特别行政区", "维吾尔自治区", "壮族自治区",
                                                   "回族自治区", "自治区",       "省",
                                                   "市",         "地区",         "盟"};
  for (std::string_view suffix : kSuffixes) {
    // The strict comparison keeps a name that consists only of the suffix from being cut to
    // nothing.
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      const std::string_view bare(name.data(), name.size() - suffix.size());
      if (std::string_view en = ipgeo::placeNameEN(bare); !en.empty()) return std::string(en);
    }
  }
  // A name the table does not know is shown as it came rather than dropped.
  return name;
}

bool geoLabelEqualFold(std::string_view a, std::string_view b) {
  // Simple (one code point to one) case folding, so "ß" and "ss" stay different.
  auto fold = [](std::string_view s) {
    const std::string t = trimSpace(s);
    std::u32string out;
    int32_t i = 0;
    const int32_t n = static_cast<int32_t>(t.size());
    while (i < n) {
      UChar32 c;
      // Moves i past the character and sets c below zero for malformed UTF-8, which is then
      // compared as U+FFFD.
      U8_NEXT(t.data(), i, n, c);
      out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
    }
    return out;
  };
  return fold(a) == fold(b);
}

}  // namespace nb
