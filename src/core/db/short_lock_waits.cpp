/*
 * Runs a body in a transaction under lowered lock-wait limits, parking the session's previous
 * limits in user variables until the body returns.
 */
#include "core/db/short_lock_waits.h"

#include <fmt/format.h>

namespace nb {

Error WithTxWaitingAtMost(Database& db, int seconds, const std::function<Error()>& body) {
  return db.WithTx([&](Tx&) -> Error {
    if (Error error = db.ExecSQL(fmt::format(
            "SET @nb_row_wait=@@SESSION.innodb_lock_wait_timeout, "
            "@nb_lock_wait=@@SESSION.lock_wait_timeout, "
            "SESSION innodb_lock_wait_timeout={0}, SESSION lock_wait_timeout={0}",
            seconds))) {
      return error;
    }
    Error outcome = body();
    // Runs even when the body failed, since the session outlives this transaction; the body's own
    // error takes precedence over a failed restore.
    Error restored = db.ExecSQL(
        "SET SESSION innodb_lock_wait_timeout=@nb_row_wait, "
        "SESSION lock_wait_timeout=@nb_lock_wait");
    return outcome ? outcome : restored;
  });
}

}  // namespace nb
