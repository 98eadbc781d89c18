// The per-request SQL counter and statement time limit, and the statement observer of tests.
// A request runs start to end on one worker thread, so the thread is the request's identity
// and its counter needs neither a map nor a lock; statements of other threads (background
// tasks, workers) never see it.
#include "core/db/sql_counter.h"

#include <optional>

#include "core/db/database.h"

namespace nb {

struct StatementFaultScope::State {
  std::string fragment;
  int nth = 1;
  int matched = 0;
};

namespace {
thread_local StatementFaultScope::State* statement_fault = nullptr;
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

StatementFaultScope::StatementFaultScope(std::string fragment, int nth)
    : state_(std::make_unique<State>(State{std::move(fragment), nth, 0})), outer_(statement_fault) {
  statement_fault = state_.get();
}

StatementFaultScope::~StatementFaultScope() { statement_fault = outer_; }

int StatementFaultScope::matched() const { return state_->matched; }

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

Error injectedFault(const std::string& sql) {
  if (statement_fault == nullptr || sql.find(statement_fault->fragment) == std::string::npos) {
    return {};
  }
  if (++statement_fault->matched != statement_fault->nth) return {};
  return Error("Error 1644 (45000): injected failure of this statement");
}

}  // namespace detail
}  // namespace nb
