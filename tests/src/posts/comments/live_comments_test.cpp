// The live comment store: a thread's comments are read once, forgotten on each write to them,
// aged out, and never kept from a read that crossed a write.
#include "posts/comments/live_comments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/web/clock.h"
#include "tests/support/test_db.h"

using namespace nb;

namespace {

using Clock = std::chrono::steady_clock;

class LiveCommentStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.Exec(
        "CREATE TABLE nb_comments (id INT AUTO_INCREMENT PRIMARY KEY, post_id INT NOT NULL,"
        " user_id INT NOT NULL DEFAULT 1, body MEDIUMTEXT, status TINYINT NOT NULL DEFAULT 1,"
        " score INT NOT NULL DEFAULT 0, KEY idx_post_status (post_id, status, id))"
        " DEFAULT CHARSET=utf8mb4"));
    ASSERT_FALSE(db_.Init("nb_"));
    setSteadyClockForTesting([this] { return now_; });
  }
  void TearDown() override { setSteadyClockForTesting(nullptr); }

  int64_t addComment(int64_t post_id, const std::string& body) {
    Result<int64_t> id = DB()->InsertPrepared(
        "INSERT INTO nb_comments (post_id, body) VALUES (?, ?)", {post_id, body});
    EXPECT_TRUE(id.ok()) << id.error().message();
    return id.ok() ? *id : 0;
  }

  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)); }

  // The bodies shown for the post, and how many statements reading them took.
  std::pair<std::vector<std::string>, int> bodiesOf(int64_t post_id) {
    int statements = 0;
    StatementObserverScope watch([&](const std::string&, const Args&) { ++statements; });
    Result<SharedRows> rows = liveCommentsOf(post_id);
    EXPECT_TRUE(rows.ok());
    std::vector<std::string> bodies;
    if (rows.ok()) {
      for (const Row& row : **rows) bodies.push_back(AsString(Col(row, "body")));
    }
    return {bodies, statements};
  }

  using Bodies = std::vector<std::string>;

  nb::testing::TestDatabase db_;
  Clock::time_point now_ = Clock::now();
};

TEST_F(LiveCommentStoreTest, CommentsAreReadOnceThenForgottenOnWritesOrWithAge) {
  const int64_t first = addComment(1, "one");
  addComment(1, "two");
  addComment(2, "elsewhere");
  exec("INSERT INTO nb_comments (post_id, body, status) VALUES (1, 'trashed', 0)");

  EXPECT_EQ(bodiesOf(1), std::make_pair(Bodies{"one", "two"}, 1));
  EXPECT_EQ(bodiesOf(2), std::make_pair(Bodies{"elsewhere"}, 1));
  EXPECT_EQ(bodiesOf(1).second, 0);

  // A new comment on the post forgets that post alone.
  addComment(1, "three");
  forgetLiveComments(1);
  EXPECT_EQ(bodiesOf(1), std::make_pair(Bodies{"one", "two", "three"}, 1));
  EXPECT_EQ(bodiesOf(2).second, 0);

  // A change to one comment forgets the thread that holds it.
  exec("UPDATE nb_comments SET status = 0 WHERE id = " + std::to_string(first));
  forgetLiveCommentsAround(first);
  EXPECT_EQ(bodiesOf(1), std::make_pair(Bodies{"two", "three"}, 1));

  // By hand: this process is not told, and the thread shows it once its copy is old enough.
  exec("UPDATE nb_comments SET body = 'edited' WHERE body = 'elsewhere'");
  EXPECT_EQ(bodiesOf(2).first, Bodies{"elsewhere"});
  now_ += kLiveCommentsLifetime;
  EXPECT_EQ(bodiesOf(2), std::make_pair(Bodies{"edited"}, 1));
}

TEST_F(LiveCommentStoreTest, AReadThatCrossesAWriteIsNotKept) {
  addComment(1, "one");
  {
    // Someone comments (and the write forgets the thread) while the read is under way.
    StatementObserverScope write([&](const std::string&, const Args&) { forgetLiveComments(1); });
    ASSERT_TRUE(liveCommentsOf(1).ok());
  }
  EXPECT_EQ(bodiesOf(1).second, 1);
  EXPECT_EQ(bodiesOf(1).second, 0);

  // A write to a comment of a thread no one has read yet still counts as a write.
  addComment(2, "two");
  {
    StatementObserverScope write([&](const std::string&, const Args&) {
      forgetLiveCommentsAround(12345);
    });
    ASSERT_TRUE(liveCommentsOf(2).ok());
  }
  EXPECT_EQ(bodiesOf(2).second, 1);
}

TEST_F(LiveCommentStoreTest, ANewDatabaseStartsAfresh) {
  addComment(1, "one");
  EXPECT_EQ(bodiesOf(1).first, Bodies{"one"});
  exec("UPDATE nb_comments SET body = 'other database'");
  ASSERT_FALSE(db_.Init("nb_"));
  EXPECT_EQ(bodiesOf(1), std::make_pair(Bodies{"other database"}, 1));
}

}  // namespace
