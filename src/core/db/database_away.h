#pragma once
// Once a request has found the database away (no connection, or the server stopped answering),
// the requests that come for a moment after it are answered busy at once instead of each
// spending its own wait for the database; then one request tries the database again, while
// the others are still answered busy. Any answer of the database ends it.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace nb {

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
