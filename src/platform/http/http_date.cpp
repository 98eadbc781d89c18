/*
 * Writes and reads HTTP dates in UTC with fixed English names, so the process locale does not
 * change them. Reading tries three sscanf forms in turn on one set of fields, then checks their
 * ranges before timegm() turns them into a time.
 */
#include "platform/http/http_date.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace nb::http {
namespace {

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Case matters: "Nov" gives 10, "nov" gives -1, which the range check in parseHTTPDate() turns
// into nullopt.
int monthIndex(const char* name) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (std::strcmp(kMonths[i], name) == 0) return static_cast<int>(i);
  }
  return -1;
}

struct DateFields {
  // Three letters and the terminating NUL that %3s writes.
  char month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// Each reader returns true only when the whole text matched its form.
bool readIMFFixdate(const std::string& s, DateFields& f) {
  char weekday[4];
  int used = 0;
  // %n is not counted in the result and is stored only once " GMT" has matched. A missing "GMT"
  // therefore leaves `used` at 0, and text after it leaves `used` short of the size.
  int n = std::sscanf(s.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d GMT%n", weekday, &f.day, f.month,
                      &f.year, &f.hour, &f.minute, &f.second, &used);
  return n == 7 && static_cast<size_t>(used) == s.size();
}

bool readRFC850(const std::string& s, DateFields& f) {
  char weekday[10];
  int used = 0;
  int n = std::sscanf(s.c_str(), "%9[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d GMT%n", weekday, &f.day,
                      f.month, &f.year, &f.hour, &f.minute, &f.second, &used);
  if (n != 7 || static_cast<size_t>(used) != s.size()) return false;
  // Two-digit years pivot at 70: 94 becomes 1994, 70 becomes 1970 and 69 becomes 2069.
  f.year += f.year >= 70 ? 1900 : 2000;
  return true;
}

bool readAsctime(const std::string& s, DateFields& f) {
  char weekday[4];
  int used = 0;
  int n = std::sscanf(s.c_str(), "%3s %3s %2d %2d:%2d:%2d %4d%n", weekday, f.month, &f.day, &f.hour,
                      &f.minute, &f.second, &f.year, &used);
  return n == 7 && static_cast<size_t>(used) == s.size();
}

}  // namespace

std::string formatHTTPDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::optional<std::time_t> parseHTTPDate(std::string_view text) {
  if (text.empty()) return std::nullopt;  // the usual case: the header is absent
  std::string s(text);
  DateFields f;
  // A reader that fails may leave some fields written, but one that matches writes all six. The
  // weekday is read only to get past it and is not compared with the date.
  if (!readIMFFixdate(s, f) && !readRFC850(s, f) && !readAsctime(s, f)) return std::nullopt;
  int month = monthIndex(f.month);
  bool in_range = month >= 0 && f.day >= 1 && f.day <= 31 && f.hour <= 23 && f.minute <= 59 &&
                  f.second <= 60 && f.year >= 1970 && f.hour >= 0 && f.minute >= 0 && f.second >= 0;
  if (!in_range) return std::nullopt;
  std::tm tm{};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  // Reads the fields as UTC, where mktime() would apply the local time zone. A second of 60
  // carries over: 23:59:60 becomes 00:00:00 of the next day.
  return timegm(&tm);
}

}  // namespace nb::http
