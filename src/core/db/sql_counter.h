#pragma once
// Inside the database layer: each counted statement adds one to the running request's counter
// and is shown to the thread's statement observer, if a test installed one.
#include <optional>
#include <string>

#include "core/db/database.h"
#include "core/db/transaction.h"

namespace nb::detail {

void countRequestStatement();
void observeStatement(const std::string& sql, const Args& args);
// The failure a test's StatementFaultScope injects into this statement, if any.
Error injectedFault(const std::string& sql);

// What a failed statement was, for the log: a read, a write, or getting a connection at all.
enum class StatementKind { kRead, kWrite, kConnection };
// Records a failed statement for the running thread (and its request when `unavailable`) and
// logs it, at most once per kind per interval, with the database's error text. True when it
// marked the running request as having found the database unavailable.
bool noteStatementFailure(StatementKind kind, const Error& error, bool unavailable);
// A failure the database layer may try again (a deadlock's victim): recorded at once like the
// others, logged once the retry is decided, as retried or (the last try) as a failure. The
// log lines are limited per kind and interval as above.
bool countStatementFailure(bool unavailable);
// Marks the running request as having found the database unavailable (busy) for a failure
// already counted, when it would mark a request at all; true when it did.
bool markRequestUnavailable();
void logStatementFailure(StatementKind kind, const Error& error);
void logStatementRetried(StatementKind kind, const Error& error);
// The error a statement of a request already marked unavailable fails with at once; nullopt
// when the statement should run.
std::optional<Error> failFastInOutage();
// Whether a statement of the running thread that found the database unavailable would mark a
// request: it runs inside a request's DatabaseOutageScope and outside an OutageExemptScope.
bool failureWouldMarkRequest();

}  // namespace nb::detail
