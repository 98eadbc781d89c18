// Typed tag lists, their resolution to tag rows and the tags of posts.
#include "posts/tags/tags.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/db/database.h"
#include "posts/tags/post_tag_cache.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

using Names = std::vector<std::string>;

// Checks the path of tags from typed text to a page: parsing into names, finding or creating tag
// rows, linking them to posts, and loading them back singly or for whole lists. syncPostTags
// replaces a post's links, and loadPostTags and attachPostTags read them through kept copies.
// Those copies last until a sync or a forget call drops them, so tests that count statements show
// when the database is really read. The store tests run on a test database with the installed
// schema.
TEST(TagNamesTest, ParseTable) {
  const struct {
    std::string typed;
    Names expected;
  } cases[] = {
      {"Go，rust、GO;python", {"go", "rust", "python"}},
      {"a；b､c", {"a", "b", "c"}},
      {" , ,,  ,", {}},
      {"", {}},
      {"  News  ,  Big News ", {"news", "big news"}},
      {"Ärger, ärger, ÄRGER", {"Ärger"}},
      {"c++, c", {"c++"}},
      {std::string(40, 'X'), {std::string(32, 'x')}},
      {std::string(31, 'a') + "  b", {std::string(31, 'a')}},
  };
  // Names are cut to 32 characters and trimmed again: 31 letters, two spaces and "b" are cut
  // inside the spaces, leaving the 31 letters. Only ASCII letters are lowered in the stored name,
  // yet "Ärger" and "ärger" count as duplicates, and the first spelling wins.
  for (const auto& c : cases) {
    EXPECT_EQ(parseTagNamesOverflow(c.typed), c.expected) << c.typed;
  }
}

TEST(TagNamesTest, SeparatorsAndNames) {
  EXPECT_EQ(normalizeTagSeparators("a，b、c､d；e;f,g"), "a,b,c,d,e,f,g");
  EXPECT_EQ(normalizeTagName("  "), "");
  EXPECT_EQ(normalizeTagName(" 汉字ABC "), "汉字abc");
  // Names are trimmed before joining and blank ones are skipped, so no stray comma appears.
  EXPECT_EQ(joinTagNames({Row{{"name", " go "}}, Row{{"name", ""}}, Row{{"name", "rust"}}}),
            "go, rust");
  EXPECT_EQ(joinTagNames({}), "");
}

// Gives each test a database with the schema of install/database.sql and the nb_ table prefix,
// plus an App with a default Config. The database calls return an error that is true on failure,
// hence the ASSERT_FALSE around them.
class TagStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    app_ = std::make_unique<App>(std::make_shared<Config>());
  }
  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)) << sql; }
  // Returns the first column of the first row, so queries should select a single value. A failed
  // or empty query gives -1, which no COUNT can equal, so it cannot pass for a real result.
  int64_t count(const std::string& sql) {
    auto rows = db_.Query(sql);
    return rows && !rows->empty() ? AsInt64(rows->front().begin().value()) : -1;
  }
  static std::vector<std::string> names(const Rows& tags) {
    std::vector<std::string> out;
    for (const Row& tag : tags) out.push_back(AsString(tag["name"]));
    return out;
  }
  testing::TestDatabase db_;
  std::unique_ptr<App> app_;
};

TEST_F(TagStoreTest, ResolveCreatesMissingTagsAndReusesExistingOnes) {
  exec("INSERT INTO nb_tags (id, slug, name, status) VALUES (7, 'go', 'go', 1)");
  auto ids = resolvePostTagIDs(*app_, "Go, Rust, python, Web Dev, x");
  ASSERT_TRUE(ids.ok()) << ids.error().message();
  // Ids come back in the order typed, which is why the reused tag 7 is first and "rust" is second
  // further down.
  ASSERT_EQ(ids->size(), 5u);
  EXPECT_EQ((*ids)[0], 7);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_tags"), 5);
  // The slug takes a hyphen where the name keeps its space.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_tags WHERE slug = 'web-dev' AND name = 'web dev' "
                  "AND status = 1"),
            1);
  auto again = resolvePostTagIDs(*app_, "rust");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->front(), (*ids)[1]);
  // Text with nothing but separators is a valid empty list, not an error.
  EXPECT_TRUE(resolvePostTagIDs(*app_, " , ")->empty());
}

// A switched-off tag is refused whether it is met by slug ("old") or by name: "old name" matches
// 'Old Name' without regard to case. It is neither reused nor created a second time.
TEST_F(TagStoreTest, ResolveRefusals) {
  exec("INSERT INTO nb_tags (slug, name, status) VALUES ('old', 'Old Name', 0)");
  const struct {
    std::string typed;
    std::string message;
  } cases[] = {
      {"a,b,c,d,e,f", "最多 5 个标签"},
      {"fresh, old", "标签「old」已停用"},
      {"old name", "标签「old name」已停用"},
  };
  for (const auto& c : cases) {
    auto ids = resolvePostTagIDs(*app_, c.typed);
    ASSERT_FALSE(ids.ok()) << c.typed;
    EXPECT_EQ(ids.error().message(), c.message);
  }
  // A name before the refused one stays created.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_tags WHERE slug = 'fresh'"), 1);
  // The limit of five is checked before any tag is created, so the list of six leaves no rows
  // behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_tags WHERE slug IN ('a', 'f')"), 0);
}

TEST_F(TagStoreTest, SyncLoadAndSwitchedOffTags) {
  exec(
      "INSERT INTO nb_tags (id, slug, name, status) VALUES (1, 'zeta', 'zeta', 1), "
      "(2, 'alpha', 'alpha', 1), (3, 'off', 'off', 0), (4, 'mid', 'mid', 1)");
  exec("INSERT INTO nb_posts (id, board_id, user_id, title) VALUES (10, 1, 1, 'p')");
  syncPostTags(10, {4, 1});
  // Replaces the earlier set rather than adding to it: tag 4 goes, the repeated 1 is stored once,
  // and 0 and -2 are dropped, which leaves 1, 2 and 3.
  syncPostTags(10, {1, 2, 3, 1, 0, -2});
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_tags WHERE post_id = 10"), 3);
  // Tag 3 is linked but switched off, so loading leaves it out; the rest are sorted by name, not
  // by id or by the order given.
  EXPECT_EQ(names(loadPostTags(10)), (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_TRUE(loadPostTags(0).empty());
  syncPostTags(0, {1});
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_tags WHERE post_id = 0"), 0);

  Rows tags = loadPostTags(10);
  EXPECT_EQ(tags[0], (Row{{"id", 2}, {"slug", "alpha"}, {"name", "alpha"}}));
  // A limit of 0 does not mean an empty list: all three active tags come back.
  EXPECT_EQ(names(listActiveTagSuggest(0)), (std::vector<std::string>{"alpha", "mid", "zeta"}));
  EXPECT_EQ(names(listActiveTagSuggest(2)), (std::vector<std::string>{"alpha", "mid"}));
}

// Tag pages sort by the copies of the post's keys in nb_post_tags: they are taken when the tags
// are stored and follow the post when refreshed.
TEST_F(TagStoreTest, TagRowsCarryThePostsSortKeys) {
  exec("INSERT INTO nb_tags (id, slug, name, status) VALUES (1, 'a', 'a', 1), (2, 'b', 'b', 1)");
  exec(
      "INSERT INTO nb_posts (id, board_id, user_id, title, status, score, hot_score, created_at) "
      "VALUES (7, 1, 1, 'p', 1, 4, 2.5, 1700000000), (8, 1, 1, 'q', 1, 1, 1.5, 1700000001)");
  // The posts must exist before this call, since their keys are copied into the link rows here.
  syncPostTags(7, {1, 2});
  syncPostTags(8, {1});
  // Counts the link rows of post 7 whose copied keys all match. With two tags, 2 means that both
  // rows are up to date.
  auto keys_of_7 = [&](int status, int score, double hot) {
    return count(fmt::format(
        "SELECT COUNT(*) FROM nb_post_tags WHERE post_id = 7 AND status = {} AND score = {} "
        "AND hot_score = {} AND created_at = 1700000000",
        status, score, hot));
  };
  EXPECT_EQ(keys_of_7(1, 4, 2.5), 2);

  // Writes to nb_posts alone, which leaves the copies behind until refreshPostTagKeys is called.
  exec("UPDATE nb_posts SET status = 0, score = -3, hot_score = -1 WHERE id = 7");
  Database& db = *DB();
  refreshPostTagKeys(db, 7);
  EXPECT_EQ(keys_of_7(0, -3, -1), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_post_tags WHERE post_id = 8 AND score = 1"), 1);
  refreshPostTagKeys(db, 0);  // no post: nothing to do, nothing thrown
}

TEST_F(TagStoreTest, AttachPostTagsFillsFirstOccurrenceOnly) {
  exec(
      "INSERT INTO nb_tags (id, slug, name, status) VALUES (1, 'b', 'b', 1), (2, 'a', 'a', 1), "
      "(3, 'off', 'off', 0)");
  exec("INSERT INTO nb_post_tags (post_id, tag_id) VALUES (5, 1), (5, 2), (5, 3), (6, 3)");
  // Covers the kinds of row a list can hold: an id as text, a repeated id, an id of 0 and a post
  // without tags. The repeat gets an empty array and the 0 gets no tags key.
  Rows posts = {Row{{"id", 5}}, Row{{"id", "6"}}, Row{{"id", 5}}, Row{{"id", 0}}, Row{{"id", 8}}};
  attachPostTags(posts);
  EXPECT_EQ(names(posts[0]["tags"]), (std::vector<std::string>{"a", "b"}));
  // Post 6 has only a switched-off tag, so it ends up with an empty array like a post with none.
  EXPECT_EQ(posts[1]["tags"], Value::array());
  EXPECT_EQ(posts[2]["tags"], Value::array());
  EXPECT_FALSE(posts[3].contains("tags"));
  EXPECT_EQ(posts[4]["tags"], Value::array());
}

// Under a batch, the lists of one page get their tags from one statement, each list keeping the
// first-occurrence rule of its own.
TEST_F(TagStoreTest, ABatchReadsTheTagsOfSeveralListsAtOnce) {
  exec("INSERT INTO nb_tags (id, slug, name, status) VALUES (1, 'b', 'b', 1), (2, 'a', 'a', 1)");
  exec("INSERT INTO nb_post_tags (post_id, tag_id) VALUES (5, 1), (5, 2), (6, 2)");
  int tag_reads = 0;
  // Set up after the inserts, so that they are not counted as reads of nb_post_tags.
  StatementObserverScope watch([&](const std::string& sql, const Args&) {
    if (sql.find("nb_post_tags") != std::string::npos) ++tag_reads;
  });
  Value first = Value::array();
  Value second = Value::array();
  {
    // While this object lives, attachPostTags only notes what is wanted and puts in empty arrays;
    // fill does the reading.
    PostTagBatch batch;
    Rows listed = {Row{{"id", 5}}, Row{{"id", 5}}, Row{{"id", 0}}};
    Rows pinned = {Row{{"id", 6}}, Row{{"id", 5}}};
    attachPostTags(listed);
    attachPostTags(pinned);
    EXPECT_EQ(tag_reads, 0);
    EXPECT_EQ(listed[0]["tags"], Value::array());  // waiting for the batch
    // Rows are moved to their final arrays before fill, which finds them there and not in the
    // lists that were passed to attachPostTags.
    for (Row& row : listed) first.push_back(std::move(row));
    for (Row& row : pinned) second.push_back(std::move(row));
    // A null entry is skipped, so a page may pass a list it does not have.
    batch.fill({&first, &second, nullptr});
  }
  EXPECT_EQ(tag_reads, 1);
  EXPECT_EQ(names(first[0]["tags"]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first[1]["tags"], Value::array());
  EXPECT_FALSE(first[2].contains("tags"));
  EXPECT_EQ(names(second[0]["tags"]), (std::vector<std::string>{"a"}));
  // Post 5 also stands in the first list, but the first-occurrence rule applies within one list,
  // so it gets its tags here too.
  EXPECT_EQ(names(second[1]["tags"]), (std::vector<std::string>{"a", "b"}));

  // Once the batch is gone, attachPostTags gives tags at once: kept from the batch's read
  // until forgotten, then read again.
  Rows later = {Row{{"id", 6}}, Row{{"id", 5}}};
  attachPostTags(later);
  EXPECT_EQ(tag_reads, 1);
  EXPECT_EQ(names(later[0]["tags"]), (std::vector<std::string>{"a"}));
  EXPECT_EQ(names(later[1]["tags"]), (std::vector<std::string>{"a", "b"}));
  forgetPostTags(6);
  Rows again = {Row{{"id", 6}}, Row{{"id", 5}}};
  attachPostTags(again);
  // Only one more statement: post 6 is read again after being forgotten.
  EXPECT_EQ(tag_reads, 2);
  EXPECT_EQ(names(again[0]["tags"]), (std::vector<std::string>{"a"}));
}

// A post's tags are read once; replacing them, or forgetting all posts' tags (a tag renamed or
// switched off), makes the next load read again.
TEST_F(TagStoreTest, APostsTagsAreKeptUntilForgotten) {
  exec("INSERT INTO nb_tags (id, slug, name, status) VALUES (1, 'b', 'b', 1), (2, 'a', 'a', 1)");
  exec(
      "INSERT INTO nb_posts (id, board_id, user_id, title) VALUES (10, 1, 1, 'p'), (11, 1, 1, "
      "'q')");
  syncPostTags(10, {1});
  int tag_reads = 0;
  StatementObserverScope watch([&](const std::string& sql, const Args&) {
    // Matches only statements that begin with this text, so the writes made by syncPostTags do not
    // raise the count.
    if (sql.rfind("SELECT t.id", 0) == 0) ++tag_reads;
  });
  EXPECT_EQ(names(loadPostTags(10)), Names{"b"});
  EXPECT_EQ(names(loadPostTags(10)), Names{"b"});
  EXPECT_EQ(tag_reads, 1);

  syncPostTags(10, {1, 2});
  EXPECT_EQ(names(loadPostTags(10)), (Names{"a", "b"}));
  // syncPostTags drops the kept copy itself; otherwise this load would still show the single tag.
  EXPECT_EQ(tag_reads, 2);

  exec("UPDATE nb_tags SET name = 'z' WHERE id = 2");
  EXPECT_EQ(names(loadPostTags(10)), (Names{"a", "b"}));  // kept: written behind the server's back
  forgetAllPostTags();
  EXPECT_EQ(names(loadPostTags(10)), (Names{"b", "z"}));
  EXPECT_EQ(tag_reads, 3);

  // Another post's tags are forgotten on their own.
  EXPECT_TRUE(loadPostTags(11).empty());
  forgetPostTags(11);
  EXPECT_TRUE(loadPostTags(11).empty());
  EXPECT_EQ(names(loadPostTags(10)), (Names{"b", "z"}));
  // Post 11 was read twice, before and after it was forgotten, which takes the count from 3 to 5.
  // Post 10 needed no new read, so forgetting one post leaves the others kept.
  EXPECT_EQ(tag_reads, 5);
}

// A read that overlaps a forget is not kept: it may hold what the write replaced.
TEST_F(TagStoreTest, AReadOverlappingAForgetIsNotKept) {
  PostTagCache cache;
  std::shared_ptr<Database> db = DB();
  uint64_t generation = 0;
  // A miss hands back the current generation, which the reader must pass to store once its query
  // is done.
  EXPECT_FALSE(cache.fresh(db, 10, generation).has_value());
  // Even forgetting a different post moves the generation on, so the store below, still holding
  // the old number, is ignored.
  cache.forget(12);
  cache.store(db, generation, 10, Rows{Row{{"name", "old"}}});
  // This miss also renews generation, which is why the next store is accepted.
  EXPECT_FALSE(cache.fresh(db, 10, generation).has_value());
  cache.store(db, generation, 10, Rows{Row{{"name", "new"}}});
  ASSERT_TRUE(cache.fresh(db, 10, generation).has_value());
  EXPECT_EQ(names(*cache.fresh(db, 10, generation)), Names{"new"});
  // Through another database handle nothing kept is used.
  std::shared_ptr<Database> other(db.get(), [](Database*) {});
  // The other handle points to the same Database but shares no ownership with db, so an equal
  // address is not enough for a hit. Its empty deleter keeps the object from being destroyed
  // twice.
  EXPECT_FALSE(cache.fresh(other, 10, generation).has_value());
}

// Names are ordered as the database's collation orders them: case and accents aside, then by id.
TEST_F(TagStoreTest, TagsAreOrderedByNameIgnoringCaseAndAccents) {
  exec(
      "INSERT INTO nb_tags (id, slug, name, status) VALUES (1, 'beta', 'beta', 1), "
      "(2, 'alpha-up', 'Alpha', 1), (3, 'avila', '\xC3\x81vila', 1), (4, 'alpha', 'alpha', 1), "
      "(5, 'zulu', 'Zulu', 1)");
  exec("INSERT INTO nb_post_tags (post_id, tag_id) VALUES (5, 1), (5, 2), (5, 3), (5, 4), (5, 5)");
  // "Alpha" and "alpha" compare as equal, so ids 2 and 4 settle their order. Sorted by bytes,
  // "Zulu" would come before "alpha" and the accented name would come last.
  const std::vector<std::string> expected{"Alpha", "alpha", "\xC3\x81vila", "beta", "Zulu"};
  EXPECT_EQ(names(loadPostTags(5)), expected);
  Rows posts = {Row{{"id", 5}}};
  // Lists must show the same order as a single post's load.
  attachPostTags(posts);
  EXPECT_EQ(names(posts[0]["tags"]), expected);
}

}  // namespace
}  // namespace nb
