#include "core/db/database_away.h"

#include <utility>

namespace nb {

bool ReachabilityCheck::reachable() {
  std::unique_lock lock(mu_);
  if (running_) {
    const uint64_t awaited = finished_ + 1;
    done_.wait(lock, [&] { return finished_ >= awaited; });
    return last_answer_;
  }
  running_ = true;
  lock.unlock();
  const bool answered = !probe_();
  lock.lock();
  running_ = false;
  last_answer_ = answered;
  ++finished_;
  done_.notify_all();
  return answered;
}

DatabaseAway::DatabaseAway(std::chrono::milliseconds window,
                           std::function<Clock::time_point()> now)
    : window_(window), now_(std::move(now)) {}

DatabaseAway::Clock::time_point DatabaseAway::now() const { return now_ ? now_() : Clock::now(); }

bool DatabaseAway::answersBusy() {
  if (!away_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(mu_);
  if (!away_.load(std::memory_order_relaxed)) return false;
  const Clock::time_point at = now();
  if (at < busy_until_) return true;
  // This statement tries the database; the others stay busy until its answer moves the window
  // (or ends it).
  busy_until_ = at + kTryGivenUpAfter;
  return false;
}

void DatabaseAway::noteAway() {
  std::lock_guard lock(mu_);
  busy_until_ = now() + window_;
  away_.store(true, std::memory_order_relaxed);
}

void DatabaseAway::clear() {
  std::lock_guard lock(mu_);
  away_.store(false, std::memory_order_relaxed);
}

}  // namespace nb
