#pragma once
// The current time as Unix seconds, replaceable in tests so they never wait for real time.
#include <cstdint>
#include <functional>

namespace nb {

int64_t now();

// Replaces the clock behind now(); an empty function restores the system clock.
void setClockForTesting(std::function<int64_t()> clock);

}  // namespace nb
