// Writes that share one transaction: Database calls made inside WithTx join it, nested WithTx
// calls use savepoints, a transaction the server ended runs again whole, and the test fault scope.
#include "core/db/transaction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/db/database.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(db_.RunSQL(R"(
        CREATE TABLE nb_items (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20)) ENGINE=InnoDB;
        CREATE TABLE nb_totals (id INT PRIMARY KEY, n INT) ENGINE=InnoDB;
        INSERT INTO nb_totals VALUES (1, 0);
    )",
                            "tx_"));
    ASSERT_FALSE(db_.Init("tx_"));
    database_ = DB();
  }

  int64_t items() { return AsInt64(*database_->GetOnePrepared("SELECT COUNT(*) FROM nb_items")); }
  int64_t total() {
    return AsInt64(*database_->GetOnePrepared("SELECT n FROM nb_totals WHERE id = 1"));
  }
  // The write helpers of the forum: each takes the Database, none knows of a transaction.
  Error addItem(const std::string& name) {
    auto id = DB()->InsertPrepared("INSERT INTO nb_items (name) VALUES (?)", {name});
    return id ? Error() : id.error();
  }
  Error raiseTotal() {
    auto done = DB()->UpdatePrepared("UPDATE nb_totals SET n = n + 1 WHERE id = 1");
    return done ? Error() : done.error();
  }

  testing::TestDatabase db_;
  std::shared_ptr<Database> database_;
};

TEST_F(TransactionTest, DatabaseCallsInsideTheBodyJoinTheTransaction) {
  Error failed = database_->WithTx([&](Tx& tx) -> Error {
    auto own = tx.GetOnePrepared("SELECT CONNECTION_ID()");
    auto joined = DB()->GetOnePrepared("SELECT CONNECTION_ID()");
    EXPECT_EQ(AsInt64(*own), AsInt64(*joined));
    if (Error error = addItem("a")) return error;
    // The row is seen inside, not yet outside.
    EXPECT_EQ(AsInt64(*DB()->GetOnePrepared("SELECT COUNT(*) FROM nb_items")), 1);
    int64_t outside = -1;
    std::thread([&] { outside = items(); }).join();
    EXPECT_EQ(outside, 0);
    return Error("the second step failed");
  });
  EXPECT_EQ(failed.message(), "the second step failed");
  EXPECT_EQ(items(), 0);

  EXPECT_FALSE(database_->WithTx([&](Tx&) -> Error {
    if (Error error = addItem("b")) return error;
    return raiseTotal();
  }));
  EXPECT_EQ(items(), 1);
  EXPECT_EQ(total(), 1);
}

TEST_F(TransactionTest, AnInjectedFailureOfTheSecondStatementUndoesTheFirst) {
  {
    StatementFaultScope fault("UPDATE tx_totals");
    Error failed = database_->WithTx([&](Tx&) -> Error {
      if (Error error = addItem("a")) return error;
      return raiseTotal();
    });
    EXPECT_TRUE(failed);
    EXPECT_EQ(fault.matched(), 1);
  }
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(total(), 0);

  // The nth matching statement fails, the ones before it pass.
  StatementFaultScope fault("INSERT INTO tx_items", 2);
  EXPECT_FALSE(addItem("first"));
  EXPECT_TRUE(addItem("second"));
  EXPECT_FALSE(addItem("third"));
  EXPECT_EQ(items(), 2);
}

TEST_F(TransactionTest, NestedTransactionJoinsUnderASavepoint) {
  Error failed = database_->WithTx([&](Tx&) -> Error {
    if (Error error = addItem("outer")) return error;
    Error inner = database_->WithTx([&](Tx&) -> Error {
      if (Error error = addItem("inner")) return error;
      return Error("inner refused");
    });
    EXPECT_EQ(inner.message(), "inner refused");
    EXPECT_EQ(AsInt64(*DB()->GetOnePrepared("SELECT COUNT(*) FROM nb_items")), 1);
    return database_->WithTx([&](Tx&) { return raiseTotal(); });
  });
  EXPECT_FALSE(failed);
  EXPECT_EQ(items(), 1);
  EXPECT_EQ(total(), 1);

  // A failure of the outer one takes the committed-looking inner work with it.
  failed = database_->WithTx([&](Tx&) -> Error {
    EXPECT_FALSE(database_->WithTx([&](Tx&) { return addItem("inner"); }));
    return Error("outer refused");
  });
  EXPECT_TRUE(failed);
  EXPECT_EQ(items(), 1);
}

TEST_F(TransactionTest, InTransactionPassesTheAnswerOnAndRollsBackOnError) {
  Result<int64_t> made = inTransaction(database_, [&]() -> Result<int64_t> {
    auto id = DB()->InsertPrepared("INSERT INTO nb_items (name) VALUES ('x')");
    if (!id) return id;
    if (Error error = raiseTotal()) return error;
    return id;
  });
  ASSERT_TRUE(made.ok());
  EXPECT_GT(*made, 0);

  Result<bool> refused = inTransaction(database_, [&]() -> Result<bool> {
    if (Error error = addItem("y")) return error;
    return Error("no");
  });
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(items(), 1);
  EXPECT_FALSE(inTransaction(std::shared_ptr<Database>(), [] { return Result<bool>(true); }).ok());
}

// The server ends a deadlock's victim at once; nothing its body did after that is stored, and the
// whole transaction runs again from the start, so both writers succeed.
TEST_F(TransactionTest, ADeadlockVictimRunsAgainFromTheStart) {
  ASSERT_FALSE(db_.Exec("INSERT INTO tx_totals VALUES (2, 0)"));
  // Two transactions lock rows 1 and 2 in opposite order; the server picks one as the victim.
  std::atomic<int> runs{0};
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  auto run = [&](int first, int second) {
    Error failed = DB()->WithTx([&](Tx&) -> Error {
      ++runs;
      if (auto r = DB()->UpdatePrepared("UPDATE nb_totals SET n = n + 1 WHERE id = ?", {first});
          !r) {
        return r.error();
      }
      ++ready;
      while (ready < 2) std::this_thread::yield();
      auto locked = DB()->UpdatePrepared("UPDATE nb_totals SET n = n + 1 WHERE id = ?", {second});
      // Whatever the body does after a deadlock, nothing of it may be stored.
      (void)DB()->InsertPrepared("INSERT INTO nb_items (name) VALUES ('after')");
      return locked ? Error() : Error();  // the body even claims success
    });
    if (failed) ++failures;
  };
  std::thread a(run, 1, 2);
  std::thread b(run, 2, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(runs, 3);     // the victim's body ran twice
  EXPECT_EQ(items(), 2);  // one row per committed run, none of the victim's first
  EXPECT_EQ(AsInt64(*database_->GetOnePrepared("SELECT SUM(n) FROM nb_totals")), 4);
}

// A deadlock the victim's second run gets past is logged as retried, not as a failure.
TEST_F(TransactionTest, ADeadlockThatTheRetryGetsPastIsLoggedAsRetried) {
  ASSERT_FALSE(db_.Exec("INSERT INTO tx_totals VALUES (2, 0)"));
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  auto run = [&](int first, int second) {
    Error failed = DB()->WithTx([&](Tx&) -> Error {
      auto held = DB()->GetOnePrepared("SELECT n FROM nb_totals WHERE id = ? FOR UPDATE", {first});
      if (!held) return held.error();
      ++ready;
      while (ready < 2) std::this_thread::yield();
      auto locked =
          DB()->GetOnePrepared("SELECT n FROM nb_totals WHERE id = ? FOR UPDATE", {second});
      return locked ? Error() : locked.error();
    });
    if (failed) ++failures;
  };
  ::testing::internal::CaptureStderr();
  std::thread a(run, 1, 2);
  std::thread b(run, 2, 1);
  a.join();
  b.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failures, 0);
  EXPECT_NE(log.find("database: read retried: Error 1213 "), std::string::npos) << log;
  EXPECT_EQ(log.find("failed"), std::string::npos) << log;
}

TEST_F(TransactionTest, ASessionSettingIsPutBackAfterALockWaitEndedTheTransaction) {
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    (void)DB()->WithTx([&](Tx&) -> Error {
      (void)DB()->GetOnePrepared("SELECT n FROM nb_totals WHERE id = 1 FOR UPDATE");
      holding = true;
      std::this_thread::sleep_for(std::chrono::seconds(4));
      return {};
    });
  });
  while (!holding) std::this_thread::yield();
  int restores = 0;
  Error failed = DB()->WithTx([&](Tx&) -> Error {
    if (Error e = DB()->ExecSQL("SET SESSION innodb_lock_wait_timeout=1")) return e;
    Error waited = raiseTotal();
    if (!DB()->ExecSQL("SET SESSION innodb_lock_wait_timeout=DEFAULT")) ++restores;
    return waited;
  });
  holder.join();
  EXPECT_TRUE(failed);
  EXPECT_GE(restores, 1);
  EXPECT_EQ(total(), 0);
}

}  // namespace
}  // namespace nb
