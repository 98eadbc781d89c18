/*
 * Gives the wall clock in whole seconds and the steady clock, each behind an optional test
 * function. An atomic flag tells readers whether a replacement is set; when it is, they take the
 * mutex and call the function while holding it, so a test clock must not call its own reader or
 * setter.
 */
#include "core/web/clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

namespace nb {
namespace {

std::atomic<bool> g_overridden{false};
std::mutex g_clock_mu;
std::function<int64_t()> g_clock;

// Pages read the steady clock on every request: without a test clock, no lock is taken.
std::atomic<bool> g_steady_overridden{false};
std::mutex g_steady_mu;
std::function<std::chrono::steady_clock::time_point()> g_steady_clock;

int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t now() {
  if (!g_overridden.load(std::memory_order_acquire)) return systemNow();
  std::lock_guard<std::mutex> lock(g_clock_mu);
  // The test clock may have been removed between the flag check and the lock, so the function is
  // tested again.
  return g_clock ? g_clock() : systemNow();
}

void setClockForTesting(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(g_clock_mu);
  // The flag has to be computed before the move below, which may leave clock empty.
  g_overridden.store(static_cast<bool>(clock), std::memory_order_release);
  g_clock = std::move(clock);
}

std::chrono::steady_clock::time_point steadyNow() {
  if (!g_steady_overridden.load(std::memory_order_acquire)) return std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(g_steady_mu);
  return g_steady_clock ? g_steady_clock() : std::chrono::steady_clock::now();
}

void setSteadyClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard<std::mutex> lock(g_steady_mu);
  g_steady_overridden.store(static_cast<bool>(clock), std::memory_order_release);
  g_steady_clock = std::move(clock);
}

}  // namespace nb
