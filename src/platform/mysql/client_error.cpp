/*
 * Builds Error values from the client library's state and sorts error numbers by what they imply
 * for the session and the server. The groups overlap: a server shutdown ends the session, means
 * unavailable and means away, whereas a deadlock means only unavailable and leaves the session
 * usable. The tests look at the number alone, so they need no handle.
 */
#include "platform/mysql/client_error.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>
#include <mysqld_error.h>

namespace nb::mysql::detail {

Error clientError(unsigned code, std::string_view sqlstate, std::string_view message) {
  return Error(fmt::format("Error {} ({}): {}", code, sqlstate, message));
}

Error lastError(MYSQL* handle) {
  // Reads what the handle holds at this moment, so it must run before another call on that handle
  // or mysql_close.
  return clientError(mysql_errno(handle), mysql_sqlstate(handle), mysql_error(handle));
}

Error lastError(MYSQL_STMT* stmt) {
  return clientError(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

bool endsSession(unsigned code) {
  // Every client-side failure (2000-2999) leaves the wire in an unknown state.
  if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) return true;
  return code == ER_CONNECTION_KILLED || code == ER_SERVER_SHUTDOWN;
}

bool meansUnavailable(unsigned code) {
  if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) return true;
  switch (code) {
    case ER_CON_COUNT_ERROR:             // too many connections
    case ER_TOO_MANY_USER_CONNECTIONS:
    case ER_SERVER_SHUTDOWN:
    case ER_CONNECTION_KILLED:
    case ER_STATEMENT_TIMEOUT:           // MariaDB's max_statement_time
    case 3024:                           // MySQL's max_execution_time
    case ER_LOCK_WAIT_TIMEOUT:
    case ER_LOCK_DEADLOCK:
    case ER_QUERY_INTERRUPTED:
      return true;
    default:
      return false;
  }
}

bool meansAway(unsigned code) {
  return code == ER_CON_COUNT_ERROR || code == ER_TOO_MANY_USER_CONNECTIONS ||
         code == ER_SERVER_SHUTDOWN;
}

bool lostConnection(unsigned code) { return code >= CR_MIN_ERROR && code <= CR_MAX_ERROR; }

}  // namespace nb::mysql::detail
