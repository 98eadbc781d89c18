#pragma once
// Inside the database layer: each counted statement adds one to the running request's counter
// and is shown to the thread's statement observer, if a test installed one.
#include <string>

#include "core/db/database.h"
#include "core/db/transaction.h"

namespace nb::detail {

void countRequestStatement();
void observeStatement(const std::string& sql, const Args& args);
// The failure a test's StatementFaultScope injects into this statement, if any.
Error injectedFault(const std::string& sql);

}  // namespace nb::detail
