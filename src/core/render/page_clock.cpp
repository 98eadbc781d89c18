#include "core/render/page_clock.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/web/product.h"

namespace nb {
namespace {

struct LocalTime {
  int year = 1900;
  unsigned month = 1;
  unsigned day = 0;
  long hour = 0;
  long minute = 0;
  long second = 0;
  long offset = 0;  // seconds east of UTC
};

LocalTime fromTm(const std::tm& tm) {
  return {tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
          tm.tm_hour,        tm.tm_min,                          tm.tm_sec,
          tm.tm_gmtoff};
}

std::optional<long> zoneOffsetFromLibrary(int64_t unix_seconds, std::tm* out = nullptr) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  if (out) *out = tm;
  return tm.tm_gmtoff;
}

// localtime_r takes the C library's zone lock on every call, and a page of comments asks for
// hundreds of times. Each thread remembers the zone's offset for every UTC hour it has met;
// an hour in which the offset changes is left to localtime_r. The remembered hours are dropped
// when TZ changes. (The C library's tzname and timezone do not tell: localtime_r rewrites them
// for the time it is asked about, and other threads see them blank while it does.)
class ZoneOffsetCache {
 public:
  static constexpr long kVaries = 1L << 40;  // the offset changes within the hour

  std::optional<long> offsetAt(int64_t unix_seconds) {
    forgetIfZoneChanged();
    const int64_t hour_start = unix_seconds - ((unix_seconds % 3600) + 3600) % 3600;
    auto it = offsets_.find(hour_start);
    if (it == offsets_.end()) {
      if (offsets_.size() >= kMaxHours) offsets_.clear();
      std::optional<long> first = zoneOffsetFromLibrary(hour_start);
      std::optional<long> last = zoneOffsetFromLibrary(hour_start + 3599);
      if (!first || !last) return std::nullopt;
      it = offsets_.emplace(hour_start, *first == *last ? *first : kVaries).first;
    }
    if (it->second == kVaries) return std::nullopt;
    return it->second;
  }

 private:
  static constexpr size_t kMaxHours = 8192;

  void forgetIfZoneChanged() {
    const char* tz = std::getenv("TZ");
    const bool tz_set = tz != nullptr;
    if (tz_set == tz_set_ && (!tz_set || tz_ == tz)) return;
    tz_set_ = tz_set;
    tz_ = tz_set ? tz : "";
    offsets_.clear();
  }

  bool tz_set_ = false;
  std::string tz_;
  std::unordered_map<int64_t, long> offsets_;
};

// Times within ten thousand years of 1970; others go to the C library as they are.
constexpr int64_t kCachedRange = 315'576'000'000;

LocalTime localTime(int64_t unix_seconds) {
  thread_local ZoneOffsetCache cache;
  std::optional<long> offset;
  if (unix_seconds > -kCachedRange && unix_seconds < kCachedRange) {
    offset = cache.offsetAt(unix_seconds);
  }
  if (!offset) {
    std::tm tm{};
    zoneOffsetFromLibrary(unix_seconds, &tm);
    return fromTm(tm);
  }
  using namespace std::chrono;
  const sys_seconds local{seconds{unix_seconds + *offset}};
  const sys_days day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time_of_day{local - day};
  return {static_cast<int>(date.year()),
          static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day()),
          static_cast<long>(time_of_day.hours().count()),
          static_cast<long>(time_of_day.minutes().count()),
          static_cast<long>(time_of_day.seconds().count()),
          *offset};
}

// Writes `value` as `width` decimal digits at `at` of `text`, which holds that many places.
void putDigits(std::string& text, size_t at, long value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) {
    text[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
  }
}

// Writes `t`'s date and minute over the places of "YYYY-MM-DD HH:MM" that `text` begins with.
void putDateAndMinute(std::string& text, const LocalTime& t) {
  putDigits(text, 0, t.year, 4);
  putDigits(text, 5, t.month, 2);
  putDigits(text, 8, t.day, 2);
  putDigits(text, 11, t.hour, 2);
  putDigits(text, 14, t.minute, 2);
}

std::string formatDate(const LocalTime& t) {
  return fmt::format("{:04d}-{:02d}-{:02d}", t.year, t.month, t.day);
}

}  // namespace

std::string formatUnixMinute(int64_t unix_seconds) {
  if (unix_seconds <= 0) return "";
  LocalTime t = localTime(unix_seconds);
  if (t.year < 0 || t.year > 9999) {
    return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", t.year, t.month, t.day, t.hour,
                       t.minute);
  }
  // A thread page prints hundreds of these: written by hand, without a format parse.
  std::string text = "0000-00-00 00:00";
  putDateAndMinute(text, t);
  return text;
}

std::string formatPageTime(int64_t unix_seconds) {
  LocalTime t = localTime(unix_seconds);
  return fmt::format("{} {:02d}:{:02d}:{:02d}", formatDate(t), t.hour, t.minute, t.second);
}

std::string formatISOTime(int64_t unix_seconds) {
  if (unix_seconds <= 0) return "";
  LocalTime t = localTime(unix_seconds);
  if (t.year < 0 || t.year > 9999) return "";  // ISO 8601 has four-digit years only
  const long magnitude = std::labs(t.offset) / 60;
  // As many as the times a thread page prints: written by hand, without a format parse.
  std::string text = "0000-00-00T00:00:00+00:00";
  putDateAndMinute(text, t);
  putDigits(text, 17, t.second, 2);
  text[19] = t.offset >= 0 ? '+' : '-';
  putDigits(text, 20, magnitude / 60, 2);
  putDigits(text, 23, magnitude % 60, 2);
  return text;
}

std::string formatPageGMT(int64_t unix_seconds) {
  const long offset = localTime(unix_seconds).offset;
  const char* sign = offset >= 0 ? "+" : "-";
  const long magnitude = std::labs(offset);
  const long hours = magnitude / 3600;
  const long minutes = magnitude % 3600 / 60;
  if (minutes == 0) return fmt::format("GMT{}{}", sign, hours);
  return fmt::format("GMT{}{}:{:02d}", sign, hours, minutes);
}

long zoneOffsetSeconds(int64_t unix_seconds) { return localTime(unix_seconds).offset; }

std::string siteZoneName() {
  std::string tz = std::getenv("TZ") ? std::getenv("TZ") : "";
  if (!tz.empty() && tz.front() == ':') tz.erase(0, 1);
  if (!tz.empty()) {
    // A POSIX rule such as "CST-8" is no name; a file path names its zone after "zoneinfo/".
    const size_t at = tz.find("zoneinfo/");
    if (at != std::string::npos) return tz.substr(at + 9);
    if (tz.find('/') != std::string::npos || tz == "UTC" || tz == "GMT") return tz;
    return "";
  }
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::read_symlink("/etc/localtime", ec);
  const std::string target = ec ? "" : link.string();
  const size_t at = target.find("zoneinfo/");
  if (at != std::string::npos) return target.substr(at + 9);
  std::ifstream file("/etc/timezone");
  std::string name;
  if (file && std::getline(file, name)) return name;
  return "";
}

int64_t pageYear(int64_t unix_seconds) {
  // Builds dated 2019 or earlier print the current year instead of their own.
  if (kReleaseYear > 2019) return kReleaseYear;
  return localTime(unix_seconds).year;
}

}  // namespace nb
