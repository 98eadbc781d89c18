/*
 * Runs a reachability probe on its own thread and keeps the time window in which statements are
 * answered busy. The check's mutex is free while the probe runs, so more callers can wait for the
 * same answer. The window's flag is atomic, which spares statements the mutex while the flag is
 * down.
 */
#include "core/db/database_away.h"

#include <utility>

namespace nb {

ReachabilityCheck::ReachabilityCheck(std::function<Error()> probe,
                                     std::function<void(bool reachable)> answered)
    : probe_(std::move(probe)), answered_(std::move(answered)) {}

ReachabilityCheck::~ReachabilityCheck() {
  std::thread last;
  {
    std::lock_guard lock(mu_);
    last = std::move(worker_);
  }
  // Joined without the lock, because run() needs mu_ to finish.
  if (last.joinable()) last.join();
}

bool ReachabilityCheck::checkAndWait(std::chrono::milliseconds patience) {
  std::unique_lock lock(mu_);
  // With 4 checks finished, both a running check and a new one satisfy 5.
  const uint64_t awaited = finished_ + 1;
  if (!running_) {
    running_ = true;
    // The thread of the check before has told its answer and is ending.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] { run(); });
  }
  return done_.wait_for(lock, patience, [&] { return finished_ >= awaited; });
}

void ReachabilityCheck::run() {
  const bool reachable = !probe_();
  // Told before finished_ grows, so woken waiters find its effects in place.
  if (answered_) answered_(reachable);
  std::lock_guard lock(mu_);
  running_ = false;
  ++finished_;
  done_.notify_all();
}

DatabaseAway::DatabaseAway(std::chrono::milliseconds window,
                           std::function<Clock::time_point()> now)
    : window_(window), now_(std::move(now)) {}

DatabaseAway::Clock::time_point DatabaseAway::now() const { return now_ ? now_() : Clock::now(); }

bool DatabaseAway::answersBusy() {
  if (!away_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(mu_);
  // clear() may have run before the lock was taken.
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
