#pragma once
// A pool of client connections shared by every thread of the process.
//
//   auto pool = nb::mysql::Pool::open(options);    // connects lazily
//   auto conn = pool->acquire();                   // borrow one connection (Result<>)
//   if (!conn.ok()) return conn.error();
//   mysql::Connection& session = **conn;
//   if (Error e = session.exec("CREATE TABLE ...")) return e;  // runs as written
//   // leaving scope gives it back (or closes it when it broke)
//
// DB()->GetDB() is this pool for the site: its statements get no prefix rewrite and are not
// counted, and several statements on one borrowed connection share one session.
//
// Limits: at most `max_open` connections exist (0 or below: no limit); at most `max_idle`
// wait unused (0 or below: none, and never more than a positive `max_open`). Callers that find
// the pool at its open limit wait in turn, first come first served. A waiter gives up when no
// connection has come back in good order for `wait_timeout` (counted from its own arrival at
// the earliest: every lent connection hangs, as on a frozen server), and in any case after
// `max_wait`; while connections keep coming back, a burst of callers is served one by one.
// Writes (statements that change rows, and transactions) may hold all but a quarter of a bounded
// pool, at least one connection left out: writers waiting on a row another session holds never
// leave the readers of other pages without a connection. A write beyond that waits outside the
// line, so the reads behind it are served.
// Connections are closed after `max_lifetime` of life and after `max_idle_time` unused; one
// that failed in a way that ends its session is closed, never lent again, and one the server
// closed while it sat idle (a second or more) is noticed and replaced before it is lent.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/mysql/connection.h"

namespace nb::mysql {

using Clock = std::chrono::steady_clock;

struct PoolOptions {
  ConnectOptions connect;
  int64_t max_open = 0;
  int64_t max_idle = 2;
  std::chrono::seconds max_lifetime{300};
  std::chrono::seconds max_idle_time{60};
  std::chrono::milliseconds wait_timeout{30000};
  std::chrono::milliseconds max_wait{30000};
  // The time connection ages are measured with; tests pass a hand-driven clock.
  std::function<Clock::time_point()> now;
};

struct PoolStats {
  int64_t open = 0;  // idle plus lent out (plus being opened)
  int64_t idle = 0;
  int64_t max_open = 0;
  int64_t max_idle = 0;
  int64_t waiting = 0;  // callers waiting their turn
};

class Pool;

// True when `error` is acquire's answer to a caller that waited its turn in vain: every
// connection was lent out and none came back in time. The server may be well: it is busy.
bool poolExhausted(const Error& error);

// A borrowed connection. Move-only; its destructor gives the connection back.
class PooledConnection {
 public:
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) = delete;
  PooledConnection(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }

 private:
  friend class Pool;

  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn,
                   Clock::time_point created_at, bool write)
      : pool_(std::move(pool)), conn_(std::move(conn)), created_at_(created_at), write_(write) {}

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  Clock::time_point created_at_;
  bool write_ = false;  // lent for a write: counts against the writes' share
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> open(PoolOptions options);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  enum class Use { kRead, kWrite };
  Result<PooledConnection> acquire(Use use = Use::kRead);
  // One exchange with the server on a pooled connection.
  Error ping();
  // Whether the server can be reached now: a fresh connection of its own (never lent, not
  // counted against max_open) that answers a ping, each step bounded by the connect time-out.
  Error probe() const;
  // Closes idle connections now and the lent ones as they come back; acquire then fails.
  Error close();
  PoolStats stats() const;

 private:
  friend class PooledConnection;
  struct IdleConnection {
    std::unique_ptr<Connection> conn;
    Clock::time_point created_at;
    Clock::time_point idle_since;
    std::thread::id returned_by;
  };

  explicit Pool(PoolOptions options);
  Result<PooledConnection> openNew(bool write);
  int64_t writeLimit() const;
  Clock::time_point giveUpAt(Clock::time_point arrived) const;
  void leaveQueueLocked(uint64_t ticket);
  IdleConnection takeIdleLocked();
  bool expired(const IdleConnection& idle, Clock::time_point now) const;
  bool reusable(const IdleConnection& idle, Clock::time_point now) const;
  void giveBack(std::unique_ptr<Connection> conn, Clock::time_point created_at, bool write);
  std::vector<std::unique_ptr<Connection>> collectExpiredLocked();
  void cleanLoop(std::stop_token stop);
  Clock::time_point now() const;

  const PoolOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::condition_variable_any clean_tick_;
  std::vector<IdleConnection> idle_;  // most recently returned last
  int64_t open_ = 0;
  int64_t lent_for_writes_ = 0;
  // Tickets of the callers waiting for a connection; the lowest is served next.
  std::set<uint64_t> waiting_;
  uint64_t next_ticket_ = 0;
  // When a lent connection last came back fit to lend again (or the pool opened).
  Clock::time_point last_good_return_ = Clock::now();
  bool closed_ = false;
  std::jthread cleaner_;  // last: stopped and joined before the rest is torn down
};

}  // namespace nb::mysql
