// One connection against the test server: value kinds of both protocols, argument binding,
// session settings and errors.
#include "platform/mysql/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/mysql/pool.h"
#include "tests/support/test_db.h"

namespace nb::mysql {
namespace {

// Exercises a single Connection against a live server, from value conversion and argument binding
// to session limits and lost sessions. For each test SetUp copies the address and login from
// TestDatabase's configuration into ConnectOptions, names the test database and opens the session
// that the test then uses. Tests create their own tables through exec, whose result is true when
// the statement failed, and read rows back as JSON values through query. A statement without
// arguments goes out as text and one with arguments is prepared, so several tests run both forms
// and expect the same answer. Tests that need other settings fill their own ConnectOptions and
// open further sessions.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ConnectOptions options;
    Config cfg = db_.config();
    options.host = cfg.Database.Host;
    options.port = static_cast<unsigned>(std::stoul(cfg.Database.Port));
    options.user = cfg.Database.User;
    options.password = cfg.Database.Password;
    options.database = db_.name();
    auto conn = Connection::open(options);
    ASSERT_TRUE(conn.ok()) << conn.error().message();
    conn_ = std::move(*conn);
  }

  // A helper that returns a value cannot use a fatal assertion, so a failed statement is recorded
  // with its SQL and the caller goes on with an empty QueryResult.
  QueryResult query(const std::string& sql, const std::vector<Value>& args = {}) {
    auto result = conn_->query(sql, args);
    EXPECT_TRUE(result.ok()) << sql << ": " << result.error().message();
    return result.ok() ? std::move(*result) : QueryResult{};
  }

  // Declared before conn_ because members are destroyed in reverse order: the session closes
  // before its database object goes away.
  nb::testing::TestDatabase db_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(ConnectionTest, BothProtocolsGiveTheSameKinds) {
  ASSERT_FALSE(conn_->exec(
      "CREATE TABLE kinds (id INT PRIMARY KEY, ti TINYINT, neg BIGINT, ub BIGINT UNSIGNED, "
      "f FLOAT, d DOUBLE, dec2 DECIMAL(10,2), s VARCHAR(20), b VARBINARY(8), dt DATETIME, "
      "da DATE, tm TIME, yr YEAR, nothing INT)"));
  // The two BIGINT values are the ends of the signed and unsigned ranges. A conversion that passed
  // through a double or the wrong signedness would change them.
  ASSERT_FALSE(conn_->exec(
      "INSERT INTO kinds VALUES (1, -5, -9223372036854775808, 18446744073709551615, 1.1, 0.1, "
      "12.5, 'héllo', 'ab', '2024-05-06 07:08:09', '2024-05-06', '10:11:12', 2024, NULL)"));
  // DECIMAL comes back as text with its full scale, so 12.5 stored in DECIMAL(10,2) reads "12.50".
  // FLOAT must read 1.1 as well, whereas a plain widening of the 4-byte value to double would give
  // about 1.10000002. Dates and times stay text, and YEAR is an unsigned number.
  const Value expected = {1,
                          -5,
                          INT64_MIN,
                          UINT64_MAX,
                          1.1,
                          0.1,
                          "12.50",
                          "héllo",
                          "ab",
                          "2024-05-06 07:08:09",
                          "2024-05-06",
                          "10:11:12",
                          2024u,
                          nullptr};
  QueryResult text = query("SELECT * FROM kinds");
  QueryResult binary = query("SELECT * FROM kinds WHERE id = ?", {1});
  for (const QueryResult* result : {&text, &binary}) {
    ASSERT_EQ(result->rows.size(), 1u);
    EXPECT_EQ(result->columns.front(), "id");
    EXPECT_EQ(Value(result->rows[0]), expected);
  }
  // Equal JSON is not enough: the kinds themselves must match.
  EXPECT_TRUE(text.rows[0][3].is_number_unsigned());
  // is_number_integer() holds for unsigned values too, so the second half is what proves the
  // column is signed.
  EXPECT_TRUE(binary.rows[0][2].is_number_integer() && !binary.rows[0][2].is_number_unsigned());
  EXPECT_TRUE(binary.rows[0][4].is_number_float());
}

TEST_F(ConnectionTest, LongTextAndBytesRoundTrip) {
  // MEDIUMBLOB because a plain BLOB ends at 65,535 bytes, below the 100,000 bytes stored here.
  ASSERT_FALSE(conn_->exec("CREATE TABLE blobs (id INT PRIMARY KEY, body MEDIUMBLOB)"));
  std::string body(100000, 'x');
  // A zero byte in front would cut the value to nothing if it were handled as a C string, and the
  // 0xff at the end is not valid UTF-8, so a character set conversion would show.
  body[0] = '\0';
  body[99999] = '\xff';
  ASSERT_FALSE(conn_->exec("INSERT INTO blobs VALUES (?, ?)", {1, body}));
  ASSERT_FALSE(
      conn_->exec("INSERT INTO blobs VALUES (?, ?)", {2, Value::binary({0x00, 0x01, 0xfe})}));
  // The empty list takes the text form and {0} the prepared one. Both ids are above 0, so both
  // forms return the same two rows.
  for (const auto& args : {std::vector<Value>{}, std::vector<Value>{0}}) {
    QueryResult result = query(args.empty() ? "SELECT body FROM blobs ORDER BY id"
                                            : "SELECT body FROM blobs WHERE id > ? ORDER BY id",
                               args);
    ASSERT_EQ(result.rows.size(), 2u);
    EXPECT_EQ(result.rows[0][0].get<std::string>(), body);
    // The length is given because the literal starts with a zero byte; without it the string would
    // be empty.
    EXPECT_EQ(result.rows[1][0].get<std::string>(), std::string("\x00\x01\xfe", 3));
  }
}

TEST_F(ConnectionTest, ArgumentsBindByKind) {
  ASSERT_FALSE(conn_->exec(
      "CREATE TABLE args (n BIGINT NULL, u BIGINT UNSIGNED, d DOUBLE, s TEXT, flag TINYINT)"));
  // UINT64_MAX does not fit a signed 64-bit integer and has to be bound as unsigned. The quotes
  // must come back exactly as given, with no escaping left in the text.
  ASSERT_FALSE(conn_->exec("INSERT INTO args VALUES (?, ?, ?, ?, ?)",
                           {nullptr, UINT64_MAX, -2.5, "it's \"quoted\"", true}));
  QueryResult result = query("SELECT n, u, d, s, flag FROM args");
  ASSERT_EQ(result.rows.size(), 1u);
  // A bool has no column type of its own here: true goes into a TINYINT and comes back as the
  // number 1.
  EXPECT_EQ(Value(result.rows[0]), Value({nullptr, UINT64_MAX, -2.5, "it's \"quoted\"", 1}));
}

TEST_F(ConnectionTest, MisuseIsReportedAndLeavesTheSessionUsable) {
  auto wrong_count = conn_->query("SELECT ? + ?", {1});
  ASSERT_FALSE(wrong_count.ok());
  EXPECT_EQ(wrong_count.error().message(), "sql: expected 2 arguments, got 1");

  // The array is one argument, not two, so the count matches and the type check is reached. The
  // message counts arguments from 1.
  auto unsupported = conn_->query("SELECT ?", {Value::array({1, 2})});
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().message(), "sql: argument 1 has unsupported type array");

  auto missing = conn_->query("SELECT * FROM no_such_table");
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // server's wording free.
  EXPECT_EQ(missing.error().message().rfind("Error 1146 (42S02): ", 0), 0u)
      << missing.error().message();

  // Several statements in one text are refused: the server sees one statement.
  EXPECT_FALSE(conn_->query("SELECT 1; SELECT 2").ok());

  // None of the four refusals may mark the session broken, and the next query shows that no
  // leftover reply is waiting on it.
  EXPECT_FALSE(conn_->broken());
  EXPECT_EQ(query("SELECT 7").rows[0][0], 7);
}

TEST_F(ConnectionTest, RowsAffectedCountChangesOnly) {
  ASSERT_FALSE(conn_->exec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v INT)"));
  auto inserted = conn_->query("INSERT INTO t (v) VALUES (?), (?)", {1, 2});
  ASSERT_TRUE(inserted.ok());
  EXPECT_EQ(inserted->insert_id, 1u);  // the first id of a multi-row insert
  EXPECT_EQ(inserted->affected_rows, 2u);
  // The rows hold 1 and 2, so this makes them 2 and 3. Setting row 1 to 2 afterwards matches a row
  // but changes nothing, which is why both forms below expect 0.
  EXPECT_EQ(query("UPDATE t SET v = v + 1").affected_rows, 2u);
  EXPECT_EQ(query("UPDATE t SET v = ? WHERE id = ?", {2, 1}).affected_rows, 0u);  // unchanged
  EXPECT_EQ(query("UPDATE t SET v = 2 WHERE id = 1").affected_rows, 0u);
}

TEST_F(ConnectionTest, MaxRowsKeepsTheFirstRowsAndDrainsTheRest) {
  ASSERT_FALSE(conn_->exec("CREATE TABLE t (id INT PRIMARY KEY)"));
  ASSERT_FALSE(conn_->exec("INSERT INTO t VALUES (1), (2), (3)"));
  for (const auto& args : {std::vector<Value>{}, std::vector<Value>{0}}) {
    auto first = conn_->query(
        args.empty() ? "SELECT id FROM t ORDER BY id" : "SELECT id FROM t WHERE id > ? ORDER BY id",
        args, 1);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first->rows.size(), 1u);
    EXPECT_EQ(first->rows[0][0], 1);
    // Rows left unread on the wire would make the next command fail or read the wrong reply. The
    // right count shows the two surplus rows were consumed.
    EXPECT_EQ(query("SELECT COUNT(*) FROM t").rows[0][0], 3);  // the session is in step
  }
}

TEST_F(ConnectionTest, SessionKeepsServerZoneAndConfiguredCharset) {
  QueryResult result = query("SELECT @@session.time_zone, @@character_set_client");
  EXPECT_EQ(Value(result.rows[0]), Value({"SYSTEM", "utf8mb4"}));
}

TEST_F(ConnectionTest, ExtraResultsOfACallAreRead) {
  // A CALL of this procedure answers with two result sets and a closing status. The caller gets
  // the first, and the rest must be read before the session can take another statement.
  ASSERT_FALSE(conn_->exec("CREATE PROCEDURE two() BEGIN SELECT 1; SELECT 2; END"));
  auto call = conn_->query("CALL two()");
  ASSERT_TRUE(call.ok()) << call.error().message();
  EXPECT_EQ(call->rows[0][0], 1);
  EXPECT_EQ(query("SELECT 3").rows[0][0], 3);
}

// Returns a session counter, or -1 if the query fails or no name matches. SHOW STATUS gives name
// and value as text, hence stoll on column 1. It is sent without arguments, so reading the prepare
// counter does not raise it.
int64_t sessionStatus(Connection& conn, const std::string& name) {
  auto rows = conn.query("SHOW SESSION STATUS LIKE '" + name + "'");
  return rows.ok() && !rows->rows.empty() ? std::stoll(rows->rows[0][1].get<std::string>()) : -1;
}

// A statement is prepared once per session; a change of the table is picked up by the kept
// statement, and a statement that fails is dropped and prepared again on its next call.
TEST_F(ConnectionTest, PreparedStatementsAreKeptPerSession) {
  ASSERT_FALSE(conn_->exec("CREATE TABLE kept (id INT PRIMARY KEY, v INT, gone INT)"));
  ASSERT_FALSE(conn_->exec("INSERT INTO kept VALUES (1, 10, 0)"));
  const int64_t prepared_before = sessionStatus(*conn_, "Com_stmt_prepare");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(query("SELECT v FROM kept WHERE id=?", {1}).rows[0][0], 10);
  // Three runs of the same text cost one prepare. The setup statements had no arguments and took
  // no place in the cache.
  EXPECT_EQ(sessionStatus(*conn_, "Com_stmt_prepare"), prepared_before + 1);
  EXPECT_EQ(conn_->cachedStatements(), 1u);

  EXPECT_EQ(query("SELECT * FROM kept WHERE id=?", {1}).columns.size(), 3u);
  ASSERT_FALSE(conn_->exec("ALTER TABLE kept ADD COLUMN w INT NOT NULL DEFAULT 7"));
  EXPECT_EQ(query("SELECT * FROM kept WHERE id=?", {1}).columns.size(), 4u)
      << "a statement kept from before the table changed reads its new columns";
  EXPECT_EQ(query("SELECT * FROM kept WHERE id=?", {1}).rows[0][3], 7);

  ASSERT_FALSE(conn_->exec("ALTER TABLE kept DROP COLUMN gone"));
  // Taken after the unrelated column is dropped, so the difference below comes only from the
  // statement that fails once v is gone.
  const size_t kept_before = conn_->cachedStatements();
  ASSERT_FALSE(conn_->exec("ALTER TABLE kept DROP COLUMN v"));
  EXPECT_FALSE(conn_->query("SELECT v FROM kept WHERE id=?", {1}).ok());
  EXPECT_EQ(conn_->cachedStatements(), kept_before - 1);
  EXPECT_FALSE(conn_->broken());
  ASSERT_FALSE(conn_->exec("ALTER TABLE kept ADD COLUMN v INT NOT NULL DEFAULT 3"));
  // The column is new, so the answer is its default 3 and not the old 10: the same text was
  // prepared afresh.
  EXPECT_EQ(query("SELECT v FROM kept WHERE id=?", {1}).rows[0][0], 3);
}

TEST_F(ConnectionTest, StatementCacheIsBounded) {
  ConnectOptions options;
  Config cfg = db_.config();
  options.host = cfg.Database.Host;
  options.port = static_cast<unsigned>(std::stoul(cfg.Database.Port));
  options.user = cfg.Database.User;
  options.password = cfg.Database.Password;
  options.statement_cache_size = 2;
  auto small = Connection::open(options);
  ASSERT_TRUE(small.ok());
  for (int i = 1; i <= 3; ++i) {
    // The number is part of the text, so each round is a different statement. Three of them pass
    // through a cache of two, and the count must stay at 2.
    auto result = (*small)->query("SELECT ? + " + std::to_string(i), {1});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->rows[0][0], 1 + i);
  }
  EXPECT_EQ((*small)->cachedStatements(), 2u);
}

// The server stops a statement that runs past the session's limit; the session stays usable
// and a limit of 0 lifts it again.
TEST_F(ConnectionTest, StatementTimeLimitStopsLongStatements) {
  ASSERT_FALSE(conn_->setStatementTimeLimit(std::chrono::milliseconds(50)));
  auto slow = conn_->query("SELECT SLEEP(20)");
  ASSERT_FALSE(slow.ok());
  EXPECT_NE(slow.error().message().find("max_statement_time"), std::string::npos)
      << slow.error().message();
  EXPECT_FALSE(conn_->broken());
  EXPECT_EQ(query("SELECT ? + 1", {1}).rows[0][0], 2);

  // Stopped while its rows are being read: the server's error, not "no error".
  auto stopped = conn_->query(
      "SELECT REPEAT('x', 1000), SLEEP(IF(seq > 200, 20, 0)) FROM seq_1_to_300 WHERE seq > ?",
      {0});
  // Rows 1 to 200 are produced without a pause, about 200 KB, and row 201 then sleeps. The 50 ms
  // limit therefore strikes after rows have begun to arrive, and the partial result must be
  // reported as a failure.
  ASSERT_FALSE(stopped.ok());
  EXPECT_NE(stopped.error().message().find("max_statement_time"), std::string::npos)
      << stopped.error().message();
  EXPECT_EQ(conn_->lastErrorCode(), 1969u);
  EXPECT_EQ(query("SELECT ? + 1", {1}).rows[0][0], 2);

  ASSERT_FALSE(conn_->setStatementTimeLimit(std::chrono::milliseconds(0)));
  EXPECT_EQ(conn_->statementTimeLimit().count(), 0);
  // 100 ms is twice the earlier limit, so finishing proves the limit is off. SLEEP returns 0 when
  // it was not interrupted.
  EXPECT_EQ(query("SELECT SLEEP(0.1)").rows[0][0], 0);
}

// Kept under the read time-out, the server's own waits end a held row, a table read lock and a
// long statement with its own error on a session that goes on serving; without them the client
// gives up first and the session is lost.
TEST_F(ConnectionTest, TheServersWaitsEndBeforeTheClientGivesUp) {
  ASSERT_FALSE(conn_->exec("CREATE TABLE held (id INT PRIMARY KEY, n INT)"));
  ASSERT_FALSE(conn_->exec("INSERT INTO held VALUES (1, 0)"));
  // The locks must belong to another session, since a session does not wait on its own.
  std::unique_ptr<Connection> holder = db_.OwnSession();
  ASSERT_TRUE(holder);
  ConnectOptions options;
  Config cfg = db_.config();
  options.host = cfg.Database.Host;
  options.port = static_cast<unsigned>(std::stoul(cfg.Database.Port));
  options.user = cfg.Database.User;
  options.password = cfg.Database.Password;
  options.database = db_.name();
  options.read_timeout = std::chrono::seconds(3);
  // Captures options by reference, so the limits set further down apply to the next session
  // opened.
  auto open = [&options] {
    auto conn = Connection::open(options);
    EXPECT_TRUE(conn.ok()) << conn.error().message();
    return conn.ok() ? std::move(*conn) : nullptr;
  };

  ASSERT_FALSE(holder->exec("START TRANSACTION"));
  ASSERT_FALSE(holder->exec("SELECT id FROM held WHERE id = 1 FOR UPDATE"));
  std::unique_ptr<Connection> unbounded = open();
  ASSERT_TRUE(unbounded);
  // Neither server limit is set, so the update waits on the held row until the client's 3 s read
  // time-out ends it. Code 2013 is a lost connection, after which the session cannot be used.
  ASSERT_TRUE(static_cast<bool>(unbounded->exec("UPDATE held SET n = 1 WHERE id = 1")));
  EXPECT_EQ(unbounded->lastErrorCode(), 2013u) << "the client's read time-out came first";
  EXPECT_TRUE(unbounded->broken());

  // Both limits lie under the 3 s read time-out, so the server answers first. The lock wait of 1 s
  // is also shorter than the 2 s cap, which is why the held row gives 1205 and not 1969.
  options.lock_wait_limit = std::chrono::seconds(1);
  options.statement_time_cap = std::chrono::milliseconds(2000);
  std::unique_ptr<Connection> bounded = open();
  ASSERT_TRUE(bounded);
  struct Case {
    const char* name;
    std::string sql;
    unsigned code;
  };
  const std::vector<Case> cases = {
      {"a row held FOR UPDATE", "UPDATE held SET n = 1 WHERE id = 1", 1205},
      {"a statement past the cap", "SELECT SLEEP(10)", 1969},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(static_cast<bool>(bounded->exec(c.sql))) << c.name;
    EXPECT_EQ(bounded->lastErrorCode(), c.code) << c.name;
    EXPECT_FALSE(bounded->broken()) << c.name;
    EXPECT_TRUE(bounded->query("SELECT 1").ok()) << c.name;
  }
  ASSERT_FALSE(holder->exec("ROLLBACK"));

  // A table read lock (as a backup takes) holds writers on the metadata lock.
  ASSERT_FALSE(holder->exec("FLUSH TABLES held WITH READ LOCK"));
  // This wait is for the table's metadata lock, not a row lock, and the lock wait limit has to
  // cover it too.
  ASSERT_TRUE(static_cast<bool>(bounded->exec("UPDATE held SET n = 2 WHERE id = 1")));
  EXPECT_EQ(bounded->lastErrorCode(), 1205u);
  EXPECT_FALSE(bounded->broken());
  ASSERT_FALSE(holder->exec("UNLOCK TABLES"));

  // A caller's own limit applies below the cap, never above it.
  ASSERT_FALSE(bounded->setStatementTimeLimit(std::chrono::milliseconds(500)));
  EXPECT_EQ(bounded->statementTimeLimit().count(), 500);
  ASSERT_FALSE(bounded->setStatementTimeLimit(std::chrono::milliseconds(60000)));
  EXPECT_EQ(bounded->statementTimeLimit().count(), 2000);
  // 0 normally lifts the limit, but under a cap it falls back to the cap, here 2000 ms.
  ASSERT_FALSE(bounded->setStatementTimeLimit(std::chrono::milliseconds(0)));
  EXPECT_EQ(bounded->statementTimeLimit().count(), 2000);
}

TEST(ConnectionOpenTest, UnreachableServerIsAnError) {
  ConnectOptions options;
  options.host = "127.0.0.1";
  options.port = 1;  // nothing listens there
  auto conn = Connection::open(options);
  ASSERT_FALSE(conn.ok());
  // 2002 is raised by the client library, as no server was reached, yet it takes the same form as
  // a server error.
  EXPECT_EQ(conn.error().message().rfind("Error 2002 (HY000): ", 0), 0u) << conn.error().message();
}

}  // namespace
}  // namespace nb::mysql
