// Database failures as the running thread saw them: the request's outage mark, the failed
// statement count caches check, and the rate-limited log of failures.
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "core/db/database.h"
#include "core/db/outage_exempt.h"
#include "core/db/sql_counter.h"
#include "platform/base/log.h"

namespace nb {

namespace {

constexpr auto kLogInterval = std::chrono::seconds(10);

// Kept per thread, so these flags and the counter need no lock and a failure on one thread never
// touches a request running on another.
thread_local bool outage_scope_active = false;
thread_local bool request_unavailable = false;
thread_local bool outage_exempt = false;
// Only ever grows and is never reset, so several watches can overlap: each compares it with the
// value it saw at its own start.
thread_local uint64_t failed_statements = 0;

// One line per kind per interval; the failures in between are counted in the next one.
// `outcome` says what became of them: "failed", or "retried" for those the database layer ran
// again.
class FailureLog {
 public:
  // Keeps the pointer without copying the text, so it must outlive the log; both instances below
  // pass string literals.
  explicit FailureLog(const char* outcome) : outcome_(outcome) {}

  void note(detail::StatementKind kind, const Error& error) {
    // The kind is used directly as an index, so a new StatementKind needs a larger slots_ as well
    // as a case in name().
    Slot& slot = slots_[static_cast<size_t>(kind)];
    const auto at = std::chrono::steady_clock::now();
    uint64_t unreported = 0;
    {
      std::lock_guard lock(mutex_);
      // With a 10 s interval, a failure at 0 s is logged, those at 3 s and 7 s are only counted,
      // and one at 12 s is logged with "2 more". logged_once lets the very first failure through
      // whatever the clock reads.
      if (slot.logged_once && at - slot.last_logged < kLogInterval) {
        ++slot.unreported;
        return;
      }
      slot.logged_once = true;
      slot.last_logged = at;
      unreported = std::exchange(slot.unreported, 0);
    }
    // Written after the lock is released, so threads that fail meanwhile do not wait for the log.
    if (unreported > 0) {
      logf("database: {} {}: {} ({} more {} since the last report)", name(kind), outcome_,
           error.message(), unreported, outcome_);
    } else {
      logf("database: {} {}: {}", name(kind), outcome_, error.message());
    }
  }

 private:
  struct Slot {
    bool logged_once = false;
    std::chrono::steady_clock::time_point last_logged;
    uint64_t unreported = 0;
  };

  static const char* name(detail::StatementKind kind) {
    switch (kind) {
      case detail::StatementKind::kRead:
        return "read";
      case detail::StatementKind::kWrite:
        return "write";
      case detail::StatementKind::kConnection:
        return "connection";
    }
    return "statement";
  }

  const char* outcome_;
  std::mutex mutex_;
  Slot slots_[3];
};

FailureLog& failureLog() {
  static FailureLog log("failed");
  return log;
}

FailureLog& retriedLog() {
  static FailureLog log("retried");
  return log;
}

}  // namespace

// A nested scope starts unmarked and its destructor puts the outer values back, so a mark made
// inside it does not reach the outer scope.
DatabaseOutageScope::DatabaseOutageScope()
    : outer_active_(outage_scope_active), outer_marked_(request_unavailable) {
  outage_scope_active = true;
  request_unavailable = false;
}

DatabaseOutageScope::~DatabaseOutageScope() {
  outage_scope_active = outer_active_;
  request_unavailable = outer_marked_;
}

bool requestDatabaseUnavailable() { return outage_scope_active && request_unavailable; }

OutageExemptScope::OutageExemptScope() : outer_(std::exchange(outage_exempt, true)) {}

OutageExemptScope::~OutageExemptScope() { outage_exempt = outer_; }

FailedStatementWatch::FailedStatementWatch() : start_(failed_statements) {}

// Exempt failures and statements refused by failFastInOutage raise the counter too, so either
// makes this false.
bool FailedStatementWatch::clean() const { return failed_statements == start_; }

namespace detail {

bool noteStatementFailure(StatementKind kind, const Error& error, bool unavailable) {
  const bool marked = countStatementFailure(unavailable);
  logStatementFailure(kind, error);
  return marked;
}

bool countStatementFailure(bool unavailable) {
  ++failed_statements;
  // The mark is tried only for an unavailable database; an ordinary SQL error is counted but
  // leaves the request unmarked.
  return unavailable && markRequestUnavailable();
}

bool markRequestUnavailable() {
  if (!failureWouldMarkRequest()) return false;
  request_unavailable = true;
  return true;
}

bool failureWouldMarkRequest() { return outage_scope_active && !outage_exempt; }

void logStatementFailure(StatementKind kind, const Error& error) { failureLog().note(kind, error); }

void logStatementRetried(StatementKind kind, const Error& error) { retriedLog().note(kind, error); }

// Counted, so that a FailedStatementWatch notices the missing result, but not logged, since the
// failure that set the mark was a separate one. An OutageExemptScope does not lift this refusal.
std::optional<Error> failFastInOutage() {
  if (!requestDatabaseUnavailable()) return std::nullopt;
  ++failed_statements;
  return Error("sql: database unavailable (an earlier statement of this request failed)");
}

}  // namespace detail
}  // namespace nb
