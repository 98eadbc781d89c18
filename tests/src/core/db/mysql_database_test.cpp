// MySQLDatabase against the test server: prefix, readers of rows, row counts, transactions
// and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/db/database.h"
#include "platform/mysql/pool.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

// Runs the database handle against a live server, from prefix rewriting and row reading to
// transactions and concurrent use. Each test first calls init, which builds and fills the tables
// under the chosen prefix, opens the handle and stores it in database_. The expected numbers in
// the tests rest on that seed data: seven boards whose id equals their score, and two tags.
class MySQLDatabaseTest : public ::testing::Test {
 protected:
  void init(const std::string& prefix) {
    // Ids are assigned 1 to 7 in insert order, matching score. The raw values '42' and '4.2' sit
    // at ids 4 and 5 for the number readers.
    ASSERT_FALSE(db_.RunSQL(R"(
        CREATE TABLE nb_boards (id INT AUTO_INCREMENT PRIMARY KEY, slug VARCHAR(20), score INT,
                                raw VARBINARY(16), note TEXT NULL);
        INSERT INTO nb_boards (slug, score, raw) VALUES ('a', 1, 'x1'), ('b', 2, 'x2'),
          ('c', 3, 'x3'), ('d', 4, '42'), ('e', 5, '4.2'), ('f', 6, 'x6'), ('g', 7, 'x7');
        CREATE TABLE nb_tags (board_id INT, tag VARCHAR(20));
    )",
                            prefix));
    // Stored as written: these texts must not pass through a prefix rewrite.
    ASSERT_FALSE(
        db_.Exec("INSERT INTO " + prefix + "tags VALUES (1, 'nb_posts'), (2, 'site_posts')"));
    ASSERT_FALSE(db_.Init(prefix));
    database_ = DB();
  }

  testing::TestDatabase db_;
  std::shared_ptr<Database> database_;
};

TEST_F(MySQLDatabaseTest, PrefixIsRewrittenInTextButNeverInArguments) {
  init("site_");
  EXPECT_EQ(database_->Prefix(), "site_");
  // Rewriting covers the whole statement text, quoted literals included, so 'nb_lit' comes back as
  // site_lit. The bound nb_posts stays as it is and therefore matches the tag stored for board 1.
  auto rows = database_->GetAllPrepared(
      "SELECT b.slug, t.tag, 'nb_lit' AS lit, ? AS arg FROM nb_boards b "
      "JOIN nb_tags t ON t.board_id = b.id WHERE t.tag = ? ORDER BY b.id",
      {"nb_posts", "nb_posts"});
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0],
            Row({{"slug", "a"}, {"tag", "nb_posts"}, {"lit", "site_lit"}, {"arg", "nb_posts"}}));
  // The raw pool sends text as written: there is no nb_boards table.
  auto raw = database_->GetDB().acquire();
  ASSERT_TRUE(raw.ok());
  EXPECT_FALSE((*raw)->query("SELECT 1 FROM nb_boards").ok());
  EXPECT_TRUE((*raw)->query("SELECT 1 FROM site_boards").ok());
}

TEST_F(MySQLDatabaseTest, RowsCarryColumnNamesAndLooseValues) {
  init("nb_");
  auto rows = database_->GetAllPrepared(
      "SELECT id, slug AS name, raw, note, score, score AS id FROM nb_boards WHERE id <= ?", {2});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  const Row& first = (*rows)[0];
  EXPECT_EQ(first["name"], "a");
  EXPECT_EQ(first["id"], 1);  // a name used twice keeps the later column
  EXPECT_TRUE(first["note"].is_null());
  EXPECT_TRUE(first["raw"].is_string());  // bytes come back as text

  auto none = database_->GetAllPrepared("SELECT id FROM nb_boards WHERE id > ?", {100});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // A bytes column read through the readers.
  auto raw = [&](int id) {
    auto v = database_->GetOnePrepared("SELECT raw FROM nb_boards WHERE id = ?", {id});
    EXPECT_TRUE(v.ok());
    return *v;
  };
  EXPECT_EQ(AsString(raw(4)), "42");
  EXPECT_EQ(AsInt64(raw(4)), 42);
  EXPECT_EQ(AsInt64(raw(5)), 0);
  EXPECT_EQ(AsFloat(raw(5)), 4.2);
}

TEST_F(MySQLDatabaseTest, GetRowTakesTheFirstRowUnderTheLimitRule) {
  init("nb_");
  auto by_slug = database_->GetRowPrepared("SELECT id FROM nb_boards WHERE slug=?", {"c"});
  ASSERT_TRUE(by_slug.ok());
  ASSERT_TRUE(by_slug->has_value());
  EXPECT_EQ((**by_slug)["id"], 3);

  // The statement brings its own lower-case limit, with blank space around it. A second LIMIT
  // clause added after it would be a syntax error. Descending order makes id 7 the first of the
  // five rows.
  auto own_limit = database_->GetRowPrepared(
      "\n  SELECT id FROM nb_boards WHERE id > ? ORDER BY id DESC limit 5 ", {0});
  ASSERT_TRUE(own_limit.ok()) << own_limit.error().message();
  EXPECT_EQ((**own_limit)["id"], 7);

  // No matching row is a success holding an empty optional; only a failing statement, such as one
  // on an absent table, gives an error result.
  auto missing = database_->GetRowPrepared("SELECT id FROM nb_boards WHERE slug=?", {"zz"});
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  auto broken = database_->GetRowPrepared("SELECT id FROM nb_nowhere WHERE id=?", {1});
  EXPECT_FALSE(broken.ok());
}

TEST_F(MySQLDatabaseTest, GetOneGivesNullWithoutARow) {
  init("nb_");
  // A missing row and a NULL column both read as null here, so a caller who must tell them apart
  // needs the row reader.
  auto none = database_->GetOnePrepared("SELECT score FROM nb_boards WHERE slug = ?", {"zz"});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->is_null());
  EXPECT_EQ(AsInt64(*none), 0);
  auto count = database_->GetOnePrepared("SELECT COUNT(*) FROM nb_boards");
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(AsInt64(*count), 7);
  EXPECT_FALSE(database_->GetOnePrepared("SELECT nothing FROM nb_boards").ok());
}

TEST_F(MySQLDatabaseTest, WritesReportIdsAndChangedRows) {
  init("nb_");
  auto id =
      database_->InsertPrepared("INSERT INTO nb_boards (slug, score) VALUES (?, ?)", {"h", 8});
  ASSERT_TRUE(id.ok());
  // Seven seeded rows make 8 the next id. The tags table has no AUTO_INCREMENT column, so its
  // insert reports 0.
  EXPECT_EQ(*id, 8);
  EXPECT_EQ(*database_->InsertPrepared("INSERT INTO nb_tags VALUES (?, ?)", {8, "t"}), 0);

  // Row 8 already has score 8, so nothing changes and the count is 0: changed rows are counted,
  // not matched ones. The next update changes ids 7 and 8, and the delete removes 6, 7 and 8.
  EXPECT_EQ(*database_->UpdatePrepared("UPDATE nb_boards SET score = ? WHERE id = ?", {8, 8}), 0);
  EXPECT_EQ(*database_->UpdatePrepared("UPDATE nb_boards SET score = score + 1 WHERE id > ?", {6}),
            2);
  EXPECT_EQ(*database_->DeletePrepared("DELETE FROM nb_boards WHERE id > ?", {5}), 3);
  EXPECT_FALSE(database_->ExecSQL("UPDATE nb_boards SET score = 0"));

  auto failed = database_->UpdatePrepared("UPDATE nb_nowhere SET x = ?", {1});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().message().find("nb_nowhere"), std::string::npos);
  // Id 1 is taken, and an Error that holds a failure converts to true.
  EXPECT_TRUE(database_->ExecSQL("INSERT INTO nb_boards (id) VALUES (?)", {1}));  // duplicate
}

TEST_F(MySQLDatabaseTest, TransactionCommitsOrRollsBackOnOneConnection) {
  init("site_");
  // Runs after each transaction has ended, so it shows what was committed.
  auto count = [&] { return AsInt64(*database_->GetOnePrepared("SELECT COUNT(*) FROM nb_tags")); };

  // Equal connection ids prove that both statements ran on one session. The count of 3 is the two
  // seeded tags plus the row this transaction has not yet committed.
  Error committed = database_->WithTx([&](Tx& tx) {
    auto first = tx.GetOnePrepared("SELECT CONNECTION_ID()");
    if (Error e = tx.ExecSQL("INSERT INTO nb_tags VALUES (?, ?)", {3, "x"})) return e;
    auto second = tx.GetRowPrepared("SELECT CONNECTION_ID() AS id, COUNT(*) AS n FROM nb_tags");
    EXPECT_EQ(AsInt64(*first), AsInt64((**second)["id"]));
    EXPECT_EQ(AsInt64((**second)["n"]), 3);
    return Error();
  });
  EXPECT_FALSE(committed);
  EXPECT_EQ(count(), 3);

  // An error returned from the callback rolls the insert back and reaches the caller with its
  // message unchanged.
  Error refused = database_->WithTx([&](Tx& tx) {
    tx.ExecSQL("INSERT INTO nb_tags VALUES (?, ?)", {4, "y"});
    return Error("changed my mind");
  });
  EXPECT_EQ(refused.message(), "changed my mind");
  EXPECT_EQ(count(), 3);

  // An exception also rolls back, then passes through WithTx to the caller.
  EXPECT_THROW(database_->WithTx([&](Tx& tx) -> Error {
    tx.ExecSQL("INSERT INTO nb_tags VALUES (?, ?)", {5, "z"});
    throw std::runtime_error("bug");
  }),
               std::runtime_error);
  EXPECT_EQ(count(), 3);
}

TEST_F(MySQLDatabaseTest, ManyThreadsAtOnce) {
  init("nb_");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 24; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Ids cycle through 1 to 7; thread 23 at step 39 gives 62 % 7 + 1 = 7. As score equals id,
        // a row delivered to the wrong thread shows up as a mismatch.
        int id = (t + i) % 7 + 1;
        auto row = database_->GetRowPrepared("SELECT id, score FROM nb_boards WHERE id = ?", {id});
        if (!row.ok() || !row->has_value() || AsInt64((**row)["score"]) != id) ++wrong;
        // Runs at steps 0, 10, 20 and 30. Writing the same note again changes no row but still
        // succeeds, so only ok() is checked.
        if (i % 10 == 0 &&
            !database_->UpdatePrepared("UPDATE nb_boards SET note = ? WHERE id = ?", {"n", id})
                 .ok()) {
          ++wrong;
        }
      }
    });
  }
  // All threads must finish before the counter and the pool figures are read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
  auto stats = database_->GetDB().stats();
  EXPECT_LE(stats.open, 20);  // the configured default open limit
  EXPECT_LE(stats.idle, 20);  // every open connection may wait for the next burst
}

TEST_F(MySQLDatabaseTest, ReplacedHandleKeepsServingItsHolders) {
  init("nb_");
  // This shared pointer keeps the first handle alive after the second Init puts another in its
  // place, so work already holding it can finish.
  std::shared_ptr<Database> old_handle = DB();
  ASSERT_FALSE(db_.Init("nb_"));
  EXPECT_NE(DB(), old_handle);
  auto still = old_handle->GetOnePrepared("SELECT COUNT(*) FROM nb_boards");
  ASSERT_TRUE(still.ok());
  EXPECT_EQ(AsInt64(*still), 7);
}

}  // namespace
}  // namespace nb
