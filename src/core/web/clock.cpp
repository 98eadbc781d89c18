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

int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int64_t now() {
  if (!g_overridden.load(std::memory_order_acquire)) return systemNow();
  std::lock_guard<std::mutex> lock(g_clock_mu);
  return g_clock ? g_clock() : systemNow();
}

void setClockForTesting(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(g_clock_mu);
  g_overridden.store(static_cast<bool>(clock), std::memory_order_release);
  g_clock = std::move(clock);
}

}  // namespace nb
