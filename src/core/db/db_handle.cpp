// DB and InitDB: the process-wide database handle and how it is opened from config.json.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <thread>

#include "core/config/config.h"
#include "core/db/database.h"
#include "core/db/mysql_database.h"
#include "platform/base/log.h"

namespace nb {

namespace {

constexpr int64_t kOpenConnsCap = 50;
constexpr int64_t kIdleConnsCap = 10;
constexpr int64_t kMaxIOTimeoutSec = 3600;
// How long a request waits for a pooled connection while none comes back: a frozen database
// holds every connection, and the request must fail soon with the outage answer. While
// connections keep coming back (a burst of writers), requests wait their turn up to the
// longest wait.
constexpr auto kPoolWait = std::chrono::seconds(2);
constexpr auto kPoolLongestWait = std::chrono::seconds(30);

std::atomic<std::shared_ptr<Database>> current_db;
// Bumped after each replacement of current_db. Every thread keeps its own copy of the handle
// and loads current_db again only when the number moved: a page calls DB() hundreds of times,
// and loading an atomic shared_ptr from every worker at once makes them queue on its lock.
std::atomic<uint64_t> db_generation{0};

struct ThreadHandle {
  uint64_t generation = 0;  // the handle before any replacement is null, like current_db's
  std::shared_ptr<Database> db;
};
thread_local ThreadHandle thread_handle;

void replaceDB(std::shared_ptr<Database> db) {
  current_db.store(std::move(db));
  db_generation.fetch_add(1, std::memory_order_release);
}

Result<unsigned> parsePort(const std::string& text) {
  unsigned port = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || ptr != text.data() + text.size() || port == 0 || port > 65535) {
    return Error(fmt::format("invalid port {:?}", text));
  }
  return port;
}

// Every worker that waits on the database keeps a connection: closing idle ones between bursts
// only makes the next burst open them again (and prepare every statement again). So the pool
// keeps as many idle connections as it may open, or one per HTTP worker when opening is not
// limited; a configured idle count above that is capped as before.
int64_t idleConnections(int64_t max_open, int64_t configured_idle) {
  if (max_open > 0) return max_open;
  const int64_t workers = std::max<int64_t>(16, 4 * std::thread::hardware_concurrency());
  return std::max(workers, std::min(configured_idle, kIdleConnsCap));
}

// A lock wait ends two seconds before the read time-out (at least a second), a statement one
// second before it (at least half a second): the server's error has time to arrive.
std::chrono::seconds lockWaitLimit(std::chrono::seconds io_timeout) {
  return std::max(std::chrono::seconds(1), io_timeout - std::chrono::seconds(2));
}

std::chrono::milliseconds statementTimeCap(std::chrono::seconds io_timeout) {
  return std::max<std::chrono::milliseconds>(std::chrono::milliseconds(500),
                                             io_timeout - std::chrono::seconds(1));
}

Result<mysql::PoolOptions> poolOptions(const DatabaseConfig& d) {
  auto port = parsePort(d.Port);
  if (!port.ok()) return port.error();
  mysql::PoolOptions options;
  options.connect.host = d.Host;
  options.connect.port = *port;
  options.connect.user = d.User;
  options.connect.password = d.Password;
  options.connect.database = d.Database;
  options.connect.charset = d.Charset;
  // A server that stops answering fails the statement after this long instead of holding the
  // request (and its worker) for as long as it is frozen.
  const auto io_timeout = std::chrono::seconds(
      d.IOTimeoutSec > 0 ? std::min(d.IOTimeoutSec, kMaxIOTimeoutSec) : kDefaultDatabaseIOTimeoutSec);
  options.connect.connect_timeout = io_timeout;
  options.connect.read_timeout = io_timeout;
  options.connect.write_timeout = io_timeout;
  // The server gives up a lock wait or a statement before the client gives up on it, so that a
  // held row or a global read lock ends as the server's own error on a connection that stays
  // usable, and is never mistaken for a server that stopped answering.
  options.connect.lock_wait_limit = lockWaitLimit(io_timeout);
  options.connect.statement_time_cap = statementTimeCap(io_timeout);
  options.wait_timeout = kPoolWait;
  options.max_wait = kPoolLongestWait;
  // Only the upper caps apply: 0 or below still means "no limit" / "keep none".
  options.max_open = std::min(d.MaxOpenConns, kOpenConnsCap);
  options.max_idle = idleConnections(options.max_open, d.MaxIdleConns);
  options.max_lifetime = std::chrono::seconds(300);
  options.max_idle_time = std::chrono::seconds(60);
  return options;
}

}  // namespace

std::shared_ptr<Database> DB() {
  ThreadHandle& local = thread_handle;
  const uint64_t generation = db_generation.load(std::memory_order_acquire);
  if (local.generation != generation) {
    local.db = current_db.load();
    local.generation = generation;
  }
  return local.db;
}

void SetDBForTesting(std::shared_ptr<Database> db) { replaceDB(std::move(db)); }

Error InitDB(const Config& cfg) {
  const DatabaseConfig& d = cfg.Database;
  // The prefix is pasted into SQL text, so only plain identifier characters may pass.
  if (!config::ValidPrefix(d.Prefix)) {
    return Error(fmt::format(
        "database.prefix {:?} is not allowed: use 1 to 32 letters, digits or underscores",
        d.Prefix));
  }
  auto options = poolOptions(d);
  if (!options.ok()) return Error(fmt::format("连接 MySQL 失败: {}", options.error().message()));
  auto pool = mysql::Pool::open(std::move(*options));
  if (Error error = pool->ping()) {
    pool->close();
    return Error(fmt::format("MySQL ping 失败: {}", error.message()));
  }
  // The handle it replaces closes its pool once the last request holding it lets go and each
  // thread that kept a copy has asked for the handle again (or ended).
  replaceDB(std::make_shared<MySQLDatabase>(std::move(pool), d.Prefix));
  if (cfg.App.Debug()) logf("数据库连接成功 prefix={}", d.Prefix);
  return {};
}

}  // namespace nb
