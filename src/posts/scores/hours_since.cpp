#include "posts/scores/hours_since.h"

namespace nb {

double hoursSince(int64_t unix_seconds, std::chrono::system_clock::time_point now) {
  constexpr __int128 kNanosPerSecond = 1'000'000'000;
  constexpr double kNanosPerHour = 3.6e12;
  const __int128 now_nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // 128 bits hold any 64-bit second count in nanoseconds, so no input can overflow.
  const __int128 elapsed_nanos = now_nanos - static_cast<__int128>(unix_seconds) * kNanosPerSecond;
  return static_cast<double>(elapsed_nanos) / kNanosPerHour;
}

}  // namespace nb
