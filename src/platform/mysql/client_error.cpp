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

}  // namespace nb::mysql::detail
