// The pool against the test server: limits, waiting, expiry and connections that break.
#include "platform/mysql/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "tests/support/test_db.h"

namespace nb::mysql {
namespace {

using namespace std::chrono_literals;

// Checks how a Pool lends, queues, expires and discards connections, using real server sessions.
// Each test builds its limits with options, opens its own pool and borrows with acquire; a
// borrowed connection goes back when its PooledConnection is destroyed, which is why many tests
// release one by ending a scope. The server's thread id is what tells a reused session from a new
// one. TestDatabase works outside the pool, so tests can kill a pooled session through it and
// watch the server's process list. Expiry tests replace the pool's clock instead of sleeping.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.ready()); }

  // Sets only the address, the login and the two limits. Wait times and the clock keep their
  // defaults unless the test changes them before opening the pool.
  PoolOptions options(int64_t max_open, int64_t max_idle) {
    Config cfg = db_.config();
    PoolOptions o;
    o.connect.host = cfg.Database.Host;
    o.connect.port = static_cast<unsigned>(std::stoul(cfg.Database.Port));
    o.connect.user = cfg.Database.User;
    o.connect.password = cfg.Database.Password;
    o.connect.database = db_.name();
    o.max_open = max_open;
    o.max_idle = max_idle;
    return o;
  }

  // Borrows and gives back within the call: the id is read first, then conn is destroyed. Two
  // calls in a row therefore show whether the pool kept the session. Returns 0 if none could be
  // borrowed.
  static uint64_t sessionId(Pool& pool) {
    auto conn = pool.acquire();
    EXPECT_TRUE(conn.ok()) << conn.error().message();
    return conn.ok() ? (*conn)->serverThreadId() : 0;
  }

  void kill(uint64_t id) { ASSERT_FALSE(db_.Exec("KILL " + std::to_string(id))); }

  nb::testing::TestDatabase db_;
};

TEST_F(PoolTest, IdleLimitFollowsOpenLimit) {
  // The idle limit is cut to the open limit, so 5/10 gives 5, and a negative one becomes 0. An
  // open limit of 0 or below sets no bound, so 0/7 keeps 7 and -1/2 keeps 2.
  struct Case {
    int64_t open, idle, want_idle;
  } cases[] = {{5, 10, 5}, {5, 3, 3}, {0, 7, 7}, {5, -1, 0}, {-1, 2, 2}};
  for (const Case& c : cases) {
    auto pool = Pool::open(options(c.open, c.idle));
    EXPECT_EQ(pool->stats().max_idle, c.want_idle) << c.open << "/" << c.idle;
    EXPECT_EQ(pool->stats().max_open, c.open);
  }
}

TEST_F(PoolTest, ReturnedConnectionsAreReusedUpToTheIdleLimit) {
  auto pool = Pool::open(options(3, 1));
  {
    std::vector<PooledConnection> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::move(*pool->acquire()));
    EXPECT_EQ(pool->stats().open, 3);
  }
  // All three go back at the end of the scope, but only one may stay idle, so the other two are
  // closed.
  EXPECT_EQ(pool->stats().open, 1);
  EXPECT_EQ(pool->stats().idle, 1);
  EXPECT_EQ(sessionId(*pool), sessionId(*pool));
}

TEST_F(PoolTest, NoIdleLimitKeepsNothing) {
  auto pool = Pool::open(options(0, 0));
  // With an idle limit of 0 each return closes the session, so the second call has to open
  // another.
  EXPECT_NE(sessionId(*pool), sessionId(*pool));
  EXPECT_EQ(pool->stats().open, 0);
}

TEST_F(PoolTest, CallerAtTheOpenLimitWaitsForAReturn) {
  auto pool = Pool::open(options(1, 1));
  auto first = pool->acquire();
  ASSERT_TRUE(first.ok());
  uint64_t held_id = (*first)->serverThreadId();
  auto waiter = std::async(std::launch::async, [&] { return sessionId(*pool); });
  // Still pending after 50 ms shows that the caller is blocked and was not given a second
  // connection beyond the limit.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  { auto release = std::move(*first); }
  // The waiter receives the very session that was returned, so the open count stays at 1.
  EXPECT_EQ(waiter.get(), held_id);
  EXPECT_EQ(pool->stats().open, 1);
}

TEST_F(PoolTest, WaitingIsBounded) {
  PoolOptions o = options(1, 1);
  o.wait_timeout = 20ms;
  auto pool = Pool::open(o);
  auto held = pool->acquire();
  auto second = pool->acquire();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "sql: no free connection within 20 ms (1 open, the limit)");
}

// Writers holding all but a quarter of the pool (waiting on a lock, say) leave the rest to
// readers: a further write waits outside the line, a read behind it is served at once, and the
// write goes once a writer is done.
TEST_F(PoolTest, WritesLeaveAQuarterOfThePoolToReads) {
  PoolOptions o = options(4, 4);
  o.wait_timeout = 5s;
  auto pool = Pool::open(o);
  std::vector<PooledConnection> writers;
  // A quarter of 4 is 1, so writes may hold 3 connections. These three use up the share, and one
  // connection is still free.
  for (int i = 0; i < 3; ++i) {
    auto conn = pool->acquire(Pool::Use::kWrite);
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    writers.push_back(std::move(*conn));
  }
  auto waiting_write = std::async(std::launch::async, [&] {
    auto conn = pool->acquire(Pool::Use::kWrite);
    return conn.ok();
  });
  EXPECT_EQ(waiting_write.wait_for(100ms), std::future_status::timeout);
  {
    auto read = pool->acquire(Pool::Use::kRead);
    ASSERT_TRUE(read.ok()) << "a read behind the waiting write";
  }
  // The read has given its connection back and one is idle again, yet three writers are still out,
  // so the write keeps waiting.
  EXPECT_EQ(waiting_write.wait_for(100ms), std::future_status::timeout)
      << "the read's connection is not the writes' to take";
  // Destroying the last element returns a writer's connection, which brings the writers down to 2
  // and lets the waiting write through.
  writers.pop_back();
  EXPECT_TRUE(waiting_write.get());

  // Holding one back from a pool of one would leave writes nothing at all, so the reserve does not
  // apply here.
  auto one = Pool::open(options(1, 1));
  EXPECT_TRUE(one->acquire(Pool::Use::kWrite).ok()) << "a pool of one lends it to a write";
}

// A burst larger than the pool: while connections keep coming back, every caller is served,
// in the order it came, though the burst outlasts the wait time many times over.
TEST_F(PoolTest, ABurstIsServedInTurnWhileConnectionsComeBack) {
  PoolOptions o = options(1, 1);
  // The last of the 8 callers waits about 7 x 250 ms = 1.75 s, longer than this 1 s. It is served
  // only if the wait time starts again whenever a connection comes back; max_wait bounds the
  // total.
  o.wait_timeout = 1s;
  o.max_wait = 20s;
  auto pool = Pool::open(o);
  auto first = pool->acquire();
  ASSERT_TRUE(first.ok());
  constexpr int kCallers = 8;  // holding it 250 ms each: twice the wait time in all
  std::mutex order_lock;
  std::vector<int> served;
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      auto conn = pool->acquire();
      ASSERT_TRUE(conn.ok()) << conn.error().message();
      {
        // Only one connection exists and it is still held here, so the order of these entries is
        // the order of lending. The lock guards the vector itself.
        std::lock_guard hold(order_lock);
        served.push_back(i);
      }
      std::this_thread::sleep_for(250ms);
    });
    while (pool->stats().waiting < i + 1) std::this_thread::sleep_for(1ms);  // one after another
  }
  { auto release = std::move(*first); }
  for (std::thread& caller : callers) caller.join();
  std::vector<int> in_order(kCallers);
  std::iota(in_order.begin(), in_order.end(), 0);
  EXPECT_EQ(served, in_order);
}

// Behind a slow line a caller waits no longer than the longest wait, though connections come
// back meanwhile.
TEST_F(PoolTest, TheLongestWaitBoundsACallerBehindASlowLine) {
  PoolOptions o = options(1, 1);
  // The wait time is far longer than the longest wait, so only max_wait can end the second
  // caller's wait.
  o.wait_timeout = 10s;
  o.max_wait = 150ms;
  auto pool = Pool::open(o);
  auto first = pool->acquire();
  ASSERT_TRUE(first.ok());
  auto ahead = std::async(std::launch::async, [&] {
    auto conn = pool->acquire();
    // Holds the connection for 400 ms, well past the 150 ms that the caller behind may wait.
    std::this_thread::sleep_for(400ms);
    return conn.ok();
  });
  while (pool->stats().waiting < 1) std::this_thread::sleep_for(1ms);
  auto behind = std::async(std::launch::async, [&] { return pool->acquire(); });
  while (pool->stats().waiting < 2) std::this_thread::sleep_for(1ms);
  { auto release = std::move(*first); }
  EXPECT_TRUE(ahead.get());
  auto late = behind.get();
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "sql: no free connection within 150 ms (1 open, the limit)");
}

TEST_F(PoolTest, IdleAndOldConnectionsAreNotReused) {
  // The clock is a tick count that the test moves by hand. It is shared with the function given to
  // the pool, and atomic so that it may be read from another thread.
  auto fake_now = std::make_shared<std::atomic<Clock::rep>>(0);
  PoolOptions o = options(2, 2);
  o.now = [fake_now] { return Clock::time_point(Clock::duration(fake_now->load())); };
  auto advance = [&](std::chrono::seconds by) {
    *fake_now += std::chrono::duration_cast<Clock::duration>(by).count();
  };
  auto pool = Pool::open(o);

  uint64_t first = sessionId(*pool);
  advance(59s);
  // This use also restarts the idle time, so the next 60 s are counted from here and reach the
  // limit exactly.
  EXPECT_EQ(sessionId(*pool), first);  // idle 59 s: still good
  advance(60s);
  uint64_t second = sessionId(*pool);  // idle 60 s: closed, a new one opened
  EXPECT_NE(second, first);
  EXPECT_EQ(pool->stats().open, 1);

  // Used every 50 s, it still ends after 300 s of life.
  for (int i = 0; i < 5; ++i) {
    // Five steps bring the age to 250 s with never more than 50 s idle. The sixth reaches 300 s,
    // so the replacement after it can only be due to age.
    advance(50s);
    EXPECT_EQ(sessionId(*pool), second);
  }
  advance(50s);
  EXPECT_NE(sessionId(*pool), second);
}

TEST_F(PoolTest, KilledIdleConnectionIsReplaced) {
  auto fake_now = std::make_shared<std::atomic<Clock::rep>>(0);
  PoolOptions o = options(2, 2);
  o.now = [fake_now] { return Clock::time_point(Clock::duration(fake_now->load())); };
  auto pool = Pool::open(o);
  uint64_t killed = sessionId(*pool);
  kill(killed);
  // Wait for the server to close it, then let it sit idle long enough to be checked.
  for (int tries = 0; tries < 500; ++tries) {
    // KILL may return before the session is gone, so the process list is polled, for up to about 5
    // s.
    auto rows = db_.Query("SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE ID = " +
                          std::to_string(killed));
    ASSERT_TRUE(rows.ok());
    if ((*rows)[0]["n"] == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  *fake_now += std::chrono::duration_cast<Clock::duration>(2s).count();
  auto conn = pool->acquire();
  ASSERT_TRUE(conn.ok());
  EXPECT_NE((*conn)->serverThreadId(), killed);
  auto answer = (*conn)->query("SELECT 1");
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  // The dead session was taken out of the count when it was replaced; otherwise this would be 2.
  EXPECT_EQ(pool->stats().open, 1);
}

TEST_F(PoolTest, ConnectionKilledMidStatementIsDiscarded) {
  auto pool = Pool::open(options(2, 2));
  auto victim = pool->acquire();
  ASSERT_TRUE(victim.ok());
  uint64_t id = (*victim)->serverThreadId();
  auto sleeping =
      std::async(std::launch::async, [&] { return (*victim)->query("SELECT SLEEP(30)"); });
  // Kill it once the server shows it running the statement.
  for (int tries = 0; tries < 500; ++tries) {
    // The INFO condition makes sure the statement is running. A kill before that would hit an idle
    // session and test something else. The main thread leaves the victim alone until the future is
    // done.
    auto rows = db_.Query("SELECT COUNT(*) AS n FROM information_schema.PROCESSLIST WHERE ID = " +
                          std::to_string(id) + " AND INFO LIKE 'SELECT SLEEP%'");
    ASSERT_TRUE(rows.ok());
    if ((*rows)[0]["n"] == 1) break;
    std::this_thread::sleep_for(10ms);
  }
  kill(id);
  auto outcome = sleeping.get();
  EXPECT_FALSE(outcome.ok());
  EXPECT_TRUE((*victim)->broken());
  { auto release = std::move(*victim); }
  // The idle limit of 2 has room for it, but a broken connection is closed on return, not kept.
  EXPECT_EQ(pool->stats().open, 0);
  EXPECT_NE(sessionId(*pool), id);
}

TEST_F(PoolTest, ManyThreadsShareFewConnections) {
  auto pool = Pool::open(options(4, 2));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto conn = pool->acquire();
        if (!conn.ok()) {
          ++failures;
          continue;
        }
        auto r = (*conn)->query("SELECT ? + ?", {t, i});
        // Each thread and round asks for its own sum, so a reply that reached the wrong borrower
        // would mostly show as a wrong number.
        if (!r.ok() || r->rows[0][0] != t + i) ++failures;
        if (pool->stats().open > 4) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // With all threads joined every connection is back, and no more than the idle limit of 2 may
  // remain.
  EXPECT_LE(pool->stats().open, 2);
}

TEST_F(PoolTest, ClosedPoolRefusesAndClosesReturns) {
  auto pool = Pool::open(options(2, 2));
  auto held = pool->acquire();
  ASSERT_TRUE(held.ok());
  // Closing succeeds while a connection is still lent out. That one stays with its borrower and is
  // closed when it comes back.
  EXPECT_FALSE(pool->close());
  EXPECT_EQ(pool->acquire().error().message(), "sql: database is closed");
  { auto release = std::move(*held); }
  EXPECT_EQ(pool->stats().open, 0);
}

TEST_F(PoolTest, PingReachesTheServerOrSaysWhy) {
  EXPECT_FALSE(Pool::open(options(1, 1))->ping());
  PoolOptions wrong = options(1, 1);
  wrong.connect.password = "not-the-password";
  // Opening the pool still hands one back with a wrong password; the refused login comes out of
  // ping.
  Error error = Pool::open(wrong)->ping();
  ASSERT_TRUE(error);
  EXPECT_EQ(error.message().rfind("Error 1045 (28000): Access denied", 0), 0u) << error.message();
}

}  // namespace
}  // namespace nb::mysql
