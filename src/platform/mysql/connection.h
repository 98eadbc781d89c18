#pragma once
// One client connection to a MariaDB/MySQL server over MariaDB Connector/C. A connection is
// used by one thread at a time; the pool lends it out.
//
// Settings of every connection: TCP (also for "localhost"), a connect time-out, the
// configured character set, one statement per call (no multi-statement text), rows affected
// counted as rows changed (no found-rows), no automatic reconnect, no LOAD DATA LOCAL, and
// the server's own time zone for the session, read and write time-outs on the socket, the
// server's own waits kept under the read time-out, and a bounded cache of the statements
// prepared on it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"

typedef struct st_mysql MYSQL;

namespace nb::mysql {

namespace detail {
class StatementCache;
}

struct ConnectOptions {
  std::string host = "127.0.0.1";
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;  // empty: no database selected
  std::string charset = "utf8mb4";
  std::chrono::seconds connect_timeout{5};
  // A read or write on the socket that waits longer fails and ends the session.
  std::chrono::seconds read_timeout{60};
  std::chrono::seconds write_timeout{60};
  // The longest the server waits for a row or table lock on this session (innodb and metadata
  // lock waits), and the longest any statement may run, whatever limit the caller asks for
  // (0: the server's own). Kept under read_timeout, a wait ends as the server's own error on a
  // session that stays usable, instead of the client giving up on a lost connection.
  std::chrono::seconds lock_wait_limit{0};
  std::chrono::milliseconds statement_time_cap{0};
  // Prepared statements kept per connection (0: each is closed after its call).
  size_t statement_cache_size = 128;
};

// The outcome of one statement. Cells are null, int64 (signed integer columns), uint64
// (UNSIGNED integer columns), double (FLOAT, DOUBLE) or text (all other columns: DECIMAL,
// DATE, TIME, DATETIME, strings and bytes).
struct QueryResult {
  std::vector<std::string> columns;  // as the server names them, aliases included
  std::vector<std::vector<Value>> rows;
  uint64_t affected_rows = 0;  // rows changed by INSERT/UPDATE/DELETE
  uint64_t insert_id = 0;      // AUTO_INCREMENT value the statement generated, else 0
};

inline constexpr size_t kAllRows = std::numeric_limits<size_t>::max();

class Connection {
 public:
  // Errors read "Error <code> (<sqlstate>): <message>".
  static Result<std::unique_ptr<Connection>> open(const ConnectOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Without arguments the statement goes as text; with arguments it is prepared on the
  // server and the arguments are bound in order to its '?' placeholders (null, bool as 0/1,
  // int64, uint64, double, text, bytes). Rows beyond `max_rows` are read and dropped.
  Result<QueryResult> query(std::string_view sql, const std::vector<Value>& args = {},
                            size_t max_rows = kAllRows);
  Error exec(std::string_view sql, const std::vector<Value>& args = {});
  Error ping();

  // The longest a statement of this session may run before the server stops it (0: no
  // limit): max_statement_time on MariaDB, max_execution_time (SELECT only) on MySQL. The
  // session's statement_time_cap bounds it. Only a change from the session's current limit
  // costs a round trip.
  Error setStatementTimeLimit(std::chrono::milliseconds limit);
  std::chrono::milliseconds statementTimeLimit() const { return statement_time_limit_; }

  // Statements held prepared on this session.
  size_t cachedStatements() const;

  // The server's id of this session (what SHOW PROCESSLIST and KILL use).
  uint64_t serverThreadId() const;

  // True once an error showed the session can no longer be trusted (lost, killed, out of
  // step); the pool then closes it instead of lending it again.
  bool broken() const { return broken_; }
  // The client error number of this session's last failed call (0: none failed yet).
  unsigned lastErrorCode() const { return last_error_code_; }
  void markBroken() { broken_ = true; }

  // False when the server has closed the socket or sent something while the connection sat
  // idle (a killed or timed-out session).
  bool idleSocketHealthy() const;

 private:
  Connection(MYSQL* handle, const ConnectOptions& options);
  Result<QueryResult> queryText(std::string_view sql, size_t max_rows);
  Error drainExtraResults();
  Error failed();
  Error failed(Error error, unsigned code);

  MYSQL* handle_;
  std::unique_ptr<detail::StatementCache> statements_;
  const std::chrono::milliseconds statement_time_cap_;
  std::chrono::milliseconds statement_time_limit_{0};
  bool broken_ = false;
  unsigned last_error_code_ = 0;
};

}  // namespace nb::mysql
