// The test database fixture's own pieces: splitting scripts and naming databases.
#include "tests/support/test_db.h"

#include <gtest/gtest.h>

namespace nb::testing {
namespace {

TEST(SplitSQLStatementsTest, SplitsOutsideQuotesAndComments) {
  auto parts = splitSQLStatements(R"(
    -- a heading comment; with a semicolon
    CREATE TABLE nb_a (s VARCHAR(9) DEFAULT 'x;y', `we;ird` INT);  # trailing; comment
    INSERT INTO nb_a VALUES ('it''s;', 1), ("q\";", 2) /* block; comment */;
    /*!40101 SET NAMES utf8mb4 */;
    /* only a comment */ ;
    SELECT 1
  )");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0],
            "-- a heading comment; with a semicolon\n"
            "    CREATE TABLE nb_a (s VARCHAR(9) DEFAULT 'x;y', `we;ird` INT)");
  // rfind with position 0 tests for a prefix, which leaves open how the block comment at the end
  // of this piece is kept.
  EXPECT_EQ(
      parts[1].rfind(
          "# trailing; comment\n    INSERT INTO nb_a VALUES ('it''s;', 1), (\"q\\\";\", 2)", 0),
      0u)
      << parts[1];
  EXPECT_EQ(parts[2], "/*!40101 SET NAMES utf8mb4 */");
  EXPECT_EQ(parts[3], "SELECT 1");
  EXPECT_TRUE(splitSQLStatements(" ;; -- nothing\n").empty());
}

TEST(TestDatabaseTest, NamedPerProcessAndRunsScripts) {
  TestDatabase db;
  ASSERT_TRUE(db.ready());
  EXPECT_EQ(db.name().rfind("nbt_test_core_db_", 0), 0u) << db.name();
  // The second argument replaces nb_ in the script, so the table created is p_x, the name the
  // query below uses.
  ASSERT_FALSE(db.RunSQL("CREATE TABLE nb_x (id INT); INSERT INTO nb_x VALUES (1), (2);", "p_"));
  auto rows = db.Query("SELECT COUNT(*) AS n FROM p_x");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0]["n"], 2);
  // The middle statement fails, and the error must quote that one and not the whole script.
  Error failed = db.RunSQL("SELECT 1; SELECT * FROM nowhere; SELECT 2");
  ASSERT_TRUE(failed);
  EXPECT_NE(failed.message().find("(in: SELECT * FROM nowhere)"), std::string::npos);
}

}  // namespace
}  // namespace nb::testing
