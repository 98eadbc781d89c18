// The kept per-board post counts through trashes and restores: moved by each post's board as it
// goes, never counted again for it, and always what a fresh count of the live posts gives.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "core/db/transaction.h"
#include "posts/counts/live_posts.h"
#include "posts/deletion/deletion.h"
#include "site/caches/public_caches.h"
#include "tests/support/forum_fixture.h"

namespace nb {
namespace {

using Counts = std::map<int64_t, int64_t>;

// More posts than the newest span the counts read afresh on every view, so that the kept part
// holds most of them.
constexpr int kPostsPerBoard = 300;

class BoardCountsTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    InvalidateBoardPostCountCache();
    author_ = insertMember("author", {{"gid", 2}, {"status", 1}});
    for (const char* slug : {"harbour", "orchard", "quarry"}) boards_[slug] = insertBoard(slug);
    for (const auto& [slug, board] : boards_) {
      exec("INSERT INTO nb_posts (user_id, board_id, title, body, status, created_at) "
           "SELECT " + std::to_string(author_) + ", " + std::to_string(board) +
           ", 'old', '', 1, 100 FROM seq_1_to_" + std::to_string(kPostsPerBoard));
    }
  }

  // The oldest live post of a board: its id lies in the kept part.
  int64_t oldPost(const std::string& slug, int nth = 0) {
    return count("SELECT id FROM nb_posts WHERE board_id = " + std::to_string(boards_[slug]) +
                 " ORDER BY id LIMIT 1 OFFSET " + std::to_string(nth));
  }

  Counts fresh() {
    Counts counts;
    auto rows = DB()->GetAllPrepared(
        "SELECT board_id, COUNT(*) AS n FROM nb_posts WHERE status = 1 GROUP BY board_id");
    EXPECT_TRUE(rows.ok());
    if (rows) {
      for (const Row& row : *rows) counts[AsInt64(row["board_id"])] = AsInt64(row["n"]);
    }
    return counts;
  }

  // The counts a view is given, and how many times they counted the older posts again.
  Counts kept(int* recounts = nullptr) {
    StatementObserverScope watch([recounts](const std::string& sql, const Args&) {
      if (recounts && sql.find("SELECT COUNT(*) FROM nb_posts p") != std::string::npos) {
        ++*recounts;
      }
    });
    const BoardPostCounts counts = cachedBoardPostCounts(author_);
    return Counts(counts.begin(), counts.end());
  }

  bool trash(int64_t post, TrashedBy by = TrashedBy::kModerator) {
    Result<bool> trashed = trashPost(*app_, post, by, by == TrashedBy::kAuthor ? author_ : 0);
    EXPECT_TRUE(trashed.ok());
    return trashed && *trashed;
  }
  bool restore(int64_t post) {
    Result<bool> restored = restoreTrashedPost(post);
    EXPECT_TRUE(restored.ok());
    return restored && *restored;
  }

  int64_t author_ = 0;
  std::map<std::string, int64_t> boards_;
};

TEST_F(BoardCountsTest, TrashesAndRestoresMoveTheKeptCountsWithoutCountingAgain) {
  int recounts = 0;
  ASSERT_EQ(kept(&recounts), fresh());
  ASSERT_EQ(recounts, 1);

  EXPECT_TRUE(trash(oldPost("harbour")));
  EXPECT_TRUE(trash(oldPost("orchard", 1), TrashedBy::kAuthor));
  EXPECT_TRUE(trash(oldPost("quarry", 2), TrashedBy::kConsole));
  EXPECT_EQ(kept(&recounts), fresh());
  EXPECT_TRUE(restore(oldPost("harbour")));
  Result<int64_t> own = restoreOwnPosts(*app_, author_, {oldPost("orchard", 1)});
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own, 1);
  EXPECT_EQ(kept(&recounts), fresh());
  EXPECT_EQ(recounts, 1) << "a trash or a restore had every board counted again";

  // Any other change of the live posts still has them counted again.
  exec("UPDATE nb_posts SET title = 'renamed', board_id = " + std::to_string(boards_["quarry"]) +
       " WHERE id = " + std::to_string(oldPost("harbour", 5)));
  noteLivePostsChanged(author_);
  EXPECT_EQ(kept(&recounts), fresh());
  EXPECT_EQ(recounts, 2);
}

// Trashes and restores of different posts that overlap (several in one transaction, or one
// whose transaction stays open while others come and go) move the kept counts as well. Writes of
// one post that overlap have them counted again; the counts stay true either way.
TEST_F(BoardCountsTest, OverlappingTrashesAndRestoresMoveTheKeptCountsToo) {
  int recounts = 0;
  ASSERT_EQ(kept(&recounts), fresh());
  ASSERT_EQ(recounts, 1);

  Result<bool> together = inTransaction(DB(), [&]() -> Result<bool> {
    EXPECT_TRUE(trash(oldPost("harbour", 1), TrashedBy::kConsole));
    EXPECT_TRUE(trash(oldPost("orchard", 1), TrashedBy::kConsole));
    return true;
  });
  ASSERT_TRUE(together.ok());
  EXPECT_EQ(kept(&recounts), fresh());

  // Another author's post: a trash holds its author's row until it commits.
  const int64_t other_author = insertMember("other", {{"gid", 2}, {"status", 1}});
  const int64_t slow_post = oldPost("quarry", 1);
  exec("UPDATE nb_posts SET user_id = " + std::to_string(other_author) +
       " WHERE id = " + std::to_string(slow_post));
  std::promise<void> opened, go_on;
  std::thread slow([&] {
    Result<bool> done = inTransaction(DB(), [&]() -> Result<bool> {
      EXPECT_TRUE(trash(slow_post, TrashedBy::kConsole));
      opened.set_value();
      go_on.get_future().wait();
      return true;
    });
    EXPECT_TRUE(done.ok());
  });
  opened.get_future().wait();
  EXPECT_TRUE(trash(oldPost("harbour", 2)));
  EXPECT_TRUE(restore(oldPost("harbour", 1)));
  EXPECT_EQ(kept(&recounts), fresh());  // the open trash is not committed yet
  go_on.set_value();
  slow.join();
  EXPECT_EQ(kept(&recounts), fresh());
  EXPECT_EQ(recounts, 1) << "overlapping trashes and restores had every board counted again";

  // A restore of a post whose trash has not committed yet waits for it: its move cannot be told
  // from the trash's, and the counts are counted again.
  const int64_t contested = oldPost("orchard", 2);
  std::promise<void> held, release;
  std::thread trasher([&] {
    Result<bool> done = inTransaction(DB(), [&]() -> Result<bool> {
      EXPECT_TRUE(trash(contested));
      held.set_value();
      release.get_future().wait();
      return true;
    });
    EXPECT_TRUE(done.ok());
  });
  held.get_future().wait();
  std::thread restorer([&] { EXPECT_TRUE(restore(contested)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  release.set_value();
  trasher.join();
  restorer.join();
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + std::to_string(contested)), 1);
  EXPECT_EQ(kept(&recounts), fresh());
}

TEST_F(BoardCountsTest, KeptCountsStayTrueThroughMovesRepliesRepeatsAndRollBacks) {
  ASSERT_EQ(kept(), fresh());
  // A thread with replies goes and comes back.
  const int64_t thread = oldPost("harbour", 3);
  for (int i = 0; i < 3; ++i) {
    insertComment({{"post_id", thread}, {"user_id", author_}, {"body", "reply"}, {"status", 1}});
  }
  exec("UPDATE nb_posts SET comment_count = 3 WHERE id = " + std::to_string(thread));
  EXPECT_TRUE(trash(thread));
  EXPECT_EQ(kept(), fresh());

  // Trashed twice: the second changes nothing; restored twice, likewise.
  EXPECT_FALSE(trash(thread, TrashedBy::kConsole));
  EXPECT_EQ(kept(), fresh());
  EXPECT_TRUE(restore(thread));
  EXPECT_FALSE(restore(thread));
  EXPECT_EQ(kept(), fresh());

  // A post moved to another board (as the moderators' move does), then trashed and restored.
  const int64_t moved = oldPost("orchard", 4);
  exec("UPDATE nb_posts SET board_id = " + std::to_string(boards_["quarry"]) +
       " WHERE id = " + std::to_string(moved));
  noteLivePostsChanged(author_);
  EXPECT_EQ(kept(), fresh());
  EXPECT_TRUE(trash(moved));
  EXPECT_EQ(kept(), fresh());
  EXPECT_TRUE(restore(moved));
  EXPECT_EQ(kept(), fresh());

  // A scheduled post removed on a report was never live: no board moves.
  const int64_t scheduled = insertPost({{"user_id", author_},
                                        {"board_id", boards_["quarry"]},
                                        {"title", "later"},
                                        {"body", ""},
                                        {"status", 2},
                                        {"publish_at", clock_ + 3600}});
  EXPECT_TRUE(trash(scheduled, TrashedBy::kReport));
  EXPECT_EQ(kept(), fresh());

  // A trash inside a transaction that is rolled back leaves the counts as they were; one whose
  // transaction commits after more steps moves them.
  const int64_t undone = oldPost("quarry", 6);
  Result<bool> rolled_back = inTransaction(DB(), [&]() -> Result<bool> {
    EXPECT_TRUE(trash(undone, TrashedBy::kConsole));
    return Error("a later step failed");
  });
  EXPECT_FALSE(rolled_back.ok());
  EXPECT_EQ(count("SELECT status FROM nb_posts WHERE id = " + std::to_string(undone)), 1);
  EXPECT_EQ(kept(), fresh());
  Result<bool> committed = inTransaction(DB(), [&]() -> Result<bool> {
    EXPECT_TRUE(trash(undone, TrashedBy::kConsole));
    EXPECT_TRUE(trash(oldPost("harbour", 7), TrashedBy::kConsole));
    return true;
  });
  EXPECT_TRUE(committed.ok());
  EXPECT_EQ(kept(), fresh());

  // A post's last board entry going leaves the board out, as a fresh count does.
  const int64_t lone_board = insertBoard("lonely");
  const int64_t lone = insertPost({{"user_id", author_},
                                   {"board_id", lone_board},
                                   {"title", "alone"},
                                   {"body", ""},
                                   {"status", 1}});
  noteLivePostsAdded(author_);
  EXPECT_EQ(kept(), fresh());
  EXPECT_TRUE(trash(lone));
  EXPECT_EQ(kept(), fresh());
  EXPECT_TRUE(restore(lone));
  EXPECT_EQ(kept(), fresh());
}

}  // namespace
}  // namespace nb
