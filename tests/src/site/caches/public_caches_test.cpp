// The 45-second caches: fill, freshness, refill, drop, failures and copies.
#include "site/caches/public_caches.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "platform/mysql/connection.h"
#include "core/db/transaction.h"
#include "core/web/clock.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/pinned_lists.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

using namespace std::chrono_literals;

class PublicCachesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    setSteadyClockForTesting([this] { return clock_; });
    dropAll();
  }
  void TearDown() override {
    dropAll();
    setSteadyClockForTesting(nullptr);
  }
  static void dropAll() {
    InvalidatePublicNavCache();
    InvalidateFeedAsideCache();
    InvalidateStickyAnnounceCache();
    InvalidateBoardPostCountCache();
    InvalidateBoardModeratorCache();
    InvalidateBoardHotPostCache();
  }
  // A session of its own, outside both pools (a table lock belongs to one session).
  std::unique_ptr<mysql::Connection> ownSession() {
    auto conn = db_.OwnSession();
    EXPECT_TRUE(conn);
    return conn;
  }
  // The lounge's live posts as `viewer` (0: a guest) is shown them.
  int64_t loungePosts(int64_t viewer = 0) {
    auto rows = db_.Query("SELECT id FROM nb_boards WHERE slug = 'lounge'");
    if (!rows || rows->empty()) return -1;
    return cachedBoardPostCounts(viewer)[AsInt64((*rows)[0]["id"])];
  }
  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)) << sql; }
  void advance(std::chrono::seconds by) { clock_ += by; }

  testing::TestDatabase db_;
  std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::time_point{} + 1000h;
};

std::string slugs(const Rows& rows) {
  std::string out;
  for (const Row& row : rows) out += (out.empty() ? "" : ",") + AsString(row["slug"]);
  return out;
}

TEST_F(PublicCachesTest, NavRowsStayFor45SecondsAndRefillAfter) {
  Rows first = cachedNavRows();
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(AsString(first[0]["url"]), "/");
  EXPECT_EQ(first[0].size(), 6u);  // id, nav_key, title, url, target, icon

  exec("UPDATE nb_nav_items SET status = 0");
  advance(44s);
  EXPECT_EQ(cachedNavRows().size(), 5u);
  advance(1s);
  EXPECT_TRUE(cachedNavRows().empty());

  // The empty result is cached too; a drop makes the next read see the table.
  exec("UPDATE nb_nav_items SET status = 1 WHERE url = '/popular'");
  EXPECT_TRUE(cachedNavRows().empty());
  InvalidatePublicNavCache();
  EXPECT_EQ(cachedNavRows().size(), 1u);
}

TEST_F(PublicCachesTest, ReadersGetCopies) {
  Rows rows = cachedNavRows();
  rows[0]["title"] = "changed";
  rows.clear();
  Rows again = cachedNavRows();
  ASSERT_EQ(again.size(), 5u);
  EXPECT_NE(AsString(again[0]["title"]), "changed");
}

TEST_F(PublicCachesTest, StickyAnnouncementAndItsAbsence) {
  EXPECT_FALSE(cachedStickyAnnounce().has_value());
  exec(
      "INSERT INTO nb_announcements (id, title, status, sticky) VALUES "
      "(1, 'old', 1, 1), (2, 'newest', 1, 1), (3, 'hidden', 0, 1), (4, 'plain', 1, 0)");
  // The absence is remembered until it goes stale or is dropped.
  EXPECT_FALSE(cachedStickyAnnounce().has_value());
  advance(45s);
  std::optional<Row> strip = cachedStickyAnnounce();
  ASSERT_TRUE(strip.has_value());
  EXPECT_EQ(AsInt64((*strip)["id"]), 2);
  EXPECT_EQ(AsString((*strip)["title"]), "newest");

  exec("UPDATE nb_announcements SET sticky = 0");
  ASSERT_TRUE(cachedStickyAnnounce().has_value());
  InvalidateStickyAnnounceCache();
  EXPECT_FALSE(cachedStickyAnnounce().has_value());
}

TEST_F(PublicCachesTest, FeedAsideRanksBoardsByRecentPosts) {
  const int64_t since = 1'000'000;
  exec("DELETE FROM nb_boards");
  exec(
      "INSERT INTO nb_boards (id, slug, name, status, sort_order) VALUES "
      "(1, 'a', 'A', 1, 20), (2, 'b', 'B', 1, 10), (3, 'c', 'C', 1, 10), (4, 'off', 'Off', 0, 1)");
  exec(
      "INSERT INTO nb_posts (board_id, status, created_at) VALUES "
      "(1, 1, 1000000), (1, 1, 1000001), (3, 1, 999999), (3, 0, 1000005), (4, 1, 1000005)");
  exec(
      "INSERT INTO nb_categories (id, slug, name, status, sort_order) VALUES "
      "(2, 'z', 'Z', 1, 5), (3, 'hidden', 'H', 0, 1)");

  FeedAside aside = cachedFeedAside(since, 0);
  // a has two recent posts; b and c none that count, so sort_order then id decide.
  EXPECT_EQ(slugs(aside.boards), "a,b,c");
  EXPECT_EQ(AsInt64(aside.boards[0]["post_n"]), 2);
  EXPECT_EQ(AsInt64(aside.boards[2]["post_n"]), 0);
  EXPECT_EQ(slugs(aside.categories), "z,general");

  // New posts show only when the cache has gone stale; the time limit of a fresh read is moot.
  exec(
      "INSERT INTO nb_posts (board_id, status, created_at) VALUES (3, 1, 1000010), "
      "(3, 1, 1000011), (3, 1, 1000012)");
  EXPECT_EQ(slugs(cachedFeedAside(0, 0).boards), "a,b,c");
  advance(45s);
  EXPECT_EQ(slugs(cachedFeedAside(since, 0).boards), "c,a,b");
}

// The side panel's counts follow a noted change of the live posts on the next view of the
// member who made it; everyone else is served the counts at hand until they age. While one
// view reads them again (held up by a table lock), a guest is served the counts at hand, and
// the member who made a change since that read began waits for counts that include it.
TEST_F(PublicCachesTest, FeedAsideFollowsItsWritersNextView) {
  const std::string add_post =
      "INSERT INTO nb_posts (user_id, board_id, title, body, status, created_at) "
      "SELECT 7, id, 'a', 'b', 1, 10 FROM nb_boards WHERE slug = 'lounge'";
  const auto loungeAside = [](int64_t viewer) {
    Rows boards = cachedFeedAside(0, viewer).boards;
    return boards.empty() ? -1 : AsInt64(boards[0]["post_n"]);
  };
  exec(add_post);
  EXPECT_EQ(loungeAside(0), 1);
  exec(add_post);
  EXPECT_EQ(loungeAside(7), 1);  // not noted: kept for the lifetime
  // Everyone else is served the copy until it ages; the writer's next view reads it again, and
  // what it read is then everyone's.
  noteLivePostsChanged(0);
  EXPECT_EQ(loungeAside(0), 1);
  noteLivePostsChanged(8);
  EXPECT_EQ(loungeAside(0), 1);
  EXPECT_EQ(loungeAside(7), 1);
  EXPECT_EQ(loungeAside(8), 2);
  EXPECT_EQ(loungeAside(0), 2);

  exec(add_post);
  noteLivePostsChanged(8);
  std::unique_ptr<mysql::Connection> locker = ownSession();
  ASSERT_TRUE(locker);
  ASSERT_FALSE(locker->exec("LOCK TABLES nb_posts WRITE, nb_boards READ"));
  std::future<int64_t> reading = std::async(std::launch::async, [&] { return loungeAside(8); });
  EXPECT_EQ(reading.wait_for(300ms), std::future_status::timeout);
  // Member 7 publishes while that read waits.
  ASSERT_FALSE(locker->exec(add_post));
  noteLivePostsChanged(7);
  std::future<int64_t> writer = std::async(std::launch::async, [&] { return loungeAside(7); });
  const bool writer_waited = writer.wait_for(300ms) == std::future_status::timeout;
  std::future<int64_t> guest = std::async(std::launch::async, [&] { return loungeAside(0); });
  const bool guest_answered = guest.wait_for(5s) == std::future_status::ready;
  ASSERT_FALSE(locker->exec("UNLOCK TABLES"));

  EXPECT_TRUE(writer_waited);
  EXPECT_TRUE(guest_answered);
  EXPECT_EQ(guest.get(), 2);
  EXPECT_EQ(writer.get(), 4);
  reading.get();
  EXPECT_EQ(loungeAside(0), 4);
}

TEST_F(PublicCachesTest, FeedAsideLimits) {
  for (int i = 0; i < 10; ++i) {
    exec("INSERT INTO nb_boards (slug, name, status, sort_order) VALUES ('x" + std::to_string(i) +
         "', 'X', 1, 50)");
  }
  for (int i = 0; i < 13; ++i) {
    exec("INSERT INTO nb_categories (slug, name, status) VALUES ('c" + std::to_string(i) +
         "', 'C', 1)");
  }
  FeedAside aside = cachedFeedAside(0, 0);
  EXPECT_EQ(aside.boards.size(), 8u);
  EXPECT_EQ(aside.categories.size(), 12u);
}

TEST_F(PublicCachesTest, FailedFillsAreNeverCached) {
  exec("RENAME TABLE nb_nav_items TO nb_nav_items_away");
  exec("RENAME TABLE nb_announcements TO nb_announcements_away");
  exec("RENAME TABLE nb_categories TO nb_categories_away");
  EXPECT_TRUE(cachedNavRows().empty());
  EXPECT_FALSE(cachedStickyAnnounce().has_value());
  FeedAside aside = cachedFeedAside(0, 0);
  EXPECT_TRUE(aside.boards.empty());
  EXPECT_TRUE(aside.categories.empty());

  exec("RENAME TABLE nb_nav_items_away TO nb_nav_items");
  exec("RENAME TABLE nb_announcements_away TO nb_announcements");
  exec("RENAME TABLE nb_categories_away TO nb_categories");
  // A failed read is not "no rows": the next request reads again.
  EXPECT_EQ(cachedNavRows().size(), 5u);
  EXPECT_EQ(slugs(cachedFeedAside(0, 0).boards), "lounge");
}

TEST_F(PublicCachesTest, OldBoardCountsServeOthersWhileOneRequestCounts) {
  exec(
      "INSERT INTO nb_posts (user_id, board_id, title, body, status) "
      "SELECT 1, id, 'a', 'b', 1 FROM nb_boards WHERE slug = 'lounge'");
  EXPECT_EQ(loungePosts(), 1);
  exec(
      "INSERT INTO nb_posts (user_id, board_id, title, body, status) "
      "SELECT 1, id, 'c', 'd', 1 FROM nb_boards WHERE slug = 'lounge'");
  advance(44s);
  EXPECT_EQ(loungePosts(), 1);  // still fresh
  advance(1s);

  // The first request after the lifetime counts again; held up by a table lock, it leaves
  // the others with the old counts instead of counting too.
  std::unique_ptr<mysql::Connection> locker = ownSession();
  ASSERT_TRUE(locker);
  ASSERT_FALSE(locker->exec("LOCK TABLES nb_posts WRITE"));
  std::future<int64_t> counting = std::async(std::launch::async, [this] { return loungePosts(); });
  EXPECT_EQ(counting.wait_for(300ms), std::future_status::timeout);
  std::future<int64_t> reading = std::async(std::launch::async, [this] { return loungePosts(); });
  const bool answered_at_once = reading.wait_for(5s) == std::future_status::ready;
  ASSERT_FALSE(locker->exec("UNLOCK TABLES"));
  EXPECT_TRUE(answered_at_once);
  EXPECT_EQ(reading.get(), 1);
  EXPECT_EQ(counting.get(), 2);
  EXPECT_EQ(loungePosts(), 2);
}

// After a change to the live posts, the first view counts again; the views that come while it
// counts (held up by a table lock) get the counts at hand instead of counting too, except the
// member who made a change since that count began: his view waits for a count that includes it.
TEST_F(PublicCachesTest, AfterAChangeOneViewCountsAndOnlyTheWritersViewWaits) {
  const std::string add_post =
      "INSERT INTO nb_posts (user_id, board_id, title, body, status) "
      "SELECT 7, id, 'a', 'b', 1 FROM nb_boards WHERE slug = 'lounge'";
  exec(add_post);
  EXPECT_EQ(loungePosts(), 1);
  exec(add_post);
  noteLivePostsChanged(0);

  std::unique_ptr<mysql::Connection> locker = ownSession();
  ASSERT_TRUE(locker);
  ASSERT_FALSE(locker->exec("LOCK TABLES nb_posts WRITE, nb_boards READ"));
  std::future<int64_t> counting = std::async(std::launch::async, [this] { return loungePosts(); });
  EXPECT_EQ(counting.wait_for(300ms), std::future_status::timeout);
  std::vector<std::future<int64_t>> views;
  for (int i = 0; i < 16; ++i) {
    views.push_back(std::async(std::launch::async, [this] { return loungePosts(); }));
  }
  bool all_answered = true;
  for (auto& view : views) all_answered = all_answered && view.wait_for(5s) == std::future_status::ready;

  // Member 7 publishes while the count runs.
  ASSERT_FALSE(locker->exec(add_post));
  noteLivePostsChanged(7);
  std::future<int64_t> writer = std::async(std::launch::async, [this] { return loungePosts(7); });
  const bool writer_waited = writer.wait_for(300ms) == std::future_status::timeout;
  std::future<int64_t> guest = std::async(std::launch::async, [this] { return loungePosts(); });
  const bool guest_answered = guest.wait_for(5s) == std::future_status::ready;
  ASSERT_FALSE(locker->exec("UNLOCK TABLES"));

  EXPECT_TRUE(all_answered);
  for (auto& view : views) EXPECT_EQ(view.get(), 1);
  EXPECT_TRUE(writer_waited);
  EXPECT_TRUE(guest_answered);
  EXPECT_EQ(guest.get(), 1);
  EXPECT_EQ(writer.get(), 3);
  counting.get();
  EXPECT_EQ(loungePosts(), 3);
}

// A change to the live posts noted in this process is counted on the next read, also one noted
// while a count runs (the count may have read the table before the change was committed).
TEST_F(PublicCachesTest, BoardCountsAreCountedAgainAfterANotedChange) {
  const std::string add_post =
      "INSERT INTO nb_posts (user_id, board_id, title, body, status) "
      "SELECT 1, id, 'a', 'b', 1 FROM nb_boards WHERE slug = 'lounge'";
  exec(add_post);
  EXPECT_EQ(loungePosts(), 1);
  exec(add_post);
  EXPECT_EQ(loungePosts(), 1);  // not noted: kept for the lifetime
  noteLivePostsChanged(0);
  EXPECT_EQ(loungePosts(), 2);

  noteLivePostsChanged(0);
  {
    StatementObserverScope change([](const std::string&, const Args&) { noteLivePostsChanged(0); });
    EXPECT_EQ(loungePosts(), 2);  // counted while a change was noted
  }
  exec(add_post);
  EXPECT_EQ(loungePosts(), 3);
  int reads = 0;
  StatementObserverScope count([&](const std::string& sql, const Args&) {
    if (sql.find("COUNT(*)") != std::string::npos) ++reads;
  });
  loungePosts();
  loungePosts();
  EXPECT_EQ(reads, 0);  // kept since the last count
}

TEST_F(PublicCachesTest, AFailedBoardCountIsTriedAgainByTheNextRequest) {
  EXPECT_EQ(loungePosts(), 0);
  advance(45s);
  exec("RENAME TABLE nb_posts TO nb_posts_away");
  EXPECT_EQ(loungePosts(), 0);  // failed: nothing counted
  exec("RENAME TABLE nb_posts_away TO nb_posts");
  exec(
      "INSERT INTO nb_posts (user_id, board_id, title, body, status) "
      "SELECT 1, id, 'a', 'b', 1 FROM nb_boards WHERE slug = 'lounge'");
  EXPECT_EQ(loungePosts(), 1);
}

// The console's drop while the older posts are being counted waits for no statement (it comes
// from another thread just before the count runs), and that count is not kept: a post taken off
// afterwards without a noted change is seen by the next view.
TEST_F(PublicCachesTest, ADropWhileBoardsAreCountedWaitsForNoCountAndKeepsNoneOfIt) {
  // Post 1 lies below the newest 256 ids, so the older part counts it.
  for (int id : {1, 1000}) {
    exec("INSERT INTO nb_posts (id, user_id, board_id, title, body, status) SELECT " +
         std::to_string(id) + ", 1, id, 'a', 'b', 1 FROM nb_boards WHERE slug = 'lounge'");
  }
  EXPECT_EQ(loungePosts(), 2);
  noteLivePostsChanged(0);
  bool dropped = false;
  {
    StatementObserverScope drop([&](const std::string& sql, const Args&) {
      if (dropped || sql.find("COUNT(*)") == std::string::npos) return;
      dropped = true;
      std::async(std::launch::async, InvalidateBoardPostCountCache).get();
    });
    EXPECT_EQ(loungePosts(), 2);
  }
  EXPECT_TRUE(dropped);
  exec("UPDATE nb_posts SET status = 0 WHERE id = 1");
  EXPECT_EQ(loungePosts(), 1);
}

TEST_F(PublicCachesTest, BoardModeratorsAreKeptPerBoardUntilDroppedOrOld) {
  exec("INSERT INTO nb_board_mods (board_id, user_id) VALUES (1, 7), (1, 8), (2, 9)");
  EXPECT_EQ(cachedBoardModeratorIDs(1), (ModeratorIDs{7, 8}));
  EXPECT_EQ(cachedBoardModeratorIDs(2), (ModeratorIDs{9}));
  EXPECT_TRUE(cachedBoardModeratorIDs(3).empty());

  exec("DELETE FROM nb_board_mods WHERE user_id = 8");
  advance(44s);
  EXPECT_EQ(cachedBoardModeratorIDs(1), (ModeratorIDs{7, 8}));
  advance(1s);
  EXPECT_EQ(cachedBoardModeratorIDs(1), (ModeratorIDs{7}));

  exec("INSERT INTO nb_board_mods (board_id, user_id) VALUES (2, 10)");
  InvalidateBoardModeratorCache();
  EXPECT_EQ(cachedBoardModeratorIDs(2), (ModeratorIDs{9, 10}));

  // A read that overlaps a drop (a console change made meanwhile) is not kept.
  exec("INSERT INTO nb_board_mods (board_id, user_id) VALUES (3, 11)");
  {
    StatementObserverScope change(
        [](const std::string&, const Args&) { InvalidateBoardModeratorCache(); });
    EXPECT_EQ(cachedBoardModeratorIDs(3), (ModeratorIDs{11}));
  }
  int reads = 0;
  StatementObserverScope count([&](const std::string&, const Args&) { ++reads; });
  cachedBoardModeratorIDs(3);
  cachedBoardModeratorIDs(3);
  EXPECT_EQ(reads, 1);
}

TEST_F(PublicCachesTest, BoardHotPostsAreKeptPerBoardAndCount) {
  exec("INSERT INTO nb_posts (id, user_id, board_id, title, body, status, hot_score) VALUES "
       "(1, 1, 1, 'warm', 'b', 1, 5), (2, 1, 1, 'hot', 'b', 1, 9), (3, 1, 1, 'tie', 'b', 1, 5), "
       "(4, 1, 1, 'hidden', 'b', 0, 99), (5, 1, 2, 'elsewhere', 'b', 1, 50)");
  auto ids = [](const Rows& rows) {
    std::string out;
    for (const Row& row : rows) out += (out.empty() ? "" : ",") + std::to_string(AsInt64(row["id"]));
    return out;
  };
  EXPECT_EQ(ids(cachedBoardHotPosts(1, 3, 0)), "2,3,1");
  EXPECT_EQ(cachedBoardHotPosts(1, 3, 0)[0].size(), 6u);  // id, title, slug, score, comment_count, user_id
  EXPECT_EQ(ids(cachedBoardHotPosts(2, 3, 0)), "5");

  exec("UPDATE nb_posts SET hot_score = 1 WHERE id = 2");
  advance(44s);
  EXPECT_EQ(ids(cachedBoardHotPosts(1, 3, 0)), "2,3,1");
  EXPECT_EQ(ids(cachedBoardHotPosts(1, 2, 0)), "3,1");  // another count reads again
  advance(1s);
  EXPECT_EQ(ids(cachedBoardHotPosts(1, 3, 0)), "3,1,2");
  exec("UPDATE nb_posts SET status = 0 WHERE id = 3");
  InvalidateBoardHotPostCache();
  EXPECT_EQ(ids(cachedBoardHotPosts(1, 3, 0)), "1,2");

  // A change to the live posts noted in this process is seen at once, even when it was
  // committed while the read ran.
  exec("UPDATE nb_posts SET status = 1 WHERE id = 3");
  noteLivePostsChanged(0);
  EXPECT_EQ(ids(cachedBoardHotPosts(1, 3, 0)), "3,1,2");
  {
    StatementObserverScope change([](const std::string&, const Args&) { noteLivePostsChanged(0); });
    EXPECT_EQ(ids(cachedBoardHotPosts(2, 3, 0)), "5");
  }
  exec("UPDATE nb_posts SET status = 0 WHERE id = 5");
  EXPECT_EQ(ids(cachedBoardHotPosts(2, 3, 0)), "");
}

// Featured and pinned lists are kept until a change to them is noted, the lifetime ends, another
// limit is asked or the read fails; a read that overlaps a change is not used afterwards.
TEST_F(PublicCachesTest, PinnedListsAreKeptUntilAChangeIsNoted) {
  int reads = 0;
  bool fail = false;
  int64_t stored_value = 1;
  auto read = [&](Database&, int64_t limit) -> Result<Rows> {
    ++reads;
    if (fail) return Error("read failed");
    return Rows{Row{{"value", stored_value}, {"limit", limit}}};
  };
  auto value = [&](PinnedList list, int64_t limit = 5) {
    Rows rows = cachedPinnedList(list, limit, 0, read);
    return rows.empty() ? int64_t{-1} : AsInt64(rows[0]["value"]);
  };
  EXPECT_EQ(value(PinnedList::kFeatured), 1);
  stored_value = 2;
  advance(44s);
  EXPECT_EQ(value(PinnedList::kFeatured), 1);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(value(PinnedList::kGlobalSticky), 2);  // each list is its own
  EXPECT_EQ(value(PinnedList::kFeatured, 6), 2);   // another limit reads again
  EXPECT_EQ(reads, 3);

  stored_value = 3;
  notePinnedListsChanged(0);
  EXPECT_EQ(value(PinnedList::kFeatured, 6), 3);
  EXPECT_EQ(value(PinnedList::kGlobalSticky), 3);
  advance(45s);
  stored_value = 4;
  EXPECT_EQ(value(PinnedList::kFeatured, 6), 4);

  // A change noted while a read runs: what that read found is not used afterwards.
  auto overlapping = [&](Database&, int64_t) -> Result<Rows> {
    notePinnedListsChanged(0);
    return Rows{Row{{"value", int64_t{5}}}};
  };
  notePinnedListsChanged(0);
  EXPECT_EQ(AsInt64(cachedPinnedList(PinnedList::kFeatured, 6, 0, overlapping)[0]["value"]), 5);
  stored_value = 6;
  EXPECT_EQ(value(PinnedList::kFeatured, 6), 6);

  fail = true;
  notePinnedListsChanged(0);
  EXPECT_EQ(value(PinnedList::kFeatured, 6), -1);
  fail = false;
  EXPECT_EQ(value(PinnedList::kFeatured, 6), 6);

  // A change noted inside a transaction: a view before the commit reads the list as it was,
  // and the first view after the commit reads it again.
  Error failed = DB()->WithTx([&](Tx&) -> Error {
    notePinnedListsChanged(7);
    EXPECT_EQ(value(PinnedList::kFeatured, 6), 6);
    stored_value = 7;  // what the commit makes visible
    return Error();
  });
  ASSERT_FALSE(failed) << failed.message();
  EXPECT_EQ(value(PinnedList::kFeatured, 6), 7);
}

// A category's recent posts are counted once per lifetime, and again for other boards.
TEST_F(PublicCachesTest, CategoryRecentCountsAreKeptPerCategoryAndBoards) {
  exec("INSERT INTO nb_posts (user_id, board_id, title, body, status, created_at) VALUES "
       "(1, 1, 'a', 'b', 1, 100), (1, 1, 'old', 'b', 1, 10), (1, 2, 'c', 'b', 1, 100), "
       "(1, 2, 'hidden', 'b', 0, 100)");
  EXPECT_EQ(cachedCategoryRecentPostCount(7, {1, 2}, 50, 0), 2);
  exec("INSERT INTO nb_posts (user_id, board_id, title, body, status, created_at) VALUES "
       "(1, 1, 'new', 'b', 1, 200)");
  advance(44s);
  EXPECT_EQ(cachedCategoryRecentPostCount(7, {1, 2}, 50, 0), 2);
  EXPECT_EQ(cachedCategoryRecentPostCount(8, {1, 2}, 50, 0), 3);  // each category is its own
  advance(1s);
  EXPECT_EQ(cachedCategoryRecentPostCount(7, {1, 2}, 50, 0), 3);
  EXPECT_EQ(cachedCategoryRecentPostCount(7, {2}, 50, 0), 1);  // other boards count again
  EXPECT_EQ(cachedCategoryRecentPostCount(7, {}, 50, 0), 0);

  exec("UPDATE nb_posts SET status = 0 WHERE board_id = 2");
  EXPECT_EQ(cachedCategoryRecentPostCount(7, {2}, 50, 0), 1);
  noteLivePostsChanged(0);  // a change to the live posts noted in this process: counted again
  EXPECT_EQ(cachedCategoryRecentPostCount(7, {2}, 50, 0), 0);
}

TEST_F(PublicCachesTest, WithoutADatabaseNothingIsCached) {
  SetDBForTesting(nullptr);
  EXPECT_TRUE(cachedNavRows().empty());
  EXPECT_TRUE(cachedFeedAside(0, 0).categories.empty());
  EXPECT_FALSE(cachedStickyAnnounce().has_value());
  EXPECT_TRUE(cachedBoardModeratorIDs(1).empty());
  ASSERT_FALSE(db_.Init("nb_"));
  EXPECT_EQ(cachedNavRows().size(), 5u);
  EXPECT_EQ(slugs(cachedFeedAside(0, 0).categories), "general");
}

}  // namespace
}  // namespace nb
