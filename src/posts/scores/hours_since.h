#pragma once
// Age of a Unix time in hours.
#include <chrono>
#include <cstdint>

namespace nb {

// Time elapsed from unix_seconds to now in hours with fractions (exact to the nanosecond);
// negative for a time in the future. Never fails, whatever the input.
double hoursSince(int64_t unix_seconds,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace nb
