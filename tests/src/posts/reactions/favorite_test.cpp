// Favorites: adding is idempotent, removing never takes the count below 0, only live posts.
#include <gtest/gtest.h>

#include "tests/src/posts/reactions/reactions_fixture.h"

namespace nb::reactions_test {
namespace {

// Sends favorite requests to apiFavorite and compares the JSON answer with the nb_favorites rows
// and the favorite_count column of the post. SetUp makes bob the author and leaves alice signed
// in, so requests are hers unless a test passes another session. The row and the counter are
// stored apart, which is why tests check both after an add, a removal or a refusal. The read
// helpers userFavorited and postFavoriteCount are checked against the same data.
class FavoriteTest : public ReactionsTest {
 protected:
  void SetUp() override {
    ReactionsTest::SetUp();
    bob_ = addUser("bob");
    post_ = addPost(bob_);
  }
  int64_t storedCount() {
    return count("SELECT favorite_count FROM nb_posts WHERE id = " + std::to_string(post_));
  }
  int64_t bob_ = 0;
  int64_t post_ = 0;
};

TEST_F(FavoriteTest, AddTwiceCountsOnceThenRemoveTwice) {
  for (int i = 0; i < 2; ++i) {
    Reply reply = favorite(post_);
    ASSERT_TRUE(reply.ok()) << reply.body;
    EXPECT_EQ(reply.data(), Value({{"favorite_count", 1}, {"favorited", true}}));
    EXPECT_EQ(reply.message(), en("api.t223"));
  }
  // A single row shows that the second add did not insert again; the answer alone could hide a
  // duplicate.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_favorites"), 1);
  EXPECT_EQ(count("SELECT created_at FROM nb_favorites"), clock_);
  EXPECT_TRUE(userFavorited(*app_, alice_, post_));
  EXPECT_EQ(postFavoriteCount(*app_, post_), 1);

  // The second pass has no row left to delete, so it must still answer 0 and not -1.
  for (int i = 0; i < 2; ++i) {
    Reply reply = favorite(post_, "off");
    ASSERT_TRUE(reply.ok()) << reply.body;
    EXPECT_EQ(reply.data(), Value({{"favorite_count", 0}, {"favorited", false}}));
    EXPECT_EQ(reply.message(), en("api.t222"));
  }
  EXPECT_FALSE(userFavorited(*app_, alice_, post_));
  EXPECT_EQ(storedCount(), 0);
}

TEST_F(FavoriteTest, CountsOfSeveralMembersAndRemovalAtZero) {
  SessionPtr bob_session = issue(bob_, "bob");
  ASSERT_TRUE(favorite(post_).ok());
  Reply bobs = call(apiFavorite, "/api/v1/favorite", {{"post_id", {std::to_string(post_)}}},
                    bob_session.get());
  EXPECT_EQ(bobs.data()["favorite_count"], 2);

  // Two rows exist while the counter says 0, so alice's removal deletes a real row and a plain
  // decrement would give -1.
  exec("UPDATE nb_posts SET favorite_count = 0");  // a count that drifted to 0
  Reply off = favorite(post_, "off");
  EXPECT_EQ(off.data()["favorite_count"], 0);
  EXPECT_EQ(storedCount(), 0);
  EXPECT_TRUE(userFavorited(*app_, bob_, post_));
}

TEST_F(FavoriteTest, OnlyLivePostsAndValidIds) {
  const struct {
    std::string post_id;
    int code;
    const char* key;
  } cases[] = {
      {"0", 400, "api.t199"},
      {"-4", 400, "api.t199"},
      {"abc", 400, "api.t199"},
      {"", 400, "api.t199"},
      {std::to_string(addPost(bob_, 0)), 404, "api.s408"},  // in the trash
      {std::to_string(addPost(bob_, 2)), 404, "api.s408"},  // scheduled
      {"9999", 404, "api.s408"},
  };
  for (const auto& c : cases) {
    // Removal is held to the same id checks as adding, with the same code and message.
    for (const char* op : {"", "off"}) {
      Reply reply = call(apiFavorite, "/api/v1/favorite", {{"post_id", {c.post_id}}, {"op", {op}}});
      EXPECT_EQ(reply.code(), c.code) << c.post_id << " " << op;
      EXPECT_EQ(reply.message(), en(c.key)) << c.post_id << " " << op;
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_favorites"), 0);
}

TEST_F(FavoriteTest, ReadsForOtherPages) {
  EXPECT_FALSE(userFavorited(*app_, 0, post_));
  EXPECT_FALSE(userFavorited(*app_, alice_, 0));
  EXPECT_FALSE(userFavorited(*app_, -1, -1));
  EXPECT_EQ(postFavoriteCount(*app_, 9999), 0);
  // No favorite row exists here, so reading 7 proves that postFavoriteCount takes the stored
  // column and does not count rows.
  exec("UPDATE nb_posts SET favorite_count = 7");
  EXPECT_EQ(postFavoriteCount(*app_, post_), 7);
}

TEST_F(FavoriteTest, FailedInsertIsAnswered500AndCountsNothing) {
  // The replacement table lacks created_at, so the insert fails while the post can still be found.
  // The counter must then stay at 0.
  exec("RENAME TABLE nb_favorites TO nb_favorites_away");
  exec("CREATE TABLE nb_favorites (user_id int NOT NULL, post_id int NOT NULL)");  // no created_at
  Reply reply = favorite(post_);
  EXPECT_EQ(reply.code(), 500);
  EXPECT_EQ(reply.message(), en("api.s737"));
  EXPECT_EQ(storedCount(), 0);
}

}  // namespace
}  // namespace nb::reactions_test
