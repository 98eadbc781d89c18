#pragma once
// The single road to the site's MySQL database. SQL is written with '?' placeholders and the
// literal table prefix "nb_", which this layer rewrites to the configured prefix.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace nb::mysql {
class Pool;
class Connection;
}  // namespace nb::mysql

namespace nb {

struct Config;

using Row = Value;  // JSON object: column name -> loose value
using Rows = std::vector<Row>;
using Args = std::vector<Value>;  // bound in order to the '?' placeholders

// A transaction on one connection: every statement of `body` runs on it; the body's Error
// (or an exception) rolls back, success commits.
class Tx {
 public:
  virtual ~Tx() = default;
  virtual Result<Rows> GetAllPrepared(const std::string& sql, const Args& args = {}) = 0;
  virtual Result<std::optional<Row>> GetRowPrepared(const std::string& sql,
                                                    const Args& args = {}) = 0;
  virtual Result<Value> GetOnePrepared(const std::string& sql, const Args& args = {}) = 0;
  virtual Result<int64_t> InsertPrepared(const std::string& sql, const Args& args = {}) = 0;
  virtual Result<int64_t> UpdatePrepared(const std::string& sql, const Args& args = {}) = 0;
  virtual Result<int64_t> DeletePrepared(const std::string& sql, const Args& args = {}) = 0;
  virtual Error ExecSQL(const std::string& sql, const Args& args = {}) = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  virtual Error Close() = 0;
  virtual Result<int64_t> DeletePrepared(const std::string& sql, const Args& args = {}) = 0;
  virtual Error ExecSQL(const std::string& sql, const Args& args = {}) = 0;
  virtual Result<Rows> GetAllPrepared(const std::string& sql, const Args& args = {}) = 0;
  virtual mysql::Pool& GetDB() = 0;  // the raw pool: no prefix rewrite, not counted
  // Null value when there is no row.
  virtual Result<Value> GetOnePrepared(const std::string& sql, const Args& args = {}) = 0;
  // nullopt when there is no row.
  virtual Result<std::optional<Row>> GetRowPrepared(const std::string& sql,
                                                    const Args& args = {}) = 0;
  virtual Result<int64_t> InsertPrepared(const std::string& sql, const Args& args = {}) = 0;
  virtual const std::string& Prefix() const = 0;
  virtual Result<int64_t> UpdatePrepared(const std::string& sql, const Args& args = {}) = 0;
  // Runs `body` inside one transaction on one connection (prefix rewritten, counted).
  virtual Error WithTx(const std::function<Error(Tx&)>& body) = 0;
};

// The process-wide handle: null until InitDB succeeds; replaced atomically by each success.
std::shared_ptr<Database> DB();
Error InitDB(const Config& cfg);
void SetDBForTesting(std::shared_ptr<Database> db);
// Whether `kept` still names the handle `db`: what was read through another handle (a handle
// since replaced) must not be given out.
inline bool SameHandle(const std::weak_ptr<Database>& kept, const std::shared_ptr<Database>& db) {
  return !kept.expired() && !kept.owner_before(db) && !db.owner_before(kept);
}

// Loose-value readers: never fail; odd or missing values give 0 or "".
int64_t AsInt64(const Value& v);
double AsFloat(const Value& v);
std::string AsString(const Value& v);
// Column of a row, or null when the row lacks it.
const Value& Col(const Row& row, const std::string& name);

// Per-request SQL counter (the running worker thread's). Every statement run through
// Database or a Tx on that thread counts, failing ones included; the raw pool does not.
void BeginRequestSQLCount();
void EndRequestSQLCount();
// The running thread's counter, or null when it has none; valid until EndRequestSQLCount.
const int64_t* currentRequestSQLCounter();
// The running thread's count, or nullopt when it has no counter.
std::optional<int64_t> currentRequestSQLCount();

// Database failures seen by the running thread. A request runs inside a
// DatabaseOutageScope: once one of its statements fails because the database is unavailable
// (no connection, lost or refused connection, time-out, shutdown), the request is marked, its
// later statements fail at once without waiting again, and the dispatcher answers the outage
// instead of whatever the handler made of the missing rows. A statement that is itself at
// fault (duplicate key, bad SQL) does not mark the request.
class DatabaseOutageScope {
 public:
  DatabaseOutageScope();
  ~DatabaseOutageScope();
  DatabaseOutageScope(const DatabaseOutageScope&) = delete;
  DatabaseOutageScope& operator=(const DatabaseOutageScope&) = delete;

 private:
  bool outer_active_;
  bool outer_marked_;
};
// True when the running request found the database unavailable.
bool requestDatabaseUnavailable();

// Caches store a computed value only when no statement failed while it was computed:
//   FailedStatementWatch watch;  Rows rows = query();  if (watch.clean()) cache.store(rows);
// Works on any thread, inside a request or not.
class FailedStatementWatch {
 public:
  FailedStatementWatch();
  bool clean() const;

 private:
  uint64_t start_;
};

// The time limit of the statements the running thread issues (0: none). Requests run theirs
// under kRequestStatementTimeLimit, so work for a client that has gone stops on the server;
// background tasks have none. Scopes nest; the inner one wins until it ends.
inline constexpr std::chrono::milliseconds kRequestStatementTimeLimit{10000};
class StatementTimeLimitScope {
 public:
  explicit StatementTimeLimitScope(std::chrono::milliseconds limit);
  ~StatementTimeLimitScope();
  StatementTimeLimitScope(const StatementTimeLimitScope&) = delete;
  StatementTimeLimitScope& operator=(const StatementTimeLimitScope&) = delete;

 private:
  std::chrono::milliseconds outer_;
};
std::chrono::milliseconds currentStatementTimeLimit();

// Tests that check the plans of the statements a page issues watch the running thread's
// statements (after the prefix rewrite, with their arguments) while a scope is alive.
using StatementObserver = std::function<void(const std::string& sql, const Args& args)>;
class StatementObserverScope {
 public:
  explicit StatementObserverScope(StatementObserver observer);
  ~StatementObserverScope();
  StatementObserverScope(const StatementObserverScope&) = delete;
  StatementObserverScope& operator=(const StatementObserverScope&) = delete;

 private:
  StatementObserver outer_;
};

// A SELECT whose plan its own text settles (an index it names, or primary key values) with the
// server told to estimate its rows from index statistics: left alone, the optimizer probes the
// index for every key value or range of it on each execution, only to pick the same plan.
// MariaDB runs the leading executable comment (kStatisticsEstimates), MySQL the hint after
// SELECT; each skips the other's.
inline constexpr std::string_view kStatisticsEstimates =
    "/*M!100301 SET STATEMENT eq_range_index_dive_limit=1 FOR */ ";
std::string StatisticsEstimatedSelect(std::string_view select_sql);

// Rewrites every "nb_" of the SQL text to `prefix` (unless prefix is "" or "nb_").
std::string RewritePrefix(const std::string& sql, const std::string& prefix);

}  // namespace nb
