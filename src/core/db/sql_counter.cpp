// The per-request SQL counter and statement time limit, and the statement observer of tests.
// A request runs start to end on one worker thread, so the thread is the request's identity
// and its counter needs neither a map nor a lock; statements of other threads (background
// tasks, workers) never see it.
#include "core/db/sql_counter.h"

#include <optional>

#include "core/db/database.h"

namespace nb {

namespace {
thread_local std::optional<int64_t> request_sql_count;
thread_local std::chrono::milliseconds statement_time_limit{0};
thread_local StatementObserver statement_observer;
}  // namespace

StatementObserverScope::StatementObserverScope(StatementObserver observer)
    : outer_(std::move(statement_observer)) {
  statement_observer = std::move(observer);
}

StatementObserverScope::~StatementObserverScope() { statement_observer = std::move(outer_); }

StatementTimeLimitScope::StatementTimeLimitScope(std::chrono::milliseconds limit)
    : outer_(statement_time_limit) {
  statement_time_limit = limit;
}

StatementTimeLimitScope::~StatementTimeLimitScope() { statement_time_limit = outer_; }

std::chrono::milliseconds currentStatementTimeLimit() { return statement_time_limit; }

void BeginRequestSQLCount() { request_sql_count = 0; }

void EndRequestSQLCount() { request_sql_count.reset(); }

const int64_t* currentRequestSQLCounter() {
  return request_sql_count ? &*request_sql_count : nullptr;
}

std::optional<int64_t> currentRequestSQLCount() { return request_sql_count; }

namespace detail {

void countRequestStatement() {
  if (request_sql_count) ++*request_sql_count;
}

void observeStatement(const std::string& sql, const Args& args) {
  if (statement_observer) statement_observer(sql, args);
}

}  // namespace detail
}  // namespace nb
