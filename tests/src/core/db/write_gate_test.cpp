// Request threads waiting on writes are bounded: while the bound is full of writers waiting on
// a lock, one more write is refused and its request answered busy, reads and background writes
// go on, and a burst of quick writes beyond the bound waits its turn instead.
#include "core/db/write_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/db/database.h"
#include "platform/mysql/connection.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

class WriteGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(db_.RunSQL(R"(
        CREATE TABLE nb_totals (id INT PRIMARY KEY, n INT) ENGINE=InnoDB;
        INSERT INTO nb_totals VALUES (1, 0), (2, 0);
    )",
                            "wg_"));
    ASSERT_FALSE(db_.Init("wg_"));
    setRequestWriteLimit(2);
  }
  void TearDown() override { setRequestWriteLimit(0); }

  struct Outcome {
    Error error;
    bool busy = false;  // the request was marked to be answered busy
  };
  // A write as a request thread makes it.
  static Outcome requestWrite(int64_t row) {
    DatabaseOutageScope outage;
    RequestWriteGateScope gate;
    auto done = DB()->UpdatePrepared("UPDATE nb_totals SET n = n + 1 WHERE id = ?", {row});
    return {done ? Error() : done.error(), requestDatabaseUnavailable()};
  }

  int64_t waitingOnRowLock() {
    auto rows = db_.Query(
        "SELECT COUNT(*) AS n FROM information_schema.processlist WHERE db = DATABASE() AND "
        "info LIKE 'UPDATE wg_totals%'");
    return rows && !rows->empty() ? AsInt64((*rows)[0]["n"]) : -1;
  }

  testing::TestDatabase db_;
};

TEST_F(WriteGateTest, AWriteBeyondTheBoundOfWritersWaitingOnALockIsToldBusy) {
  std::unique_ptr<mysql::Connection> holder = db_.OwnSession();
  ASSERT_TRUE(holder);
  ASSERT_FALSE(holder->exec("START TRANSACTION"));
  ASSERT_FALSE(holder->exec("SELECT n FROM wg_totals WHERE id = 1 FOR UPDATE"));

  std::vector<Outcome> waiting(2);
  std::vector<std::thread> writers;
  for (Outcome& outcome : waiting) {
    writers.emplace_back([&outcome] { outcome = requestWrite(1); });
  }
  for (int tries = 0; tries < 100 && waitingOnRowLock() < 2; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(waitingOnRowLock(), 2);

  // Another row, free: it waits its turn until it is clear that no write gets through, then
  // is refused, before the two inside are done.
  Outcome refused = requestWrite(2);
  EXPECT_TRUE(writeRefusedAsBusy(refused.error)) << refused.error.message();
  EXPECT_TRUE(refused.busy);
  EXPECT_EQ(waitingOnRowLock(), 2);

  // Reads of a request, and writes outside requests, are not bounded.
  {
    DatabaseOutageScope outage;
    RequestWriteGateScope gate;
    EXPECT_TRUE(DB()->GetOnePrepared("SELECT n FROM nb_totals WHERE id = 2").ok());
  }
  EXPECT_TRUE(DB()->UpdatePrepared("UPDATE nb_totals SET n = n + 10 WHERE id = 2").ok());

  ASSERT_FALSE(holder->exec("ROLLBACK"));
  for (std::thread& writer : writers) writer.join();
  for (const Outcome& outcome : waiting) {
    EXPECT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_FALSE(outcome.busy);
  }
  EXPECT_EQ(AsInt64(*DB()->GetOnePrepared("SELECT n FROM nb_totals WHERE id = 1")), 2);
  EXPECT_EQ(AsInt64(*DB()->GetOnePrepared("SELECT n FROM nb_totals WHERE id = 2")), 10);
  // Once the writers are out, a write goes in again.
  EXPECT_FALSE(requestWrite(2).error);
}

TEST_F(WriteGateTest, ABurstOfQuickWritesBeyondTheBoundWaitsItsTurn) {
  constexpr int kWriters = 16;
  constexpr int kEach = 10;
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&] {
      for (int n = 0; n < kEach; ++n) {
        // A transaction holds its slot for all its statements; its nested writes take none.
        DatabaseOutageScope outage;
        RequestWriteGateScope gate;
        Error error = DB()->WithTx([](Tx&) -> Error {
          auto done = DB()->UpdatePrepared("UPDATE nb_totals SET n = n + 1 WHERE id = 1");
          return done ? Error() : done.error();
        });
        if (error) ++failed;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(AsInt64(*DB()->GetOnePrepared("SELECT n FROM nb_totals WHERE id = 1")),
            kWriters * kEach);
}

}  // namespace
}  // namespace nb
