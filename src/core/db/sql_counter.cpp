// The per-request SQL counter. A request runs start to end on one worker thread, so the
// thread is the request's identity and its counter needs neither a map nor a lock; statements
// of other threads (background tasks, workers) never see it.
#include "core/db/sql_counter.h"

#include <optional>

#include "core/db/database.h"

namespace nb {

namespace {
thread_local std::optional<int64_t> request_sql_count;
}  // namespace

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

}  // namespace detail
}  // namespace nb
