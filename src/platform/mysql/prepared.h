#pragma once
// Server-side prepared statements: typed argument binding and binary-protocol rows, kept
// prepared per connection for the next call with the same text.
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/mysql/connection.h"

typedef struct st_mysql MYSQL;
typedef struct st_mysql_stmt MYSQL_STMT;

namespace nb::mysql::detail {

// The statements prepared on one connection, by SQL text, least recently used first out once
// `capacity` is reached. A statement that failed is closed, never kept: the next call
// prepares it again. Clear (or destroy) it before the connection closes.
class StatementCache {
 public:
  explicit StatementCache(size_t capacity) : capacity_(capacity) {}
  ~StatementCache() { clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The prepared statement for `sql`, taken out of the cache (null when there is none).
  MYSQL_STMT* take(const std::string& sql);
  // Keeps a statement that ran cleanly for the next call with the same text.
  void put(const std::string& sql, MYSQL_STMT* stmt);
  void clear();
  size_t size() const { return order_.size(); }

 private:
  using Entry = std::pair<std::string, MYSQL_STMT*>;
  size_t capacity_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> by_sql_;
};

// Binds and runs one statement, prepared again only when the cache does not hold it. On
// failure `error_code` holds the client's error number (0 for a fault found before the server
// was asked).
Result<QueryResult> runPrepared(MYSQL* handle, StatementCache& cache, const std::string& sql,
                                const std::vector<Value>& args, size_t max_rows,
                                unsigned& error_code);

}  // namespace nb::mysql::detail
