#pragma once
// MySQLDatabase: the Database over our MariaDB connection pool.
#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/database.h"
#include "core/db/database_away.h"
#include "platform/mysql/pool.h"

namespace nb {

class MySQLDatabase final : public Database {
 public:
  // `away_clock`: the clock of the busy answers after the database was found away (tests pass
  // a hand-driven one; empty: the steady clock).
  MySQLDatabase(std::shared_ptr<mysql::Pool> db, std::string prefix,
                std::function<std::chrono::steady_clock::time_point()> away_clock = {});

  Error Close() override;
  Result<int64_t> DeletePrepared(const std::string& sql, const Args& args = {}) override;
  Error ExecSQL(const std::string& sql, const Args& args = {}) override;
  Result<Rows> GetAllPrepared(const std::string& sql, const Args& args = {}) override;
  mysql::Pool& GetDB() override;
  Result<Value> GetOnePrepared(const std::string& sql, const Args& args = {}) override;
  Result<std::optional<Row>> GetRowPrepared(const std::string& sql, const Args& args = {}) override;
  Result<int64_t> InsertPrepared(const std::string& sql, const Args& args = {}) override;
  const std::string& Prefix() const override;
  Result<int64_t> UpdatePrepared(const std::string& sql, const Args& args = {}) override;
  Error WithTx(const std::function<Error(Tx&)>& body) override;

 private:
  // Try `attempt` of an outermost transaction; `ended` receives the failure with which the
  // server ended it (a deadlock or a lock-wait time-out), if it did, and `after_end` the effects
  // its body asked for (afterTransactionEnds), to be run once its connection is back in the pool.
  Error runTransaction(const std::function<Error(Tx&)>& body, Error& ended, int attempt,
                       std::vector<std::function<void()>>& after_end);
  template <typename Statement>
  auto onPooledConnection(mysql::Pool::Use use, Statement statement);
  // The failure of a request's statement answered busy without trying the database, because a
  // request found it away moments ago (DatabaseAway); nullopt when the statement should run.
  std::optional<Error> busyWhileAway();

  std::shared_ptr<mysql::Pool> db;
  std::string prefix;
  DatabaseAway away_;
  ReachabilityCheck reachability_;
};

// GetRowPrepared's rule: the text trimmed, with " LIMIT 1" appended unless its upper-case form
// already holds " LIMIT ".
std::string withLimitOne(std::string_view sql);

}  // namespace nb
