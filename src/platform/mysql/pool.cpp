#include "platform/mysql/pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <string_view>

namespace nb::mysql {

PooledConnection::~PooledConnection() {
  if (conn_ != nullptr) pool_->giveBack(std::move(conn_), created_at_, write_);
}

namespace {

constexpr auto kCheckAfterIdle = std::chrono::seconds(1);
constexpr std::string_view kNoFreeConnection = "sql: no free connection";

PoolOptions normalized(PoolOptions options) {
  if (options.max_idle < 0) options.max_idle = 0;
  if (options.max_open > 0 && options.max_idle > options.max_open) {
    options.max_idle = options.max_open;
  }
  if (!options.now) options.now = [] { return Clock::now(); };
  return options;
}

}  // namespace

bool poolExhausted(const Error& error) {
  return error && error.message().starts_with(kNoFreeConnection);
}

std::shared_ptr<Pool> Pool::open(PoolOptions options) {
  std::shared_ptr<Pool> pool(new Pool(normalized(std::move(options))));
  pool->cleaner_ = std::jthread([raw = pool.get()](std::stop_token stop) { raw->cleanLoop(stop); });
  return pool;
}

Pool::Pool(PoolOptions options) : options_(std::move(options)) {}

Pool::~Pool() {
  cleaner_.request_stop();
  if (cleaner_.joinable()) cleaner_.join();
}

Clock::time_point Pool::now() const { return options_.now(); }

bool Pool::expired(const IdleConnection& idle, Clock::time_point at) const {
  return at - idle.created_at >= options_.max_lifetime ||
         at - idle.idle_since >= options_.max_idle_time;
}

// A connection that sat idle a while is checked for a server-side close (KILL, wait_timeout)
// before it is lent again. One returned moments ago skips the check: it costs a system call
// per statement, and the check could never close the race with a kill anyway.
bool Pool::reusable(const IdleConnection& idle, Clock::time_point at) const {
  if (expired(idle, at)) return false;
  return at - idle.idle_since < kCheckAfterIdle || idle.conn->idleSocketHealthy();
}

Result<PooledConnection> Pool::acquire(Use use) {
  std::unique_lock lock(mutex_);
  const auto arrived = Clock::now();
  const bool write = use == Use::kWrite;
  const uint64_t ticket = next_ticket_++;
  bool queued = false;
  for (;;) {
    if (closed_) {
      if (queued) leaveQueueLocked(ticket);
      return Error("sql: database is closed");
    }
    // A write beyond the writes' share waits outside the line: the reads behind it go first.
    const bool held_back = write && lent_for_writes_ >= writeLimit();
    if (held_back && queued) {
      leaveQueueLocked(ticket);
      queued = false;
    }
    const bool my_turn = !held_back && (waiting_.empty() || *waiting_.begin() == ticket);
    if (my_turn && !idle_.empty()) {
      if (queued) leaveQueueLocked(ticket);
      queued = false;
      IdleConnection idle = takeIdleLocked();
      if (write) ++lent_for_writes_;
      lock.unlock();
      if (reusable(idle, now())) {
        return PooledConnection(shared_from_this(), std::move(idle.conn), idle.created_at, write);
      }
      idle.conn.reset();
      lock.lock();
      --open_;
      if (write) --lent_for_writes_;
      continue;
    }
    if (my_turn && (options_.max_open <= 0 || open_ < options_.max_open)) {
      if (queued) leaveQueueLocked(ticket);
      ++open_;
      if (write) ++lent_for_writes_;
      lock.unlock();
      return openNew(write);
    }
    if (!queued && !held_back) {
      waiting_.insert(ticket);
      queued = true;
    }
    const auto give_up = giveUpAt(arrived);
    if (Clock::now() >= give_up) {
      if (queued) leaveQueueLocked(ticket);
      const auto waited = give_up == arrived + options_.max_wait ? options_.max_wait
                                                                 : options_.wait_timeout;
      return Error(fmt::format("{} within {} ms ({} open, the limit)", kNoFreeConnection,
                               waited.count(), open_));
    }
    returned_.wait_until(lock, give_up);
  }
}

// A waiter gives up once connections have stopped coming back for the wait time, though not
// before it has waited that long itself, and never later than the longest wait.
Clock::time_point Pool::giveUpAt(Clock::time_point arrived) const {
  return std::min(arrived + options_.max_wait,
                  std::max(arrived, last_good_return_) + options_.wait_timeout);
}

// The next in line may now find what this one leaves (or took nothing of): every waiter wakes
// to see whether it is its turn.
void Pool::leaveQueueLocked(uint64_t ticket) {
  waiting_.erase(ticket);
  if (!waiting_.empty()) returned_.notify_all();
}

// The connection this thread gave back last, if it is idle, else the most recently returned
// one: a thread that keeps its own connection keeps that connection's buffers in its cache.
Pool::IdleConnection Pool::takeIdleLocked() {
  auto own = std::find_if(idle_.rbegin(), idle_.rend(),
                          [me = std::this_thread::get_id()](const IdleConnection& idle) {
                            return idle.returned_by == me;
                          });
  auto chosen = own == idle_.rend() ? std::prev(idle_.end()) : std::prev(own.base());
  IdleConnection idle = std::move(*chosen);
  idle_.erase(chosen);
  return idle;
}

Result<PooledConnection> Pool::openNew(bool write) {
  Clock::time_point created_at = now();
  auto conn = Connection::open(options_.connect);
  if (!conn.ok()) {
    {
      std::lock_guard lock(mutex_);
      --open_;
      if (write) --lent_for_writes_;
    }
    returned_.notify_all();
    return conn.error();
  }
  return PooledConnection(shared_from_this(), std::move(*conn), created_at, write);
}

// All but a quarter of a bounded pool, at least one connection kept for reads; a pool of one
// lends its only connection to writes too.
int64_t Pool::writeLimit() const {
  const int64_t max_open = options_.max_open;
  if (max_open <= 0) return INT64_MAX;
  if (max_open == 1) return 1;
  return max_open - std::max<int64_t>(1, max_open / 4);
}

void Pool::giveBack(std::unique_ptr<Connection> conn, Clock::time_point created_at,
                    bool write) {
  Clock::time_point at = now();
  {
    std::lock_guard lock(mutex_);
    if (write) --lent_for_writes_;
    // Beyond the idle limit a connection is kept only for a caller waiting for one, one each:
    // a waiter already served, though not yet awake, must not make every return stay.
    const auto waiters = static_cast<int64_t>(waiting_.size());
    if (!conn->broken()) last_good_return_ = Clock::now();
    bool keep = !closed_ && !conn->broken() && at - created_at < options_.max_lifetime &&
                static_cast<int64_t>(idle_.size()) < options_.max_idle + waiters;
    if (keep) {
      idle_.push_back({std::move(conn), created_at, at, std::this_thread::get_id()});
    } else {
      --open_;
    }
  }
  returned_.notify_all();  // only the first in line takes it; see leaveQueueLocked
  // A connection not kept closes here, outside the lock.
}

std::vector<std::unique_ptr<Connection>> Pool::collectExpiredLocked() {
  std::vector<std::unique_ptr<Connection>> doomed;
  Clock::time_point at = now();
  std::vector<IdleConnection> kept;
  for (auto& idle : idle_) {
    if (expired(idle, at)) {
      doomed.push_back(std::move(idle.conn));
    } else {
      kept.push_back(std::move(idle));
    }
  }
  // Connections kept beyond the idle limit for waiters that have gone: oldest first.
  size_t excess = kept.size() > static_cast<size_t>(options_.max_idle) && waiting_.empty()
                      ? kept.size() - static_cast<size_t>(options_.max_idle)
                      : 0;
  for (size_t i = 0; i < excess; ++i) doomed.push_back(std::move(kept[i].conn));
  idle_.assign(std::make_move_iterator(kept.begin() + excess), std::make_move_iterator(kept.end()));
  open_ -= static_cast<int64_t>(doomed.size());
  return doomed;
}

void Pool::cleanLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    clean_tick_.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    if (stop.stop_requested()) break;
    auto doomed = collectExpiredLocked();
    if (doomed.empty()) continue;
    lock.unlock();
    doomed.clear();
    lock.lock();
    returned_.notify_all();
  }
}

Error Pool::ping() {
  auto conn = acquire();
  if (!conn.ok()) return conn.error();
  return (*conn)->ping();
}

Error Pool::probe() const {
  ConnectOptions options = options_.connect;
  options.read_timeout = options.connect_timeout;
  options.write_timeout = options.connect_timeout;
  options.statement_cache_size = 0;
  auto conn = Connection::open(options);
  if (!conn.ok()) return conn.error();
  return (*conn)->ping();
}

Error Pool::close() {
  std::vector<IdleConnection> doomed;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    doomed.swap(idle_);
    open_ -= static_cast<int64_t>(doomed.size());
  }
  returned_.notify_all();
  return {};
}

PoolStats Pool::stats() const {
  std::lock_guard lock(mutex_);
  return {open_, static_cast<int64_t>(idle_.size()), options_.max_open, options_.max_idle,
          static_cast<int64_t>(waiting_.size())};
}

}  // namespace nb::mysql
