// What a request learns when the database fails it: statements that fail because the database is
// unavailable mark the request (and its later statements fail at once), statements at fault do
// not; caches see every failed statement; failures reach the log at most once per kind and
// interval.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/mysql_database.h"
#include "platform/mysql/pool.h"
#include "tests/support/server_process.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

using Clock = std::chrono::steady_clock;

class DatabaseOutageMarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(db_.RunSQL("CREATE TABLE nb_marks (id INT PRIMARY KEY, note VARCHAR(20))"));
    ASSERT_FALSE(db_.Init("nb_"));
    ASSERT_FALSE(DB()->ExecSQL("INSERT INTO nb_marks VALUES (1, 'one')"));
  }

  // A database whose server is not there: nothing listens on its port.
  static std::shared_ptr<Database> unreachableDatabase() {
    mysql::PoolOptions options;
    options.connect.host = "127.0.0.1";
    options.connect.port = static_cast<unsigned>(nb::testing::freeLoopbackPort());
    options.connect.connect_timeout = std::chrono::seconds(2);
    return std::make_shared<MySQLDatabase>(mysql::Pool::open(options), "nb_");
  }

  testing::TestDatabase db_;
};

TEST_F(DatabaseOutageMarkTest, UnavailableDatabasesMarkTheRequestAndStatementsAtFaultDoNot) {
  struct Case {
    const char* name;
    std::function<bool()> fails;  // runs one failing statement; false when it did not fail
    bool marks;
  };
  const std::vector<Case> cases = {
      {"duplicate key", [] { return static_cast<bool>(DB()->ExecSQL("INSERT INTO nb_marks VALUES (1, 'x')")); },
       false},
      {"unknown column", [] { return !DB()->GetAllPrepared("SELECT nope FROM nb_marks").ok(); },
       false},
      {"no server",
       [] { return !unreachableDatabase()->GetAllPrepared("SELECT 1 FROM nb_marks").ok(); },
       true},
      {"statement time limit",
       [] {
         StatementTimeLimitScope limit(std::chrono::milliseconds(50));
         return !DB()->GetOnePrepared("SELECT SLEEP(5) FROM nb_marks").ok();
       },
       true},
  };
  for (const Case& c : cases) {
    DatabaseOutageScope request;
    EXPECT_FALSE(requestDatabaseUnavailable()) << c.name;
    ASSERT_TRUE(c.fails()) << c.name;
    EXPECT_EQ(requestDatabaseUnavailable(), c.marks) << c.name;
  }
  EXPECT_FALSE(requestDatabaseUnavailable()) << "the mark ends with its request";
}

TEST_F(DatabaseOutageMarkTest, AMarkedRequestFailsItsLaterStatementsAtOnce) {
  {
    DatabaseOutageScope request;
    ASSERT_FALSE(unreachableDatabase()->GetOnePrepared("SELECT 1").ok());
    ASSERT_TRUE(requestDatabaseUnavailable());
    const auto start = Clock::now();
    Result<Value> later = DB()->GetOnePrepared("SELECT note FROM nb_marks WHERE id = ?", {1});
    EXPECT_FALSE(later.ok());
    EXPECT_TRUE(static_cast<bool>(DB()->WithTx([](Tx&) { return Error(); })))
        << "a transaction is refused too";
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  }
  // Outside a request (background tasks) and in the next request, statements run as usual.
  Result<Value> note = DB()->GetOnePrepared("SELECT note FROM nb_marks WHERE id = ?", {1});
  ASSERT_TRUE(note.ok()) << note.error().message();
  EXPECT_EQ(AsString(*note), "one");
  DatabaseOutageScope next;
  EXPECT_TRUE(DB()->GetOnePrepared("SELECT 1").ok());
}

TEST_F(DatabaseOutageMarkTest, CachesSeeEveryFailedStatementOnAnyThread) {
  FailedStatementWatch quiet;
  ASSERT_TRUE(DB()->GetAllPrepared("SELECT * FROM nb_marks").ok());
  EXPECT_TRUE(quiet.clean());
  FailedStatementWatch failing;  // no request scope here: a background fill
  ASSERT_FALSE(unreachableDatabase()->GetAllPrepared("SELECT * FROM nb_marks").ok());
  EXPECT_FALSE(failing.clean());
  EXPECT_FALSE(quiet.clean());
}

TEST_F(DatabaseOutageMarkTest, FailuresAreLoggedOncePerKindAndInterval) {
  ::testing::internal::CaptureStderr();
  auto unreachable = unreachableDatabase();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(unreachable->GetOnePrepared("SELECT 1").ok());
  EXPECT_FALSE(DB()->GetAllPrepared("SELECT nope FROM nb_marks").ok());
  EXPECT_TRUE(static_cast<bool>(DB()->ExecSQL("INSERT INTO nb_marks VALUES (1, 'x')")));
  const std::string log = ::testing::internal::GetCapturedStderr();
  auto lines_with = [&log](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_LE(lines_with("database: connection failed: "), 1u) << log;
  EXPECT_EQ(lines_with("nope"), 1u) << log;
  EXPECT_EQ(lines_with("Duplicate entry"), 0u) << log;
}

}  // namespace
}  // namespace nb
