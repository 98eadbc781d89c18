#include "core/db/mysql_database.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <random>
#include <thread>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <mysqld_error.h>

#include "core/db/sql_counter.h"
#include "core/db/transaction_end.h"
#include "core/db/write_gate.h"
#include "platform/mysql/client_error.h"

namespace nb {

namespace {

// The columns in the order of their names, each name once: where a name occurs twice the
// later column's value is kept.
std::vector<size_t> columnsByName(const std::vector<std::string>& columns) {
  std::vector<size_t> order(columns.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&columns](size_t a, size_t b) { return columns[a] < columns[b]; });
  std::vector<size_t> kept;
  kept.reserve(order.size());
  for (size_t i : order) {
    if (!kept.empty() && columns[kept.back()] == columns[i]) {
      kept.back() = i;
    } else {
      kept.push_back(i);
    }
  }
  return kept;
}

// Each row's map is filled in key order, so that every insert lands at the end of the map
// instead of searching it: listings turn thousands of cells into rows per page.
Rows toRows(mysql::QueryResult&& result) {
  Rows rows;
  rows.reserve(result.rows.size());
  const std::vector<size_t> order = columnsByName(result.columns);
  for (auto& cells : result.rows) {
    Row row = Value::object();
    auto& fields = row.get_ref<Value::object_t&>();
    for (size_t i : order) {
      if (i >= cells.size()) continue;
      fields.emplace_hint(fields.end(), result.columns[i], std::move(cells[i]));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// What a request learns of the database's health from its statements.
struct Health {
  DatabaseAway& away;
  ReachabilityCheck& reachability;
};

void noteFailure(detail::StatementKind kind, const Error& error, unsigned code, Health health);
// A failure after which the server has already rolled the whole transaction back: the
// statements after it would otherwise run (and commit) on their own.
bool endsTransaction(const Error& error) {
  const std::string_view text = error.message();
  return text.starts_with("Error 1213 ") || text.starts_with("Error 1205 ");
}

// A session variable that a transaction changed for itself must still be put back after the
// server ended that transaction, or the pooled connection would keep it for its next user.
bool setsSessionVariable(std::string_view sql) { return sql.starts_with("SET SESSION "); }

// How often a write that the server gave up in a deadlock is tried. One that waited out the
// lock-wait time-out is not tried again: the lock is still held, and a second wait would only
// keep the member waiting twice as long for the same busy answer.
constexpr int kTransactionTries = 6;

bool isDeadlock(const Error& error) { return error.message().starts_with("Error 1213 "); }

// Whether a write given up with `ended` gets another try after `tries` tries.
bool triesAgain(const Error& ended, int tries) {
  return isDeadlock(ended) && tries < kTransactionTries;
}

// A short random pause before the next try, so that the writers that met in a deadlock do not
// meet again at once.
void pauseBeforeRetry(int tries_so_far) {
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> spread(2, 10 * tries_so_far + 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(spread(random)));
}

// Whether a failed statement may be tried again by the layer that ran it: a deadlock's victim
// (a single statement runs again, a transaction runs again whole). Its log line waits until
// that is decided.
bool retriedByCaller(const Error& error) { return isDeadlock(error); }

Error failureOf(const Error& error) { return error; }
template <typename T>
Error failureOf(const Result<T>& result) {
  return result.error();
}

// Statements on one connection, as every Database operation runs them: counted for the
// running request, table prefix rewritten, arguments untouched. Inside a transaction, a
// failure that ended it makes every later statement fail with it.
class ConnectionStatements final : public Tx {
 public:
  ConnectionStatements(mysql::Connection& conn, const std::string& prefix, Health health,
                       bool in_transaction = false)
      : conn_(conn), prefix_(prefix), health_(health), in_transaction_(in_transaction) {}
  // A failure left unsettled (the body threw) was not tried again.
  ~ConnectionStatements() override { settleRetryable(false); }

  // The failure that ended the transaction, if one did.
  const Error& ended() const { return ended_; }

  // A statement of the transaction's own bookkeeping (a savepoint): not one of the request's,
  // but a connection it loses is noted like any other, so the request is answered busy.
  Error runOwn(const std::string& sql) {
    Error error = conn_.exec(sql);
    if (error) noteFailure(detail::StatementKind::kWrite, error, conn_.lastErrorCode(), health_);
    return error;
  }

  // Logs the failure whose line waited for the retry decision: as retried, or as a failure. A
  // deadlock that is not tried again leaves its request answered busy.
  void settleRetryable(bool tried_again) {
    if (!retryable_pending_) return;
    retryable_pending_ = false;
    if (tried_again) {
      detail::logStatementRetried(retryable_kind_, retryable_);
    } else {
      detail::markRequestUnavailable();
      detail::logStatementFailure(retryable_kind_, retryable_);
    }
  }

  Result<Rows> GetAllPrepared(const std::string& sql, const Args& args) override {
    auto result = run(sql, args, mysql::kAllRows);
    if (!result.ok()) return result.error();
    return toRows(std::move(*result));
  }

  Result<std::optional<Row>> GetRowPrepared(const std::string& sql, const Args& args) override {
    auto rows = GetAllPrepared(withLimitOne(sql), args);
    if (!rows.ok()) return rows.error();
    if (rows->empty()) return std::optional<Row>();
    return std::optional<Row>(std::move(rows->front()));
  }

  Result<Value> GetOnePrepared(const std::string& sql, const Args& args) override {
    auto result = run(sql, args, 1);
    if (!result.ok()) return result.error();
    if (result->rows.empty() || result->rows.front().empty()) return Value();
    return std::move(result->rows.front().front());
  }

  Result<int64_t> InsertPrepared(const std::string& sql, const Args& args) override {
    auto result = run(sql, args, 0);
    if (!result.ok()) return result.error();
    return static_cast<int64_t>(result->insert_id);
  }

  Result<int64_t> UpdatePrepared(const std::string& sql, const Args& args) override {
    auto result = run(sql, args, 0);
    if (!result.ok()) return result.error();
    return static_cast<int64_t>(result->affected_rows);
  }

  Result<int64_t> DeletePrepared(const std::string& sql, const Args& args) override {
    return UpdatePrepared(sql, args);
  }

  Error ExecSQL(const std::string& sql, const Args& args) override {
    auto result = run(sql, args, 0);
    return errorOf(result);
  }

 private:
  Result<mysql::QueryResult> run(const std::string& sql, const Args& args, size_t max_rows) {
    detail::countRequestStatement();
    if (auto unavailable = detail::failFastInOutage()) return *unavailable;
    if (ended_ && !setsSessionVariable(sql)) return ended_;
    const std::string rewritten = RewritePrefix(sql, prefix_);
    detail::observeStatement(rewritten, args);
    if (Error fault = detail::injectedFault(rewritten)) return fault;
    auto result = conn_.query(rewritten, args, max_rows);
    if (result.ok()) {
      health_.away.noteAnswered();
    } else {
      const auto kind = max_rows > 0 ? detail::StatementKind::kRead : detail::StatementKind::kWrite;
      if (retriedByCaller(result.error())) {
        health_.away.noteAnswered();
        detail::countStatementFailure(false);
        retryable_pending_ = true;
        retryable_kind_ = kind;
        retryable_ = result.error();
      } else {
        noteFailure(kind, result.error(), conn_.lastErrorCode(), health_);
      }
      if (in_transaction_ && endsTransaction(result.error())) ended_ = result.error();
    }
    return result;
  }

  mysql::Connection& conn_;
  const std::string& prefix_;
  const Health health_;
  const bool in_transaction_;
  Error ended_;
  // The failure whose log line waits for the retry decision.
  bool retryable_pending_ = false;
  detail::StatementKind retryable_kind_ = detail::StatementKind::kRead;
  Error retryable_;
};

// A duplicate key is an answer the caller expects and handles, not a failure to report.
bool expectedFailure(unsigned code) {
  return code == ER_DUP_ENTRY || code == ER_DUP_ENTRY_WITH_KEY_NAME;
}

// A lost connection is the database away only when a fresh one cannot answer either; while it
// is known away already there is nothing to ask. The request is answered busy either way, so it
// waits for the check only as long as a server that is there takes to answer one. A check still
// waiting by then counts as away for the moment, so that the requests behind this one do not
// each wait out a frozen server too; its answer, when it comes, settles it.
constexpr std::chrono::milliseconds kReachabilityPatience{300};

void noteLostConnection(Health health) {
  if (health.away.away()) return health.away.noteAway();
  if (!health.reachability.checkAndWait(kReachabilityPatience)) health.away.noteAway();
}

// A request that found the server away starts the moment in which the next requests are
// answered busy at once; a failure the server itself answered ends it.
void noteFailure(detail::StatementKind kind, const Error& error, unsigned code, Health health) {
  if (expectedFailure(code)) return health.away.noteAnswered();
  const bool marked =
      detail::noteStatementFailure(kind, error, mysql::detail::meansUnavailable(code));
  if (mysql::detail::lostConnection(code)) {
    if (marked) noteLostConnection(health);
  } else if (mysql::detail::meansAway(code)) {
    if (marked) health.away.noteAway();
  } else {
    health.away.noteAnswered();
  }
}

// No connection could be had. One that cannot be made is the database away; a pool whose
// connections are all lent out is busy, and only this request is answered so.
Error noteNoConnection(Error error, DatabaseAway& away) {
  const bool marked =
      detail::noteStatementFailure(detail::StatementKind::kConnection, error, true);
  if (marked && !mysql::poolExhausted(error)) away.noteAway();
  return error;
}

// The transaction a WithTx body is running on this thread: calls of the same handle join it.
struct ThreadTransaction {
  const MySQLDatabase* owner = nullptr;
  mysql::Connection* session = nullptr;
  ConnectionStatements* statements = nullptr;
  int depth = 0;  // WithTx calls joined under savepoints
  std::vector<std::function<void()>> after_end;  // afterTransactionEnds while it runs
};

thread_local ThreadTransaction* thread_transaction = nullptr;

ThreadTransaction* joinableTransaction(const MySQLDatabase* db) {
  return thread_transaction != nullptr && thread_transaction->owner == db ? thread_transaction
                                                                          : nullptr;
}

void rollBack(mysql::Connection& conn) {
  // A session whose transaction state is unknown must not go back to the pool.
  if (conn.exec("ROLLBACK")) conn.markBroken();
}

// A session whose limit could not be changed keeps its old one; the statement then tells.
void applyStatementTimeLimit(mysql::Connection& conn) {
  conn.setStatementTimeLimit(currentStatementTimeLimit());
}

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool holdsLimitWord(std::string_view text) {
  constexpr std::string_view kWord = " LIMIT ";
  auto upper_equal = [](char a, char b) { return asciiUpper(a) == b; };
  return std::search(text.begin(), text.end(), kWord.begin(), kWord.end(), upper_equal) !=
         text.end();
}

}  // namespace

std::string withLimitOne(std::string_view sql) {
  while (!sql.empty() && isSpace(sql.front())) sql.remove_prefix(1);
  while (!sql.empty() && isSpace(sql.back())) sql.remove_suffix(1);
  std::string text(sql);
  if (!holdsLimitWord(sql)) text += " LIMIT 1";
  return text;
}

MySQLDatabase::MySQLDatabase(std::shared_ptr<mysql::Pool> db, std::string prefix,
                             std::function<std::chrono::steady_clock::time_point()> away_clock)
    : db(std::move(db)),
      prefix(std::move(prefix)),
      away_(DatabaseAway::kBusyWindow, std::move(away_clock)),
      reachability_([pool = this->db.get()] { return pool->probe(); },
                    [this](bool reachable) {
                      if (reachable) {
                        away_.noteAnswered();
                      } else {
                        away_.noteAway();
                      }
                    }) {}

std::optional<Error> MySQLDatabase::busyWhileAway() {
  if (!detail::failureWouldMarkRequest() || !away_.answersBusy()) return std::nullopt;
  detail::countStatementFailure(true);
  return Error("sql: database unavailable (another request found it away moments ago)");
}

template <typename Statement>
auto MySQLDatabase::onPooledConnection(mysql::Pool::Use use, Statement statement) {
  using Answer = std::invoke_result_t<Statement, Tx&>;
  if (ThreadTransaction* running = joinableTransaction(this)) {
    return Answer(statement(*running->statements));
  }
  std::optional<detail::WriteSlot> write_slot;
  if (use == mysql::Pool::Use::kWrite) {
    write_slot.emplace();
    if (const Error& refused = write_slot->refused()) {
      detail::countRequestStatement();
      return Answer(refused);
    }
  }
  // A single statement the server chose as a deadlock's victim changed nothing: it runs again.
  for (int attempt = 1;; ++attempt) {
    std::optional<Error> unavailable = detail::failFastInOutage();
    if (!unavailable) unavailable = busyWhileAway();
    if (unavailable) {
      detail::countRequestStatement();
      return Answer(*unavailable);
    }
    auto conn = db->acquire(use);
    if (!conn.ok()) {
      detail::countRequestStatement();
      return Answer(noteNoConnection(conn.error(), away_));
    }
    applyStatementTimeLimit(**conn);
    ConnectionStatements statements(**conn, prefix, {away_, reachability_});
    Answer answer = statement(statements);
    const bool again = isDeadlock(failureOf(answer)) && attempt < kTransactionTries;
    statements.settleRetryable(again);
    if (!again) {
      if (write_slot) write_slot->finished(failureOf(answer));
      return answer;
    }
    pauseBeforeRetry(attempt);
  }
}

Error MySQLDatabase::Close() { return db->close(); }

Result<int64_t> MySQLDatabase::DeletePrepared(const std::string& sql, const Args& args) {
  return onPooledConnection(mysql::Pool::Use::kWrite,
                            [&](Tx& tx) { return tx.DeletePrepared(sql, args); });
}

Error MySQLDatabase::ExecSQL(const std::string& sql, const Args& args) {
  return onPooledConnection(mysql::Pool::Use::kWrite,
                            [&](Tx& tx) { return tx.ExecSQL(sql, args); });
}

Result<Rows> MySQLDatabase::GetAllPrepared(const std::string& sql, const Args& args) {
  return onPooledConnection(mysql::Pool::Use::kRead,
                            [&](Tx& tx) { return tx.GetAllPrepared(sql, args); });
}

mysql::Pool& MySQLDatabase::GetDB() { return *db; }

Result<Value> MySQLDatabase::GetOnePrepared(const std::string& sql, const Args& args) {
  return onPooledConnection(mysql::Pool::Use::kRead,
                            [&](Tx& tx) { return tx.GetOnePrepared(sql, args); });
}

Result<std::optional<Row>> MySQLDatabase::GetRowPrepared(const std::string& sql, const Args& args) {
  return onPooledConnection(mysql::Pool::Use::kRead,
                            [&](Tx& tx) { return tx.GetRowPrepared(sql, args); });
}

Result<int64_t> MySQLDatabase::InsertPrepared(const std::string& sql, const Args& args) {
  return onPooledConnection(mysql::Pool::Use::kWrite,
                            [&](Tx& tx) { return tx.InsertPrepared(sql, args); });
}

const std::string& MySQLDatabase::Prefix() const { return prefix; }

Result<int64_t> MySQLDatabase::UpdatePrepared(const std::string& sql, const Args& args) {
  return onPooledConnection(mysql::Pool::Use::kWrite,
                            [&](Tx& tx) { return tx.UpdatePrepared(sql, args); });
}

namespace {

// Runs the body of a WithTx and tells how it went; an exception is passed on after `undo`.
template <typename Undo>
Error runBody(const std::function<Error(Tx&)>& body, Tx& tx, Undo undo) {
  Error outcome;
  try {
    outcome = body(tx);
  } catch (...) {
    undo();
    throw;
  }
  return outcome;
}

// A WithTx inside a running transaction: its statements under a savepoint of their own.
Error joinTransaction(ThreadTransaction& running, const std::function<Error(Tx&)>& body) {
  const std::string savepoint = fmt::format("tx_level_{}", ++running.depth);
  struct Leave {
    ThreadTransaction& running;
    ~Leave() { --running.depth; }
  } leave{running};
  if (Error error = running.statements->ended()) return error;
  if (Error error = running.statements->runOwn("SAVEPOINT " + savepoint)) return error;
  auto undo = [&] {
    if (!running.statements->ended() &&
        running.statements->runOwn("ROLLBACK TO SAVEPOINT " + savepoint)) {
      running.session->markBroken();
    }
  };
  Error outcome = runBody(body, *running.statements, undo);
  if (Error ended = running.statements->ended()) return outcome ? outcome : ended;
  if (outcome) {
    undo();
    return outcome;
  }
  if (Error error = running.statements->runOwn("RELEASE SAVEPOINT " + savepoint)) return error;
  return {};
}

}  // namespace

// The server gave up the whole transaction in a deadlock: the body runs again from the start, a
// few times, so that contention on hot rows never reaches a member as a failure. Bodies therefore
// assign (not accumulate) what they tell their caller, and keep effects outside the database
// until the transaction has committed.
Error MySQLDatabase::WithTx(const std::function<Error(Tx&)>& body) {
  if (ThreadTransaction* running = joinableTransaction(this)) {
    return joinTransaction(*running, body);
  }
  // The effects run once the connection is back in the pool: one that reads the database takes
  // a connection of its own, and must not wait for it while holding another.
  struct AfterEnd {
    std::vector<std::function<void()>> effects;
    ~AfterEnd() {
      for (const auto& effect : effects) effect();
    }
  };
  detail::WriteSlot write_slot;
  if (const Error& refused = write_slot.refused()) return refused;
  for (int attempt = 1;; ++attempt) {
    Error ended;
    Error outcome;
    {
      AfterEnd after_end;
      outcome = runTransaction(body, ended, attempt, after_end.effects);
    }
    if (!outcome || !triesAgain(ended, attempt)) {
      write_slot.finished(outcome);
      return outcome;
    }
    pauseBeforeRetry(attempt);
  }
}

Error MySQLDatabase::runTransaction(const std::function<Error(Tx&)>& body, Error& ended,
                                    int attempt, std::vector<std::function<void()>>& after_end) {
  if (auto unavailable = detail::failFastInOutage()) return *unavailable;
  if (auto busy = busyWhileAway()) return *busy;
  auto conn = db->acquire(mysql::Pool::Use::kWrite);
  if (!conn.ok()) return noteNoConnection(conn.error(), away_);
  mysql::Connection& session = **conn;
  applyStatementTimeLimit(session);
  if (Error error = session.exec("START TRANSACTION")) {
    noteFailure(detail::StatementKind::kWrite, error, session.lastErrorCode(),
                {away_, reachability_});
    return error;
  }
  ConnectionStatements tx(session, prefix, {away_, reachability_}, true);
  ThreadTransaction running{this, &session, &tx, 0, {}};
  ThreadTransaction* outer = std::exchange(thread_transaction, &running);
  struct Unbind {
    ThreadTransaction* outer;
    ThreadTransaction& running;
    std::vector<std::function<void()>>& after_end;
    ~Unbind() {
      thread_transaction = outer;
      after_end = std::move(running.after_end);
    }
  } unbind{outer, running, after_end};
  Error outcome = runBody(body, tx, [&] { rollBack(session); });
  ended = tx.ended();
  tx.settleRetryable(triesAgain(ended, attempt));
  if (!outcome && tx.ended()) outcome = tx.ended();
  if (outcome) {
    rollBack(session);
    return outcome;
  }
  if (Error error = session.exec("COMMIT")) {
    noteFailure(detail::StatementKind::kWrite, error, session.lastErrorCode(),
                {away_, reachability_});
    session.markBroken();
    return error;
  }
  return {};
}

void afterTransactionEnds(std::function<void()> effect) {
  if (thread_transaction == nullptr) return effect();
  thread_transaction->after_end.push_back(std::move(effect));
}

bool inTransaction() { return thread_transaction != nullptr; }

std::string StatisticsEstimatedSelect(std::string_view select_sql) {
  constexpr std::string_view kSelect = "SELECT ";
  if (!select_sql.starts_with(kSelect)) return std::string(select_sql);
  return std::string(kStatisticsEstimates) + "SELECT /*+ SET_VAR(eq_range_index_dive_limit=1) */ " +
         std::string(select_sql.substr(kSelect.size()));
}

std::string RewritePrefix(const std::string& sql, const std::string& prefix) {
  static const std::string kLiteral = "nb_";
  if (prefix.empty() || prefix == kLiteral) return sql;
  std::string out;
  out.reserve(sql.size() + 8 * (prefix.size()));
  size_t from = 0;
  for (size_t at = sql.find(kLiteral); at != std::string::npos; at = sql.find(kLiteral, from)) {
    out.append(sql, from, at - from).append(prefix);
    from = at + kLiteral.size();
  }
  out.append(sql, from, std::string::npos);
  return out;
}

}  // namespace nb
