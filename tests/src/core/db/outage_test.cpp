// What a request learns when the database fails it: statements that fail because the database is
// unavailable mark the request (and its later statements fail at once), statements at fault do
// not; caches see every failed statement; failures reach the log at most once per kind and
// interval.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/db/database.h"
#include "core/db/database_away.h"
#include "core/db/mysql_database.h"
#include "platform/mysql/pool.h"
#include "tests/support/server_process.h"
#include "tests/support/tcp_relay.h"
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

// Once a request has found the database away, the requests that follow for a moment are
// answered busy at once without trying it; then one request tries it again while the others are
// still answered busy, and the first answer of the database ends the moment. Work outside a
// request (background tasks) always tries.
TEST_F(DatabaseOutageMarkTest, AfterARequestFindsTheDatabaseAwayTheNextAreAnsweredBusyForAMoment) {
  const Config cfg = db_.config();
  nb::testing::TcpRelay relay(cfg.Database.Host, std::stoi(cfg.Database.Port));
  ASSERT_NE(relay.port(), 0);
  mysql::PoolOptions options;
  options.connect.host = "127.0.0.1";
  options.connect.port = static_cast<unsigned>(relay.port());
  options.connect.user = cfg.Database.User;
  options.connect.password = cfg.Database.Password;
  options.connect.database = cfg.Database.Database;
  options.connect.charset = cfg.Database.Charset;
  options.connect.connect_timeout = std::chrono::seconds(1);
  options.connect.read_timeout = std::chrono::seconds(1);
  options.connect.write_timeout = std::chrono::seconds(1);
  Clock::time_point at = Clock::now();
  auto db = std::make_shared<MySQLDatabase>(mysql::Pool::open(options), "nb_", [&at] { return at; });
  auto request = [&db](std::string* error = nullptr) {
    DatabaseOutageScope scope;
    Result<Value> note = db->GetOnePrepared("SELECT note FROM nb_marks WHERE id = ?", {1});
    if (!note.ok() && error != nullptr) *error = note.error().message();
    EXPECT_EQ(requestDatabaseUnavailable(), !note.ok());
    return note.ok();
  };
  const std::string busy = "another request found it away moments ago";
  ASSERT_TRUE(request());

  relay.cut();
  std::string error;
  bool answered = true;
  // The relay closes the pooled connection within moments.
  for (int i = 0; i < 100 && answered; ++i) {
    answered = request(&error);
    if (answered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(answered);
  EXPECT_EQ(error.find(busy), std::string::npos) << error;  // this one tried
  int tries = relay.accepted();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(request(&error));
    EXPECT_NE(error.find(busy), std::string::npos) << error;
  }
  {
    DatabaseOutageScope another;
    const Error refused = db->WithTx([](Tx&) { return Error(); });
    EXPECT_NE(refused.message().find(busy), std::string::npos) << "a transaction is refused too";
  }
  EXPECT_EQ(relay.accepted(), tries) << "the busy answers never tried the database";
  EXPECT_FALSE(db->GetOnePrepared("SELECT 1").ok());  // a background task tries
  EXPECT_GT(relay.accepted(), tries);

  // The moment has passed: one request tries, and while it waits the others are still busy.
  at += DatabaseAway::kBusyWindow + std::chrono::milliseconds(1);
  relay.freeze();
  tries = relay.accepted();
  std::thread trying([&] {
    std::string waited;
    EXPECT_FALSE(request(&waited));
    EXPECT_EQ(waited.find(busy), std::string::npos) << waited;
  });
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (relay.accepted() == tries && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(relay.accepted(), tries) << "the try reached the database";
  tries = relay.accepted();
  EXPECT_FALSE(request(&error));
  EXPECT_NE(error.find(busy), std::string::npos) << error;
  EXPECT_EQ(relay.accepted(), tries);
  trying.join();

  // Back: once the moment has passed, the request that tries finds it, and so do the next.
  relay.restore();
  EXPECT_FALSE(request(&error));
  EXPECT_NE(error.find(busy), std::string::npos) << "the failed try started the moment again";
  at += DatabaseAway::kBusyWindow + std::chrono::milliseconds(1);
  EXPECT_TRUE(request());
  EXPECT_TRUE(request());
}

// A request that fails on a database that is there fails alone: a statement that outlived the
// client's read time-out on a live connection, a lock wait (one statement, or a transaction
// given up after its wait), a pool whose connections are all lent out. The request is marked
// (it is answered busy), while the next request is served, not answered busy at once.
TEST_F(DatabaseOutageMarkTest, AFailureOnAWellDatabaseIsThatRequestsAlone) {
  std::unique_ptr<mysql::Connection> holder = db_.OwnSession();
  ASSERT_TRUE(holder);
  struct Case {
    const char* name;
    std::function<void(mysql::PoolOptions&)> options;
    std::function<Error(MySQLDatabase&)> fails;
  };
  const std::vector<Case> cases = {
      {"a statement past the read time-out",
       [](mysql::PoolOptions& o) { o.connect.read_timeout = std::chrono::seconds(1); },
       [](MySQLDatabase& db) { return errorOf(db.GetOnePrepared("SELECT SLEEP(3)")); }},
      {"a lock wait",
       [](mysql::PoolOptions& o) { o.connect.lock_wait_limit = std::chrono::seconds(1); },
       [&holder](MySQLDatabase& db) {
         EXPECT_FALSE(holder->exec("START TRANSACTION"));
         EXPECT_FALSE(holder->exec("SELECT id FROM nb_marks WHERE id = 1 FOR UPDATE"));
         Error failed = errorOf(db.UpdatePrepared("UPDATE nb_marks SET note = 'w' WHERE id = 1"));
         EXPECT_FALSE(holder->exec("ROLLBACK"));
         return failed;
       }},
      {"a transaction whose lock wait ran out",
       [](mysql::PoolOptions& o) { o.connect.lock_wait_limit = std::chrono::seconds(1); },
       [&holder](MySQLDatabase& db) {
         EXPECT_FALSE(holder->exec("START TRANSACTION"));
         EXPECT_FALSE(holder->exec("SELECT id FROM nb_marks WHERE id = 1 FOR UPDATE"));
         Error failed = db.WithTx([&db](Tx&) {
           return errorOf(db.UpdatePrepared("UPDATE nb_marks SET note = 't' WHERE id = 1"));
         });
         EXPECT_FALSE(holder->exec("ROLLBACK"));
         return failed;
       }},
      {"a pool with every connection lent",
       [](mysql::PoolOptions& o) {
         o.max_open = 1;
         o.wait_timeout = o.max_wait = std::chrono::milliseconds(200);
       },
       [](MySQLDatabase& db) {
         auto lent = db.GetDB().acquire();
         EXPECT_TRUE(lent.ok());
         return errorOf(db.GetOnePrepared("SELECT 1"));
       }},
  };
  const Config cfg = db_.config();
  for (const Case& c : cases) {
    mysql::PoolOptions options;
    options.connect.host = cfg.Database.Host;
    options.connect.port = static_cast<unsigned>(std::stoi(cfg.Database.Port));
    options.connect.user = cfg.Database.User;
    options.connect.password = cfg.Database.Password;
    options.connect.database = cfg.Database.Database;
    c.options(options);
    MySQLDatabase db(mysql::Pool::open(options), "nb_");
    {
      DatabaseOutageScope request;
      EXPECT_TRUE(static_cast<bool>(c.fails(db))) << c.name;
      EXPECT_TRUE(requestDatabaseUnavailable()) << c.name << ": answered busy";
    }
    DatabaseOutageScope next;
    Result<Value> note = db.GetOnePrepared("SELECT note FROM nb_marks WHERE id = ?", {1});
    EXPECT_TRUE(note.ok()) << c.name << ": " << note.error().message();
    EXPECT_FALSE(requestDatabaseUnavailable()) << c.name;
  }
}

// A connection lost under any statement of a write, the transaction's own savepoints included,
// leaves its request answered busy; a transaction whose lock wait ran out is answered busy after
// that one wait, without a second try.
TEST_F(DatabaseOutageMarkTest, AWriteCutShortByTheDatabaseIsAnsweredBusy) {
  std::unique_ptr<mysql::Connection> other = db_.OwnSession();
  ASSERT_TRUE(other);
  {
    DatabaseOutageScope request;
    const Error failed = DB()->WithTx([&](Tx& tx) -> Error {
      Result<Value> session = tx.GetOnePrepared("SELECT CONNECTION_ID()");
      if (!session) return session.error();
      EXPECT_FALSE(other->exec("KILL " + std::to_string(AsInt64(*session))));
      return DB()->WithTx([](Tx& inner) { return inner.ExecSQL("UPDATE nb_marks SET note = 'k'"); });
    });
    EXPECT_TRUE(static_cast<bool>(failed));
    EXPECT_TRUE(requestDatabaseUnavailable()) << failed.message();
  }

  mysql::PoolOptions options;
  const Config cfg = db_.config();
  options.connect.host = cfg.Database.Host;
  options.connect.port = static_cast<unsigned>(std::stoi(cfg.Database.Port));
  options.connect.user = cfg.Database.User;
  options.connect.password = cfg.Database.Password;
  options.connect.database = cfg.Database.Database;
  options.connect.lock_wait_limit = std::chrono::seconds(1);
  MySQLDatabase db(mysql::Pool::open(options), "nb_");
  ASSERT_FALSE(other->exec("START TRANSACTION"));
  ASSERT_FALSE(other->exec("SELECT id FROM nb_marks WHERE id = 1 FOR UPDATE"));
  int writes = 0;
  {
    StatementObserverScope watch([&](const std::string& sql, const Args&) {
      if (sql.starts_with("UPDATE nb_marks")) ++writes;
    });
    DatabaseOutageScope request;
    const Error failed = db.WithTx([&db](Tx&) {
      return errorOf(db.UpdatePrepared("UPDATE nb_marks SET note = 'w' WHERE id = 1"));
    });
    EXPECT_NE(failed.message().find("Error 1205 "), std::string::npos) << failed.message();
    EXPECT_TRUE(requestDatabaseUnavailable());
  }
  EXPECT_FALSE(other->exec("ROLLBACK"));
  EXPECT_EQ(writes, 1) << "the lock wait is not waited again";
}

// A request whose connection was lost waits for the reachability check only briefly: a frozen
// server's check goes on without it, and a caller that comes meanwhile joins that check.
TEST(ReachabilityCheckTest, CallersWaitForTheCheckOnlyBrieflyAndShareIt) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> probes{0};
  std::mutex mu;
  std::vector<bool> answers;
  std::atomic<bool> hangs{true};
  {
    ReachabilityCheck check(
        [&] {
          ++probes;
          if (hangs) released.wait();
          return hangs ? Error("no answer") : Error();
        },
        [&](bool reachable) {
          std::lock_guard lock(mu);
          answers.push_back(reachable);
        });
    EXPECT_FALSE(check.checkAndWait(std::chrono::milliseconds(50)));
    EXPECT_FALSE(check.checkAndWait(std::chrono::milliseconds(50)));
    EXPECT_EQ(probes, 1) << "the second caller joined the running check";
    release.set_value();
    for (int i = 0; i < 500; ++i) {
      std::lock_guard lock(mu);
      if (!answers.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(answers, std::vector<bool>{false}) << "the check told its answer when it came";
    }
    hangs = false;
    EXPECT_TRUE(check.checkAndWait(std::chrono::seconds(10)));
    EXPECT_EQ(probes, 2);
  }
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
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
