/*
 * Counts recent hits per key under one mutex, keeping their times in seconds and dropping those
 * that have left the window; a periodic sweep removes keys that are no longer asked for.
 */
#include "core/web/rate_limiter.h"

#include <algorithm>

#include "core/web/clock.h"

namespace nb {
namespace {

constexpr int64_t kSweepIntervalSec = 60;

}  // namespace

bool RateLimiter::Allow(const std::string& key, int64_t limit, std::chrono::milliseconds window) {
  const int64_t now_sec = now();
  const int64_t window_sec = std::chrono::duration_cast<std::chrono::seconds>(window).count();
  const int64_t cutoff = now_sec - window_sec;

  std::lock_guard<std::mutex> lock(mu);
  // The sweep may erase this key's entry, so it must run before find or the iterator would dangle.
  sweepLocked(now_sec);
  auto it = hits.find(key);
  if (it == hits.end()) {
    if (limit <= 0) return false;
    it = hits.emplace(key, Hits{}).first;
  }
  std::vector<int64_t>& times = it->second.times;
  // The cutoff second itself still counts: at 1000 with a 60-second window, a hit at 940 stays and
  // one at 939 goes.
  times.erase(times.begin(), std::find_if(times.begin(), times.end(),
                                          [cutoff](int64_t t) { return t >= cutoff; }));
  it->second.window_sec = window_sec;

  const bool allowed = limit > 0 && static_cast<int64_t>(times.size()) < limit;
  if (allowed) times.push_back(now_sec);
  if (times.empty()) hits.erase(it);
  return allowed;
}

size_t RateLimiter::keyCount() const {
  std::lock_guard<std::mutex> lock(mu);
  return hits.size();
}

// The caller must already hold mu, which cannot be locked twice by one thread.
void RateLimiter::sweepLocked(int64_t now_sec) {
  if (now_sec - last_sweep < kSweepIntervalSec) return;
  last_sweep = now_sec;
  std::erase_if(hits, [now_sec](const auto& entry) {
    const Hits& h = entry.second;
    return h.times.empty() || h.times.back() < now_sec - h.window_sec;
  });
}

}  // namespace nb
