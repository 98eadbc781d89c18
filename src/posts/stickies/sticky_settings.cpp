// The three pin settings and the rule the console stores them by.
#include <algorithm>

#include "core/db/settings.h"
#include "core/web/text.h"
#include "posts/stickies/stickies.h"
#include "posts/stickies/sticky_detail.h"

namespace nb {
namespace {

constexpr int64_t kMaxStickyQuota = 9999;
constexpr int64_t kDefaultStickyHours = 168;

// A quota setting: 0 (no limit) when not a non-negative integer, at most 9999.
int64_t readQuotaSetting(const std::string& key) {
  auto value = sticky_detail::parseInt64(trim(GetSetting(key, "0")));
  if (!value || *value < 0) return 0;
  return std::min(*value, kMaxStickyQuota);
}

}  // namespace

int64_t stickyMaxBoard(App&) { return readQuotaSetting("sticky_max"); }

int64_t stickyMaxGlobal(App&) { return readQuotaSetting("sticky_global_max"); }

int64_t stickyDefaultHours(App&) {
  auto value = sticky_detail::parseInt64(trim(GetSetting("sticky_default_hours", "168")));
  if (!value || *value <= 0) return kDefaultStickyHours;
  return *value;
}

std::string clampStickySetting(std::string_view text, int64_t fallback, int64_t minimum,
                               int64_t maximum) {
  auto value = sticky_detail::parseInt64(trim(text));
  const int64_t chosen = value && *value >= minimum ? *value : fallback;
  return std::to_string(std::min(chosen, maximum));
}

}  // namespace nb
