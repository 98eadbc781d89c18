/*
 * Turns the stamp of a name's last change into the seconds, then the days, still to wait.
 */
#include "posts/profile/profile.h"

namespace nb {
namespace {

constexpr int64_t kNameCooldownSeconds = 30 * 86'400;

}  // namespace

int64_t nameCooldownLeft(int64_t changed_at, int64_t now_sec) {
  if (changed_at <= 0 || now_sec - changed_at >= kNameCooldownSeconds) return 0;
  return changed_at + kNameCooldownSeconds - now_sec;
}

int64_t cooldownDays(int64_t seconds_left) {
  if (seconds_left < 1) return 0;
  // 86'401 seconds give 2 days.
  return (seconds_left + 86'399) / 86'400;
}

}  // namespace nb
