// The per-request SQL counter: statements of the request's own thread count, others do not.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/db/database.h"
#include "platform/mysql/pool.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

// No counter and a counter at zero are different answers: outside a request the pointer is null
// and the count is nullopt, right after the begin call the count is 0.
TEST(SQLCounterTest, AbsentOutsideARequest) {
  EXPECT_EQ(currentRequestSQLCounter(), nullptr);
  EXPECT_EQ(currentRequestSQLCount(), std::nullopt);
  BeginRequestSQLCount();
  ASSERT_NE(currentRequestSQLCounter(), nullptr);
  EXPECT_EQ(*currentRequestSQLCounter(), 0);
  EndRequestSQLCount();
  EXPECT_EQ(currentRequestSQLCount(), std::nullopt);
}

class SQLCounterDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(db_.RunSQL("CREATE TABLE nb_t (id INT PRIMARY KEY); INSERT INTO nb_t VALUES (1)"));
    ASSERT_FALSE(db_.Init());
  }
  // Runs even when a failed assertion leaves a test early, so an open counter does not carry over
  // to the next test on this thread.
  void TearDown() override { EndRequestSQLCount(); }
  testing::TestDatabase db_;
};

// The expected 12 is two GetAllPrepared, one each of row, one-value, insert, update and delete,
// two ExecSQL, two inside the transaction and the last SELECT. The transaction's own begin and
// commit add nothing.
TEST_F(SQLCounterDBTest, CountsEveryStatementOfTheRequestThread) {
  auto db = DB();
  db->GetAllPrepared("SELECT id FROM nb_t");  // before the request: not counted
  BeginRequestSQLCount();
  db->GetAllPrepared("SELECT id FROM nb_t");
  db->GetAllPrepared("SELECT id FROM nb_t WHERE id = ?", {1});
  db->GetRowPrepared("SELECT id FROM nb_t WHERE id = ?", {1});  // one, not two
  db->GetOnePrepared("SELECT COUNT(*) FROM nb_t");
  db->InsertPrepared("INSERT INTO nb_t VALUES (?)", {2});
  db->UpdatePrepared("UPDATE nb_t SET id = ? WHERE id = ?", {3, 2});
  db->DeletePrepared("DELETE FROM nb_t WHERE id = ?", {3});
  db->ExecSQL("DO 1");
  EXPECT_TRUE(db->ExecSQL("SELECT * FROM nb_missing"));  // a failing statement counts too
  db->WithTx([](Tx& tx) {
    tx.GetOnePrepared("SELECT 1");
    tx.ExecSQL("DO 2");
    return Error();
  });
  db->GetOnePrepared("SELECT ?", {12});

  // Neither the raw pool nor another thread counts.
  (*db->GetDB().acquire())->query("SELECT 1");
  // This thread has not begun a count, so its statement goes uncounted although it uses the same
  // Database object.
  std::thread([&] { db->GetAllPrepared("SELECT id FROM nb_t"); }).join();

  EXPECT_EQ(currentRequestSQLCount(), 12);
  EndRequestSQLCount();
  EXPECT_EQ(currentRequestSQLCount(), std::nullopt);
}

TEST_F(SQLCounterDBTest, EachRequestThreadHasItsOwnCounter) {
  auto db = DB();
  auto runRequest = [&](int statements, std::optional<int64_t>& seen) {
    BeginRequestSQLCount();
    for (int i = 0; i < statements; ++i) db->GetOnePrepared("SELECT ?", {i});
    // Has to be read before the end call, after which the count is nullopt.
    seen = currentRequestSQLCount();
    EndRequestSQLCount();
  };
  // Each thread writes its own variable, and both are read only after the joins. A counter shared
  // by the threads could mix the 3 and the 5.
  std::optional<int64_t> a, b;
  std::thread first([&] { runRequest(3, a); });
  std::thread second([&] { runRequest(5, b); });
  first.join();
  second.join();
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 5);
}

// Statements of a request run under its time limit; the same pooled connection serves a
// background task afterwards without one.
TEST_F(SQLCounterDBTest, RequestStatementsHaveATimeLimit) {
  {
    // The limit lasts as long as this object, so the inner braces decide where it stops.
    // Afterwards the current limit reads 0, meaning none.
    StatementTimeLimitScope limit(std::chrono::milliseconds(50));
    EXPECT_EQ(currentStatementTimeLimit().count(), 50);
    Result<Value> slow = DB()->GetOnePrepared("SELECT SLEEP(20)");
    ASSERT_FALSE(slow.ok());
    EXPECT_NE(slow.error().message().find("max_statement_time"), std::string::npos);
  }
  EXPECT_EQ(currentStatementTimeLimit().count(), 0);
  // 0.1 s is twice the earlier 50 ms, so a limit left behind on the connection would cut this
  // short. SLEEP returns 0 when it runs to its end.
  Result<Value> unlimited = DB()->GetOnePrepared("SELECT SLEEP(0.1)");
  ASSERT_TRUE(unlimited.ok()) << unlimited.error().message();
  EXPECT_EQ(AsInt64(*unlimited), 0);
}

}  // namespace
}  // namespace nb
