/*
 * Runs attachThreadAside against rows in a test database and checks what it puts beside a thread:
 * the board card, the hot posts and the author. Each aside() call passes a post row, loaded
 * through loadThreadPost, and an empty data object that is filled in place. The session cookie
 * decides whose subscriptions and blocks apply; without one the viewer is a guest. The last test
 * covers how the stored hot-post limit is read.
 */
#include "site/thread/thread_aside.h"

#include <gtest/gtest.h>

#include <string>

#include "site/thread/thread_post.h"
#include "tests/src/site/thread/thread_fixture.h"

namespace nb::thread_test {
namespace {

class ThreadAsideTest : public ThreadTest {
 protected:
  Value aside(const Row& post, const std::string& cookie = "") {
    http::Request req = request("/topic/x", cookie);
    Value data = Value::object();
    attachThreadAside(*app_, req, data, post);
    return data;
  }
  Row postRow(int64_t id) {
    std::optional<ThreadPost> thread = loadThreadPost(id);
    EXPECT_TRUE(thread.has_value());
    // A post that fails to load is already recorded as a failure, so an empty object is enough to
    // go on without reading an empty optional.
    return thread ? thread->post : Row::object();
  }
};

TEST_F(ThreadAsideTest, BoardCardSubscriptionHotPostsAndAuthor) {
  const int64_t cat =
      insert("INSERT INTO nb_categories (slug, name, status) VALUES ('c', 'Cat', 1)", {});
  const int64_t board = addBoard("general", 1, cat);
  const int64_t author = addUser("author");
  const int64_t other = addUser("other");
  const int64_t post = addPost(author, board, "p", 1, "b", 1);
  // The hot list should hold hot (9) before warm (5): the viewed post is left out, hidden has
  // status 0 despite its score of 99, and x is on another board.
  const int64_t hot = addPost(other, board, "hot", 1, "b", 9);
  const int64_t warm = addPost(author, board, "warm", 1, "b", 5);
  addPost(other, board, "hidden", 0, "b", 99);
  addPost(other, addBoard("elsewhere"), "x", 1, "b", 50);
  const int64_t reader = addUser("reader");
  insert("INSERT INTO nb_subscriptions (user_id, board_id) VALUES (?, ?)", {reader, board});
  // A display name of spaces counts as none, so the author card must fall back to the username.
  exec("UPDATE nb_users SET display_name='  ' WHERE username='author'");

  Value data = aside(postRow(post), signIn(reader, "reader"));
  const Value& card = data["ThreadBoard"];
  EXPECT_EQ(AsString(card["name"]), "Board general");
  EXPECT_EQ(AsString(card["category_name"]), "Cat");
  EXPECT_EQ(AsString(card["category_slug"]), "c");
  // The live posts of this board are p, hot and warm.
  EXPECT_EQ(AsInt64(card["post_count"]), 3);
  EXPECT_EQ(AsInt64(card["sub_count"]), 1);
  EXPECT_EQ(data["BoardSubscribed"], true);
  ASSERT_EQ(data["ThreadAsideHot"].size(), 2u);
  EXPECT_EQ(AsInt64(data["ThreadAsideHot"][0]["id"]), hot);
  EXPECT_EQ(AsInt64(data["ThreadAsideHot"][1]["id"]), warm);
  EXPECT_EQ(AsString(data["ThreadAuthor"]["display_name"]), "author");
  EXPECT_EQ(AsInt64(data["ThreadAuthor"]["post_count"]), 2);

  // A guest is not subscribed; a switched-off category leaves the names empty.
  exec("UPDATE nb_categories SET status=0");
  Value guest = aside(postRow(post));
  EXPECT_EQ(guest["BoardSubscribed"], false);
  EXPECT_EQ(AsString(guest["ThreadBoard"]["category_name"]), "");
}

TEST_F(ThreadAsideTest, SwitchedOffBoardBannedAuthorAndBlockedPosters) {
  const int64_t board = addBoard("off", 0);
  const int64_t author = addUser("author", 0);
  const int64_t other = addUser("other");
  const int64_t post = addPost(author, board);
  addPost(other, board);
  addPost(other, board);

  Value data = aside(postRow(post));
  EXPECT_TRUE(data["ThreadBoard"].is_null());
  EXPECT_EQ(data["ThreadAsideHot"].size(), 2u);
  EXPECT_TRUE(data["ThreadAuthor"].is_null());

  const int64_t viewer = addUser("viewer");
  insert("INSERT INTO nb_blocks (user_id, blocked_user_id) VALUES (?, ?)", {viewer, other});
  // Both hot posts are by the blocked member, so the list must turn into an empty array, not null.
  Value blocked = aside(postRow(post), signIn(viewer, "viewer"));
  EXPECT_TRUE(blocked["ThreadAsideHot"].is_array());
  EXPECT_TRUE(blocked["ThreadAsideHot"].empty());
}

TEST_F(ThreadAsideTest, HotLimitSetting) {
  // Stored text is trimmed first. A value that is no number or is below 3 gives 6, and one above
  // 12 is cut to 12, so " 13 " gives 12 while "2" gives 6, not 3.
  const struct {
    const char* stored;
    int64_t limit;
  } cases[] = {{"2", 6}, {"abc", 6}, {"", 6}, {" 13 ", 12}, {"3", 3}, {"12", 12}, {"-5", 6}};
  for (const auto& c : cases) {
    setSetting("thread_aside_hot_limit", c.stored);
    EXPECT_EQ(threadAsideHotLimit(*app_), c.limit) << c.stored;
  }
}

}  // namespace
}  // namespace nb::thread_test
