/*
 * Opens a client session, runs statements on it and notes when it can no longer be used.
 * Statements go through query, which sends text when there are no arguments and otherwise runs a
 * prepared one with the session's cache; exec and setStatementTimeLimit end up there too. Failures
 * on an open session pass through failed, which records the code and may mark the session broken.
 * A result must be read to its end before the next statement, so rows nobody wants are still
 * fetched.
 */
#include "platform/mysql/connection.h"

#include <fmt/format.h>
#include <mysql.h>
#include <poll.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/mysql/client_error.h"
#include "platform/mysql/field_values.h"
#include "platform/mysql/prepared.h"

namespace nb::mysql {

namespace {

void initClientLibraryOnce() {
  // mysql_init would do this lazily, but not safely when threads race to it.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Has to run between mysql_init and mysql_real_connect: the library uses these options while
// connecting and sends the init commands then, in the order they were added.
void applyConnectOptions(MYSQL* handle, const ConnectOptions& options) {
  unsigned timeout = static_cast<unsigned>(options.connect_timeout.count());
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  my_bool off = 0;
  unsigned local_infile = 0;
  unsigned read_timeout = static_cast<unsigned>(options.read_timeout.count());
  unsigned write_timeout = static_cast<unsigned>(options.write_timeout.count());
  mysql_optionsv(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (read_timeout > 0) mysql_optionsv(handle, MYSQL_OPT_READ_TIMEOUT, &read_timeout);
  if (write_timeout > 0) mysql_optionsv(handle, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout);
  mysql_optionsv(handle, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(handle, MYSQL_SET_CHARSET_NAME, options.charset.c_str());
  mysql_optionsv(handle, MYSQL_OPT_RECONNECT, &off);
  mysql_optionsv(handle, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  // Locking reads that find nothing must also lock the gap a new row would take, which only
  // repeatable read does: writers that share rows rely on it whatever the server's default.
  mysql_optionsv(handle, MYSQL_INIT_COMMAND,
                 "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
  if (options.lock_wait_limit.count() > 0) {
    const std::string limit =
        fmt::format("SET SESSION innodb_lock_wait_timeout={0}, SESSION lock_wait_timeout={0}",
                    options.lock_wait_limit.count());
    mysql_optionsv(handle, MYSQL_INIT_COMMAND, limit.c_str());
  }
}

// The limit a session runs under when `asked` is asked for: never above the cap.
std::chrono::milliseconds cappedLimit(std::chrono::milliseconds asked,
                                      std::chrono::milliseconds cap) {
  // Zero means no limit on either side, so both zero cases come before the minimum, which would
  // otherwise pick 0 and lift the cap. With a cap of 5000 ms, asking for 0 gives 5000, 8000 gives
  // 5000 and 3000 gives 3000.
  if (cap.count() <= 0) return asked;
  if (asked.count() <= 0) return cap;
  return std::min(asked, cap);
}

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

std::vector<std::string> columnNames(MYSQL_FIELD* fields, unsigned count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (unsigned i = 0; i < count; ++i) names.emplace_back(fields[i].name, fields[i].name_length);
  return names;
}

std::vector<Value> textRow(MYSQL_ROW row, const unsigned long* lengths,
                           const std::vector<detail::ColumnKind>& kinds) {
  std::vector<Value> cells;
  cells.reserve(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (row[i] == nullptr) {
      cells.emplace_back(nullptr);
    } else {
      cells.push_back(detail::textCell(kinds[i], std::string_view(row[i], lengths[i])));
    }
  }
  return cells;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::open(const ConnectOptions& options) {
  initClientLibraryOnce();
  MYSQL* handle = mysql_init(nullptr);
  if (handle == nullptr) return Error("mysql: out of memory");
  applyConnectOptions(handle, options);
  if (mysql_real_connect(handle, orNull(options.host), options.user.c_str(),
                         options.password.c_str(), orNull(options.database), options.port, nullptr,
                         0) == nullptr) {
    // The error text lives in the handle, so it is copied out before mysql_close frees it.
    Error error = detail::lastError(handle);
    mysql_close(handle);
    return error;
  }
  std::unique_ptr<Connection> conn(new Connection(handle, options));
  // Asking for 0 puts the cap in force from the start. Without a cap the limit already equals 0
  // and nothing is sent; if the SET fails, conn closes the session on return.
  if (Error error = conn->setStatementTimeLimit(std::chrono::milliseconds(0))) return error;
  return conn;
}

Connection::Connection(MYSQL* handle, const ConnectOptions& options)
    : handle_(handle),
      statements_(std::make_unique<detail::StatementCache>(options.statement_cache_size)),
      statement_time_cap_(options.statement_time_cap) {}

Connection::~Connection() {
  statements_->clear();  // the statements go before the session they live on
  mysql_close(handle_);
}

size_t Connection::cachedStatements() const { return statements_->size(); }

Error Connection::setStatementTimeLimit(std::chrono::milliseconds asked) {
  const std::chrono::milliseconds limit = cappedLimit(asked, statement_time_cap_);
  // Compared after capping: under a cap of 5000 ms, asking for 8000 and then 9000 sends one SET,
  // not two.
  if (limit == statement_time_limit_) return {};
  const char* server = mysql_get_server_info(handle_);
  const bool mariadb = server != nullptr && std::string_view(server).find("MariaDB") !=
                                                std::string_view::npos;
  // MariaDB takes seconds and MySQL milliseconds, so 1500 ms is sent as 1.500 or as 1500.
  const std::string sql =
      mariadb ? fmt::format("SET SESSION max_statement_time={:.3f}", limit.count() / 1000.0)
              : fmt::format("SET SESSION max_execution_time={}", limit.count());
  if (Error error = exec(sql)) return error;
  // Stored only once the server accepted it, so a failed SET is tried again on the next call.
  statement_time_limit_ = limit;
  return {};
}

Error Connection::failed() { return failed(detail::lastError(handle_), mysql_errno(handle_)); }

Error Connection::failed(Error error, unsigned code) {
  last_error_code_ = code;
  if (detail::endsSession(code)) broken_ = true;
  return error;
}

Result<QueryResult> Connection::query(std::string_view sql, const std::vector<Value>& args,
                                      size_t max_rows) {
  if (args.empty()) return queryText(sql, max_rows);
  unsigned code = 0;
  auto result = detail::runPrepared(handle_, *statements_, std::string(sql), args, max_rows, code);
  if (!result.ok()) return failed(result.error(), code);
  return result;
}

Result<QueryResult> Connection::queryText(std::string_view sql, size_t max_rows) {
  if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) return failed();
  QueryResult out;
  MYSQL_RES* res = mysql_use_result(handle_);
  if (res == nullptr) {
    // No result is normal for a statement without columns, such as an INSERT; a nonzero field
    // count means rows were due and could not be had.
    if (mysql_field_count(handle_) != 0) return failed();
    out.affected_rows = mysql_affected_rows(handle_);
    out.insert_id = mysql_insert_id(handle_);
  } else {
    unsigned count = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    out.columns = columnNames(fields, count);
    std::vector<detail::ColumnKind> kinds;
    for (unsigned i = 0; i < count; ++i) kinds.push_back(detail::columnKind(fields[i]));
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      // Rows past the limit are still fetched, because mysql_use_result leaves them on the wire.
      // With exec's limit of 0, none is kept.
      if (out.rows.size() < max_rows)
        out.rows.push_back(textRow(row, mysql_fetch_lengths(res), kinds));
    }
    // mysql_fetch_row returns null both at the end and on failure; only the error number tells
    // them apart. It is read before the result is freed.
    bool fetch_failed = mysql_errno(handle_) != 0;
    Error error = fetch_failed ? failed() : Error();
    mysql_free_result(res);
    if (fetch_failed) return error;
  }
  if (Error error = drainExtraResults()) return error;
  return out;
}

// A CALL can answer with more than one result; the session must read them all before the
// next statement.
Error Connection::drainExtraResults() {
  while (mysql_more_results(handle_)) {
    // Above 0 is an error, 0 is another result and -1 is none left. Freeing an unbuffered result
    // also reads its remaining rows.
    if (mysql_next_result(handle_) > 0) return failed();
    if (MYSQL_RES* extra = mysql_use_result(handle_)) mysql_free_result(extra);
  }
  return {};
}

Error Connection::exec(std::string_view sql, const std::vector<Value>& args) {
  auto result = query(sql, args, 0);
  return errorOf(result);
}

Error Connection::ping() {
  if (mysql_ping(handle_) != 0) return failed();
  return {};
}

uint64_t Connection::serverThreadId() const { return mysql_thread_id(handle_); }

bool Connection::idleSocketHealthy() const {
  int fd = mysql_get_socket(handle_);
  if (fd < 0) return false;
  pollfd watch{fd, POLLIN, 0};
  // With a zero time-out poll returns at once. An idle session has nothing to read, so 0 is the
  // healthy answer; data, a hang-up or a failed poll all count as unhealthy.
  return ::poll(&watch, 1, 0) == 0;
}

}  // namespace nb::mysql
