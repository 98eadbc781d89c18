#include "core/render/page_clock.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

#include "core/web/product.h"

namespace nb {
namespace {

std::tm localTime(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string formatDate(const std::tm& tm) {
  return fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

std::string formatUnixMinute(int64_t unix_seconds) {
  if (unix_seconds <= 0) return "";
  std::tm tm = localTime(unix_seconds);
  return fmt::format("{} {:02d}:{:02d}", formatDate(tm), tm.tm_hour, tm.tm_min);
}

std::string formatPageTime(int64_t unix_seconds) {
  std::tm tm = localTime(unix_seconds);
  return fmt::format("{} {:02d}:{:02d}:{:02d}", formatDate(tm), tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string formatPageGMT(int64_t unix_seconds) {
  const long offset = localTime(unix_seconds).tm_gmtoff;
  const char* sign = offset >= 0 ? "+" : "-";
  const long magnitude = std::labs(offset);
  const long hours = magnitude / 3600;
  const long minutes = magnitude % 3600 / 60;
  if (minutes == 0) return fmt::format("GMT{}{}", sign, hours);
  return fmt::format("GMT{}{}:{:02d}", sign, hours, minutes);
}

int64_t pageYear(int64_t unix_seconds) {
  // Builds dated 2019 or earlier print the current year instead of their own.
  if (kReleaseYear > 2019) return kReleaseYear;
  return localTime(unix_seconds).tm_year + 1900;
}

}  // namespace nb
