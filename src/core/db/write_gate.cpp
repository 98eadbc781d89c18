#include "core/db/write_gate.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "core/db/sql_counter.h"

namespace nb {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRefusal = "sql: server busy (too many requests wait on writes)";
// The writers inside are taken to wait on a lock when none has got through for this long, and
// the gate has not been empty since; until then a write beyond the bound waits its turn, as in
// a burst of writes on a healthy database, at most kLongestTurnWait.
constexpr auto kStalledAfter = std::chrono::seconds(2);
constexpr auto kLongestTurnWait = std::chrono::seconds(10);

// Failures that mean the write waited and was given up, not that it got through.
bool endedWaiting(const Error& outcome) {
  if (!outcome) return false;
  const std::string_view text = outcome.message();
  for (std::string_view code : {"Error 1205 ", "Error 1969 ", "Error 3024 ", "Error 1317 ",
                                "Error 2013 ", "Error 2006 ", "sql: "}) {
    if (text.starts_with(code)) return true;
  }
  return false;
}

class Gate {
 public:
  void setLimit(size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
  }

  bool enter() {
    std::unique_lock lock(mutex_);
    const auto arrived = Clock::now();
    for (;;) {
      const auto at = Clock::now();
      if (limit_ == 0 || inside_ < limit_) {
        if (inside_++ == 0) last_empty_ = at;
        return true;
      }
      const auto stalled_at = std::max(last_empty_, last_through_) + kStalledAfter;
      const auto give_up = std::min(stalled_at, arrived + kLongestTurnWait);
      if (at >= give_up) return false;
      left_.wait_until(lock, give_up);
    }
  }

  void leave(bool got_through) {
    {
      std::lock_guard lock(mutex_);
      const auto at = Clock::now();
      if (--inside_ == 0) last_empty_ = at;
      if (got_through) last_through_ = at;
    }
    left_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  size_t limit_ = 0;
  size_t inside_ = 0;
  Clock::time_point last_empty_ = Clock::now();
  Clock::time_point last_through_;
};

Gate& gate() {
  static Gate instance;
  return instance;
}

thread_local bool gated_thread = false;
thread_local int write_depth = 0;

}  // namespace

void setRequestWriteLimit(size_t limit) { gate().setLimit(limit); }

RequestWriteGateScope::RequestWriteGateScope() : outer_(gated_thread) { gated_thread = true; }

RequestWriteGateScope::~RequestWriteGateScope() { gated_thread = outer_; }

bool writeRefusedAsBusy(const Error& error) { return error && error.message() == kRefusal; }

namespace detail {

WriteSlot::WriteSlot() {
  if (write_depth == 0 && gated_thread) {
    if (!gate().enter()) {
      refused_ = Error(std::string(kRefusal));
      noteStatementFailure(StatementKind::kWrite, refused_, true);
      return;
    }
    counted_ = true;
  }
  ++write_depth;
}

void WriteSlot::finished(const Error& outcome) { got_through_ = !endedWaiting(outcome); }

WriteSlot::~WriteSlot() {
  if (refused_) return;
  --write_depth;
  if (counted_) gate().leave(got_through_);
}

}  // namespace detail
}  // namespace nb
