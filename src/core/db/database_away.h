#pragma once
// The database is away only when it cannot be reached: no connection can be made, or a fresh one
// cannot answer a ping (until it does, one that has not answered within moments). A statement
// that outlived its time on a live connection, or a pool whose connections are all busy, is the
// failure of that one request.
//
// Once a request has found the database away, the requests that come for a moment after it are
// answered busy at once instead of each spending its own wait for the database; then one request
// tries the database again, while the others are still answered busy. Any answer of the
// database ends it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/base/error.h"

namespace nb {

// Asked after a statement lost its connection, which a server that is away and a statement
// that outlived its time on a well server look the same: a fresh connection tells. One check
// runs at a time, on a thread of its own; callers that ask while it runs wait for its answer
// too, so a frozen server's many lost connections cost one check.
class ReachabilityCheck {
 public:
  // `probe`: a fresh connection and a ping, bounded by the connect time-out; empty when well.
  // `answered`: told each check's answer (reachable or not), on the check's thread.
  ReachabilityCheck(std::function<Error()> probe, std::function<void(bool reachable)> answered);
  // Waits for a check that is still running.
  ~ReachabilityCheck();
  ReachabilityCheck(const ReachabilityCheck&) = delete;
  ReachabilityCheck& operator=(const ReachabilityCheck&) = delete;

  // Starts a check unless one runs, and waits up to `patience` for its answer. False when the
  // answer had not come by then: the check goes on and tells `answered` when it ends.
  bool checkAndWait(std::chrono::milliseconds patience);

 private:
  void run();

  const std::function<Error()> probe_;
  const std::function<void(bool)> answered_;
  std::mutex mu_;
  std::condition_variable done_;
  bool running_ = false;   // guarded by mu_
  uint64_t finished_ = 0;  // checks finished so far; guarded by mu_
  std::thread worker_;     // the last check's thread; guarded by mu_
};

class DatabaseAway {
 public:
  using Clock = std::chrono::steady_clock;
  // How long after the last request found the database away the next ones are answered busy.
  static constexpr std::chrono::milliseconds kBusyWindow{1000};

  // `now`: the clock (tests pass a hand-driven one; empty: the steady clock).
  explicit DatabaseAway(std::chrono::milliseconds window = kBusyWindow,
                        std::function<Clock::time_point()> now = {});

  // Whether a request's statement is to be answered busy without trying the database. When the
  // window has passed, the first statement to ask is let through to try it, and the others are
  // answered busy until it has its answer.
  bool answersBusy();
  // A request's statement found the database away: the window starts again.
  void noteAway();
  // Whether a request found the database away and no answer has come since.
  bool away() const { return away_.load(std::memory_order_relaxed); }
  // The database answered a statement (with rows or with an error of the statement's own).
  void noteAnswered() {
    if (away_.load(std::memory_order_relaxed)) clear();
  }

 private:
  // A try whose answer never came (its request ended some other way) is given up after this.
  static constexpr std::chrono::seconds kTryGivenUpAfter{60};

  void clear();
  Clock::time_point now() const;

  const std::chrono::milliseconds window_;
  const std::function<Clock::time_point()> now_;
  std::atomic<bool> away_{false};
  std::mutex mu_;
  Clock::time_point busy_until_;  // guarded by mu_
};

}  // namespace nb
