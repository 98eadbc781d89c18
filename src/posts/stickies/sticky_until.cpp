// The end of a pin: reading it from a request, and the short label the lists show.
#include <fmt/format.h>

#include "core/web/clock.h"
#include "core/web/input.h"
#include "core/web/text.h"
#include "posts/stickies/stickies.h"
#include "posts/stickies/sticky_detail.h"

namespace nb {
namespace {

constexpr const char* kBadUntil = "到期时间无效";
constexpr const char* kUntilNotFuture = "到期时间须晚于当前";
constexpr const char* kBadDuration = "时长无效";

// The end is 0 here as well, so callers must test the message before they use the end.
StickyUntil refuse(const char* message) { return StickyUntil{0, message}; }

StickyUntil untilFromTimestamp(std::string_view text, int64_t now_sec) {
  auto value = sticky_detail::parseInt64(text);
  // sticky_until is an INT column: a later end could not be stored.
  if (!value || *value < 0 || *value > kMaxIntID) return refuse(kBadUntil);
  // An end of 0 is let through as a pin that never runs out. Any other end must be later than the
  // current second.
  if (*value != 0 && *value <= now_sec) return refuse(kUntilNotFuture);
  return StickyUntil{*value, ""};
}

// Unreadable text arrives as nullopt and is refused with the same message as zero or negative
// hours. From 1000000, 24 hours end at 1086400.
StickyUntil untilAfterHours(std::optional<int64_t> hours, int64_t now_sec) {
  if (!hours || *hours <= 0) return refuse(kBadDuration);
  auto end = sticky_detail::endAfterHours(now_sec, *hours);
  if (!end || *end > kMaxIntID) return refuse(kBadDuration);
  return StickyUntil{*end, ""};
}

}  // namespace

// The first non-blank field decides: a bad `until` is refused even when `duration_hours` is valid.
// With both blank the default hours apply, so a pin without an end has to be asked for with
// `until` "0".
StickyUntil parseStickyUntil(App& app, const StickyForm& form) {
  const int64_t now_sec = now();
  const std::string until = trim(form.until);
  if (!until.empty()) return untilFromTimestamp(until, now_sec);
  const std::string hours = trim(form.duration_hours);
  if (!hours.empty()) return untilAfterHours(sticky_detail::parseInt64(hours), now_sec);
  return untilAfterHours(stickyDefaultHours(app), now_sec);
}

StickyUntil parseStickyUntil(App& app, const http::Request& req) {
  return parseStickyUntil(app, readStickyForm(req));
}

std::string formatStickyUntil(int64_t until) {
  if (until <= 0) return "永久";
  const int64_t now_sec = now();
  if (until <= now_sec) return "已到期";
  // Both divisions round down: 47 and a half hours left shows 47 hours, and 71 hours left shows 2
  // days.
  const int64_t hours = (until - now_sec) / 3600;
  if (hours >= 48) return fmt::format("{} 天后到期", hours / 24);
  return fmt::format("{} 小时内到期", hours);
}

}  // namespace nb
