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
// No write has finished for this long: the writers inside wait on a lock, not their turn.
constexpr auto kStalledAfter = std::chrono::milliseconds(250);
constexpr auto kLongestTurnWait = std::chrono::seconds(1);

class Gate {
 public:
  void setLimit(size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
  }

  size_t limit() {
    std::lock_guard lock(mutex_);
    return limit_;
  }

  bool enter() {
    std::unique_lock lock(mutex_);
    const auto arrived = Clock::now();
    for (;;) {
      if (limit_ == 0 || inside_ < limit_) {
        ++inside_;
        return true;
      }
      const auto give_up = std::min(arrived + kLongestTurnWait, last_left_ + kStalledAfter);
      if (Clock::now() >= give_up) return false;
      left_.wait_until(lock, give_up);
    }
  }

  void leave() {
    {
      std::lock_guard lock(mutex_);
      --inside_;
      last_left_ = Clock::now();
    }
    left_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  size_t limit_ = 0;
  size_t inside_ = 0;
  Clock::time_point last_left_ = Clock::now();
};

Gate& gate() {
  static Gate instance;
  return instance;
}

thread_local bool gated_thread = false;
thread_local int write_depth = 0;

}  // namespace

void setRequestWriteLimit(size_t limit) { gate().setLimit(limit); }

size_t requestWriteLimit() { return gate().limit(); }

RequestWriteGateScope::RequestWriteGateScope() : outer_(gated_thread) { gated_thread = true; }

RequestWriteGateScope::~RequestWriteGateScope() { gated_thread = outer_; }

bool writeRefusedAsBusy(const Error& error) {
  return error && error.message() == kRefusal;
}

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

WriteSlot::~WriteSlot() {
  if (refused_) return;
  --write_depth;
  if (counted_) gate().leave();
}

}  // namespace detail
}  // namespace nb
