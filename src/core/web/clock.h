#pragma once
// The current time as Unix seconds, and a steady clock for the ages of kept values, both
// replaceable in tests so they never wait for real time.
#include <chrono>
#include <cstdint>
#include <functional>

namespace nb {

int64_t now();

// Replaces the clock behind now(); an empty function restores the system clock.
void setClockForTesting(std::function<int64_t()> clock);

std::chrono::steady_clock::time_point steadyNow();

// Replaces the clock behind steadyNow(); an empty function restores the system's.
void setSteadyClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace nb
