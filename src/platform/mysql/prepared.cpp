/*
 * Runs one SQL statement through the MySQL client's prepared-statement calls and returns its rows,
 * or its affected-row count and insert id, as JSON values. runPrepared takes a handle from the
 * StatementCache or prepares a new one, execute binds the arguments and runs it, and readRows
 * collects what comes back. A handle belongs either to the cache or to the running call: it goes
 * back only after every result has been drained, and a failure closes it. The client library reads
 * and writes through raw pointers into ParamBinding and RowReader, so their vectors must not be
 * resized once bound.
 */
#include "platform/mysql/prepared.h"

#include <fmt/format.h>
#include <mysql.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/mysql/client_error.h"
#include "platform/mysql/field_values.h"

namespace nb::mysql::detail {

namespace {

// Storage the bound parameters point into; lives until the statement has run.
class ParamBinding {
 public:
  // All three vectors get their final size here, because the binds keep addresses of elements in
  // numbers_ and lengths_. Strings and binaries are bound in place, so args must outlive the
  // execute call too.
  explicit ParamBinding(const std::vector<Value>& args)
      : binds_(args.size()), numbers_(args.size()), lengths_(args.size()) {
    // Stops at the first unsupported argument and leaves the later binds unfilled, so check
    // error() before using binds().
    for (size_t i = 0; i < args.size() && !error_; ++i) bind(i, args[i]);
  }
  const Error& error() const { return error_; }
  MYSQL_BIND* binds() { return binds_.data(); }

 private:
  union Number {
    int64_t i;
    uint64_t u;
    double d;
  };

  void bind(size_t i, const Value& arg) {
    MYSQL_BIND& b = binds_[i];
    std::memset(&b, 0, sizeof b);
    switch (arg.type()) {
      case Value::value_t::null:
        b.buffer_type = MYSQL_TYPE_NULL;
        return;
      case Value::value_t::boolean:
        numbers_[i].i = arg.get<bool>() ? 1 : 0;
        bindNumber(b, MYSQL_TYPE_LONGLONG, &numbers_[i].i, false);
        return;
      case Value::value_t::number_integer:
        numbers_[i].i = arg.get<int64_t>();
        bindNumber(b, MYSQL_TYPE_LONGLONG, &numbers_[i].i, false);
        return;
      case Value::value_t::number_unsigned:
        numbers_[i].u = arg.get<uint64_t>();
        // The unsigned flag matters above the int64 range: without it 18446744073709551615 would
        // reach the server as -1.
        bindNumber(b, MYSQL_TYPE_LONGLONG, &numbers_[i].u, true);
        return;
      case Value::value_t::number_float:
        numbers_[i].d = arg.get<double>();
        bindNumber(b, MYSQL_TYPE_DOUBLE, &numbers_[i].d, false);
        return;
      case Value::value_t::string: {
        const auto& text = arg.get_ref<const std::string&>();
        bindBytes(b, MYSQL_TYPE_STRING, text.data(), text.size(), lengths_[i]);
        return;
      }
      case Value::value_t::binary: {
        const auto& bytes = arg.get_binary();
        bindBytes(b, MYSQL_TYPE_BLOB, bytes.data(), bytes.size(), lengths_[i]);
        return;
      }
      default:
        // Argument positions in the message count from 1, so index 0 is reported as argument 1.
        error_ =
            Error(fmt::format("sql: argument {} has unsupported type {}", i + 1, arg.type_name()));
    }
  }

  static void bindNumber(MYSQL_BIND& b, enum_field_types type, void* storage, bool is_unsigned) {
    b.buffer_type = type;
    b.buffer = storage;
    b.is_unsigned = is_unsigned;
  }

  // `length` must be an element of lengths_, since the bind stores its address and the client
  // reads it at execute time. The const_cast only satisfies the C struct: parameter buffers are
  // read, not written.
  static void bindBytes(MYSQL_BIND& b, enum_field_types type, const void* data, size_t size,
                        unsigned long& length) {
    length = size;
    b.buffer_type = type;
    b.buffer = const_cast<void*>(data);
    b.buffer_length = size;
    b.length = &length;
  }

  std::vector<MYSQL_BIND> binds_;
  std::vector<Number> numbers_;
  std::vector<unsigned long> lengths_;
  Error error_;
};

// One output column: where the client library writes the cell of the current row.
struct OutputCell {
  // Text up to this many bytes arrives with the fetch itself; longer text costs a second client
  // call per cell.
  static constexpr size_t kInlineText = 256;

  ColumnKind kind = ColumnKind::kText;
  int64_t integer = 0;
  float single = 0;
  double real = 0;
  char text[kInlineText];
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool truncated = 0;
};

// Bind binds() once, then call row() after each successful fetch and before the next one, which
// overwrites the cells.
class RowReader {
 public:
  RowReader(MYSQL_STMT* stmt, MYSQL_RES* meta) : stmt_(stmt) {
    unsigned count = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    // Both vectors are sized before bindOutput takes addresses of their elements.
    cells_.resize(count);
    binds_.resize(count);
    for (unsigned i = 0; i < count; ++i) {
      columns_.emplace_back(fields[i].name, fields[i].name_length);
      bindOutput(i, columnKind(fields[i]));
    }
  }

  // Moves the names out, so a second call would not return them again.
  std::vector<std::string> takeColumns() { return std::move(columns_); }
  MYSQL_BIND* binds() { return binds_.data(); }

  // The current row's cells; a text longer than the inline buffer is fetched again whole.
  std::vector<Value> row() {
    std::vector<Value> values;
    values.reserve(cells_.size());
    for (size_t i = 0; i < cells_.size(); ++i) values.push_back(cell(i));
    return values;
  }

 private:
  // Points one bind at the matching field of its cell. Kinds other than the numeric ones are
  // requested as strings, leaving the conversion to the client library.
  void bindOutput(unsigned i, ColumnKind kind) {
    OutputCell& c = cells_[i];
    MYSQL_BIND& b = binds_[i];
    std::memset(&b, 0, sizeof b);
    c.kind = kind;
    b.is_null = &c.is_null;
    b.length = &c.length;
    b.error = &c.truncated;
    switch (kind) {
      case ColumnKind::kSigned:
      case ColumnKind::kUnsigned:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.integer;
        b.is_unsigned = kind == ColumnKind::kUnsigned;
        break;
      case ColumnKind::kFloat:
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &c.single;
        break;
      case ColumnKind::kDouble:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.real;
        break;
      case ColumnKind::kText:
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = c.text;
        b.buffer_length = OutputCell::kInlineText;
        break;
    }
  }

  Value cell(size_t i) {
    const OutputCell& c = cells_[i];
    // Tested first because the client leaves the value buffer alone for a NULL, so it may still
    // hold an earlier row's value.
    if (c.is_null) return nullptr;
    switch (c.kind) {
      case ColumnKind::kSigned:
        return c.integer;
      case ColumnKind::kUnsigned:
        // The client stored the unsigned bits in a signed field; the cast restores them, so a
        // stored -1 becomes 18446744073709551615 again.
        return static_cast<uint64_t>(c.integer);
      case ColumnKind::kFloat:
        return widenFloat(c.single);
      case ColumnKind::kDouble:
        return c.real;
      case ColumnKind::kText:
        break;
    }
    // `length` is the full length of the value, even when only 256 bytes were copied: 256 is
    // served from the buffer, 257 goes to longText. The explicit length also keeps embedded zero
    // bytes.
    if (c.length <= OutputCell::kInlineText) return std::string(c.text, c.length);
    return longText(i, c.length);
  }

  // Reads column i of the current row again from offset 0 into a buffer of the full length, so it
  // must run before the next fetch.
  Value longText(size_t i, unsigned long length) {
    std::string whole(length, '\0');
    MYSQL_BIND b;
    std::memset(&b, 0, sizeof b);
    unsigned long got = 0;
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = whole.data();
    b.buffer_length = length;
    b.length = &got;
    mysql_stmt_fetch_column(stmt_, &b, static_cast<unsigned>(i), 0);
    whole.resize(std::min<unsigned long>(got, length));
    return whole;
  }

  MYSQL_STMT* stmt_;
  std::vector<std::string> columns_;
  std::vector<OutputCell> cells_;
  std::vector<MYSQL_BIND> binds_;
};

// The number travels with the text because runPrepared decides on a retry by it and hands it to
// its caller.
struct Failure {
  Error error;
  unsigned code;
};

// The client's "The number of parameters in bound buffers differs from number of columns in
// resultset" (CR_NEW_STMT_METADATA).
constexpr unsigned kNewStatementMetadata = 2057;

// A server error met while rows are read (a statement time limit, a lock wait) can be left on
// the connection rather than on the statement: the statement's own record would say "no error".
Failure stmtFailure(MYSQL_STMT* stmt) {
  if (mysql_stmt_errno(stmt) == 0 && stmt->mysql != nullptr && mysql_errno(stmt->mysql) != 0) {
    return {lastError(stmt->mysql), mysql_errno(stmt->mysql)};
  }
  return {lastError(stmt), mysql_stmt_errno(stmt)};
}

// Fills the column names even when no row follows. Rows past max_rows are still fetched and
// dropped, so the result is read to its end: with max_rows 2 and five rows, six fetches run and
// two rows are kept.
std::optional<Failure> readRows(MYSQL_STMT* stmt, MYSQL_RES* meta, size_t max_rows,
                                QueryResult& out) {
  RowReader reader(stmt, meta);
  out.columns = reader.takeColumns();
  if (mysql_stmt_bind_result(stmt, reader.binds()) != 0) return stmtFailure(stmt);
  for (;;) {
    int status = mysql_stmt_fetch(stmt);
    if (status == MYSQL_NO_DATA) return std::nullopt;
    if (status == 1) return stmtFailure(stmt);
    // A truncation status also lands here: it means a cell outgrew its buffer, and row() fetches
    // long text again.
    if (out.rows.size() < max_rows) out.rows.push_back(reader.row());
  }
}

// A stored procedure call can return several results. Those after the first are discarded, since
// unread ones would make the connection refuse the next command as out of sync.
std::optional<Failure> drainExtraResults(MYSQL_STMT* stmt) {
  for (;;) {
    int status = mysql_stmt_next_result(stmt);
    if (status == -1) return std::nullopt;
    if (status > 0) return stmtFailure(stmt);
    mysql_stmt_free_result(stmt);
  }
}

std::optional<Failure> execute(MYSQL_STMT* stmt, const std::vector<Value>& args, size_t max_rows,
                               QueryResult& out) {
  unsigned expected = mysql_stmt_param_count(stmt);
  // mysql_stmt_bind_param reads one bind per placeholder, whatever the array's size, so a short
  // argument list would be read past its end.
  if (expected != args.size()) {
    return Failure{Error(fmt::format("sql: expected {} arguments, got {}", expected, args.size())),
                   0};
  }
  ParamBinding params(args);
  if (params.error()) return Failure{params.error(), 0};
  if (mysql_stmt_bind_param(stmt, params.binds()) != 0) return stmtFailure(stmt);
  if (mysql_stmt_execute(stmt) != 0) return stmtFailure(stmt);
  // Metadata exists only for statements that produce columns; an INSERT or UPDATE takes the other
  // branch and reports its counts.
  if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt)) {
    auto failure = readRows(stmt, meta, max_rows, out);
    mysql_free_result(meta);
    if (failure) return failure;
  } else {
    out.affected_rows = mysql_stmt_affected_rows(stmt);
    out.insert_id = mysql_stmt_insert_id(stmt);
  }
  return drainExtraResults(stmt);
}

}  // namespace

// Hands ownership to the caller, who must put the statement back or close it. The list entry is
// erased first because its iterator is stored in the map entry.
MYSQL_STMT* StatementCache::take(const std::string& sql) {
  auto found = by_sql_.find(sql);
  if (found == by_sql_.end()) return nullptr;
  MYSQL_STMT* stmt = found->second->second;
  order_.erase(found->second);
  by_sql_.erase(found);
  return stmt;
}

void StatementCache::put(const std::string& sql, MYSQL_STMT* stmt) {
  // Besides turning caching off, this return protects the loop below, whose condition would hold
  // for an empty list when the capacity is 0.
  if (capacity_ == 0) {
    mysql_stmt_close(stmt);
    return;
  }
  while (order_.size() >= capacity_) {
    mysql_stmt_close(order_.back().second);
    // Erased before pop_back, because the key passed here lives in the list entry.
    by_sql_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(sql, stmt);
  by_sql_[sql] = order_.begin();
}

void StatementCache::clear() {
  for (Entry& entry : order_) mysql_stmt_close(entry.second);
  order_.clear();
  by_sql_.clear();
}

namespace {

// On success the caller owns the statement. On failure the number and text are read before the
// close, which frees the place they are read from.
Result<MYSQL_STMT*> prepare(MYSQL* handle, const std::string& sql, unsigned& error_code) {
  MYSQL_STMT* stmt = mysql_stmt_init(handle);
  if (stmt == nullptr) {
    error_code = mysql_errno(handle);
    return lastError(handle);
  }
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    error_code = mysql_stmt_errno(stmt);
    Error error = lastError(stmt);
    mysql_stmt_close(stmt);
    return error;
  }
  return stmt;
}

}  // namespace

Result<QueryResult> runPrepared(MYSQL* handle, StatementCache& cache, const std::string& sql,
                                const std::vector<Value>& args, size_t max_rows,
                                unsigned& error_code) {
  MYSQL_STMT* stmt = cache.take(sql);
  const bool cached = stmt != nullptr;
  if (stmt == nullptr) {
    auto prepared = prepare(handle, sql, error_code);
    if (!prepared.ok()) return prepared.error();
    stmt = *prepared;
  }
  QueryResult out;
  if (auto failure = execute(stmt, args, max_rows, out)) {
    mysql_stmt_close(stmt);
    // A table the kept statement reads was altered since it was prepared, so its rows no
    // longer have the columns it was bound for: prepared afresh, it reads them as it would.
    if (cached && failure->code == kNewStatementMetadata) {
      // Repeats at most once: the kept statement has left the cache, so the inner call prepares a
      // new one and `cached` is false there.
      return runPrepared(handle, cache, sql, args, max_rows, error_code);
    }
    error_code = failure->code;
    return failure->error;
  }
  mysql_stmt_free_result(stmt);
  cache.put(sql, stmt);
  return out;
}

}  // namespace nb::mysql::detail
