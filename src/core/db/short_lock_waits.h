#pragma once
// A transaction of a background writer that would rather try again on its next pass than wait
// long on a lock (a row, a table, a backup's read lock): its statements wait at most `seconds`
// for each lock. The pooled session's own limits are put back afterwards.
#include <functional>

#include "core/db/database.h"

namespace nb {

Error WithTxWaitingAtMost(Database& db, int seconds, const std::function<Error()>& body);

}  // namespace nb
