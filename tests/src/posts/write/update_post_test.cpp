// A member edits one of their own live posts.
#include <gtest/gtest.h>

#include "tests/src/posts/write/write_fixture.h"

namespace nb::write_test {
namespace {

// Sends edits to apiUpdatePost as alice and checks the reply and the stored row. Each test first
// puts posts into the table with addPost, then calls update, which fills in a valid title and body
// unless the test gives its own. The checks run from a plain edit through posts that may not be
// edited, faulty content and boosts to repeated edits.
class UpdatePostTest : public WriteTest {
 protected:
  void SetUp() override {
    WriteTest::SetUp();
    session_ = issue(alice_, "alice");
  }
  Reply update(int64_t id, http::Values values = {}) {
    values["id"] = {std::to_string(id)};
    // Fills just absent fields, so a short or empty title given by a test is sent as it is.
    if (!values.count("title")) values["title"] = {"Edited title"};
    if (!values.count("body")) values["body"] = {"An edited body of text"};
    return call(apiUpdatePost, session_, std::move(values));
  }
  SessionPtr session_;
};

TEST_F(UpdatePostTest, EditRewritesThePostAndKeepsItsBoard) {
  const int64_t id = addPost(alice_);
  // The link is not stored, as with a text post on creation, while the tag given is attached to
  // the post.
  Reply reply = update(id, {{"link_url", {"https://example.com"}}, {"tags", {"news"}}});
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), en("api.t213"));
  EXPECT_EQ(reply.data()["id"], id);
  EXPECT_EQ(reply.data()["url"], TopicPath(id, "edited-title"));
  Row post = row("SELECT * FROM nb_posts WHERE id = " + std::to_string(id));
  EXPECT_EQ(AsString(post["title"]), "Edited title");
  EXPECT_EQ(AsString(post["body"]), "An edited body of text");
  EXPECT_EQ(AsString(post["link_url"]), "");
  EXPECT_EQ(AsInt64(post["board_id"]), board_);
  EXPECT_EQ(AsInt64(post["edited_at"]), clock_);
  EXPECT_EQ(AsInt64(post["updated_at"]), clock_);
  EXPECT_EQ(AsInt64(post["status"]), 1);
  EXPECT_EQ(AsString(one("SELECT t.name FROM nb_post_tags pt JOIN nb_tags t ON t.id = pt.tag_id")),
            "news");
}

TEST_F(UpdatePostTest, OnlyTheMembersOwnLivePostCanBeEdited) {
  const int64_t bobs = addPost(bob_);
  const int64_t scheduled = addPost(alice_, 2);
  const int64_t hidden = addPost(alice_, 0);
  // Posts of others, scheduled, hidden and missing ones get the same 404, so the reply does not
  // tell which it was. The literal is typed because the list needs a single element type.
  for (int64_t id : {bobs, scheduled, hidden, int64_t{9999}}) {
    Reply reply = update(id);
    EXPECT_EQ(reply.code(), 404) << id;
    EXPECT_EQ(reply.message(), en("api.t115"));
  }
  Reply no_id = update(0);
  EXPECT_EQ(no_id.code(), 400);
  EXPECT_EQ(no_id.message(), en("api.t114"));
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_posts WHERE edited_at > 0")), 0);
}

TEST_F(UpdatePostTest, SwitchedOffBoardIsReportedBeforeTheTitle) {
  const int64_t id = addPost(alice_);
  exec("UPDATE nb_boards SET status = 0");
  // The title is too short as well, but the post's own board is checked first, though the test
  // passes no board.
  Reply reply = update(id, {{"title", {"ab"}}});
  EXPECT_EQ(reply.message(), en("api.s297"));
  EXPECT_EQ(reply.field(), "board");
}

TEST_F(UpdatePostTest, ContentChecksMatchCreation) {
  const int64_t id = addPost(alice_);
  const struct {
    std::string title, body, message, field;
  } cases[] = {
      {"abc", "An edited body of text", en("api.t110"), "title"},
      {"Edited title", "seven c", en("api.t113"), "body"},
  };
  for (const auto& c : cases) {
    Reply reply = update(id, {{"title", {c.title}}, {"body", {c.body}}});
    EXPECT_EQ(reply.message(), c.message);
    EXPECT_EQ(reply.field(), c.field);
  }
  // Six tags, one over the limit that creation has too.
  Reply tags = update(id, {{"tags", {"1,2,3,4,5,6"}}});
  EXPECT_EQ(tags.field(), "tags");
}

TEST_F(UpdatePostTest, RunningBoostStaysAndEndedBoostIsCleared) {
  const int64_t running = addPost(alice_, 1, ", admin_boost, boost_until, boost_note",
                                  ", 3, " + std::to_string(clock_ + 86400) + ", 'promo'");
  const int64_t ended = addPost(alice_, 1, ", admin_boost, boost_until, boost_note",
                                ", 3, " + std::to_string(clock_ - 86400) + ", 'old'");
  ASSERT_TRUE(update(running).ok());
  ASSERT_TRUE(update(ended).ok());
  Row kept = row("SELECT * FROM nb_posts WHERE id = " + std::to_string(running));
  Row cleared = row("SELECT * FROM nb_posts WHERE id = " + std::to_string(ended));
  EXPECT_DOUBLE_EQ(AsFloat(kept["admin_boost"]), 3);
  EXPECT_EQ(AsString(kept["boost_note"]), "promo");
  // Both posts now hold the same text and differ in the boost, so the running boost of 3 is the
  // whole gap.
  EXPECT_NEAR(AsFloat(kept["hot_score"]) - AsFloat(cleared["hot_score"]), 3, 1e-9);
  EXPECT_DOUBLE_EQ(AsFloat(cleared["admin_boost"]), 0);
  EXPECT_EQ(AsInt64(cleared["boost_until"]), 0);
  EXPECT_EQ(AsString(cleared["boost_note"]), "");
}

TEST_F(UpdatePostTest, EditsAreNeverRateLimited) {
  const int64_t id = addPost(alice_);
  // Twelve edits go past the 8 attempts an hour allowed for creating posts.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(update(id).ok()) << i;
}

}  // namespace
}  // namespace nb::write_test
