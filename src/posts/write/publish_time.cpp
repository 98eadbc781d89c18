/*
 * Turns the member's text into a publish time or a refusal message, taking the current time from
 * the caller.
 */
#include "posts/write/publish_time.h"

#include <charconv>

#include "core/web/text.h"

namespace nb {

namespace {

constexpr int64_t kScheduleMinLeadSec = 60;
constexpr int64_t kScheduleMaxLeadSec = 30 * 86400;

bool parseDecimal(std::string_view text, int64_t& value) {
  // from_chars takes no leading plus, so one is dropped; "+-5" keeps it and fails.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

SchedulePublishAt parseSchedulePublishAt(std::string_view text, int64_t now_sec) {
  const std::string trimmed = trimSpace(text);
  if (trimmed.empty() || trimmed == "0") return {};
  int64_t value = 0;
  if (!parseDecimal(trimmed, value) || value <= 0) return {0, "定时发布时间无效"};
  // With now_sec 1000, 1059 is refused and 1060 accepted.
  if (value < now_sec + kScheduleMinLeadSec) return {0, "定时发布时间至少在 1 分钟后"};
  if (value > now_sec + kScheduleMaxLeadSec) return {0, "定时发布时间最多提前 30 天"};
  return {value, ""};
}

}  // namespace nb
