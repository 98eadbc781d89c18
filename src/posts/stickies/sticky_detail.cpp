/*
 * Parses integer text, adds hours to a time without overflow, and states the rule for an active
 * pin twice: for values in memory and as an SQL condition. Both forms must agree on the flag and
 * the end, or a row selected as pinned would be shown as unpinned.
 */
#include "posts/stickies/sticky_detail.h"

#include <charconv>

#include "posts/stickies/stickies.h"

namespace nb::sticky_detail {

std::optional<int64_t> parseInt64(std::string_view text) {
  // std::from_chars accepts a minus but no plus, so one plus is dropped first: "+72" gives 72.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Text left over after the digits is refused, so "72h" gives nothing, not 72.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<int64_t> endAfterHours(int64_t start, int64_t hours) {
  int64_t seconds = 0;
  int64_t end = 0;
  if (__builtin_mul_overflow(hours, int64_t{3600}, &seconds)) return std::nullopt;
  if (__builtin_add_overflow(start, seconds, &end)) return std::nullopt;
  return end;
}

std::string activeStickyScope(int64_t sticky, std::string_view scope, int64_t until,
                              int64_t now_sec) {
  if (sticky != 1) return "";
  // An end equal to the current second is already over, matching the strict comparison in
  // activePinSQL.
  if (until != 0 && until <= now_sec) return "";
  if (scope.empty() || scope == kStickyScopeBoard) return std::string(kStickyScopeBoard);
  if (scope == kStickyScopeGlobal) return std::string(kStickyScopeGlobal);
  return "";
}

std::string activePinSQL(std::string_view column_prefix) {
  const std::string p(column_prefix);
  return p + "sticky = 1 AND (" + p + "sticky_until = 0 OR " + p + "sticky_until > ?)";
}

}  // namespace nb::sticky_detail
