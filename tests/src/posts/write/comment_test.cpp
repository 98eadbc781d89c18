// Comments on live posts and the notice the post's author receives.
#include <gtest/gtest.h>

#include "posts/comments/live_comments.h"
#include "tests/src/posts/write/write_fixture.h"

namespace nb::write_test {
namespace {

// Posts comments through apiComment, mostly as bob on a live post of alice, and checks the reply,
// the stored comment, the counter on the post and the notice written to alice. SetUp adds the post
// and bob's session once the base fixture is ready. comment sends one request, and the tests then
// read the tables directly, since a refused comment must leave no row behind.
class CommentTest : public WriteTest {
 protected:
  void SetUp() override {
    WriteTest::SetUp();
    post_ = addPost(alice_);
    bob_session_ = issue(bob_, "bob");
  }
  // A post_id of 0 stands for the fixture's post, so a request for post 0 itself cannot be made
  // here. parent_id is 12 in each request.
  Reply comment(const SessionPtr& session, const std::string& body, int64_t post_id = 0) {
    return call(apiComment, session,
                {{"post_id", {std::to_string(post_id ? post_id : post_)}},
                 {"parent_id", {"12"}},
                 {"body", {body}}});
  }
  int64_t noticeCount() { return AsInt64(one("SELECT COUNT(*) FROM nb_notices")); }
  int64_t post_ = 0;
  SessionPtr bob_session_;
};

TEST_F(CommentTest, CommentIsStoredCountedAndTheAuthorIsTold) {
  // Outer spaces go, but tags and entities are stored as typed; they are turned into plain text
  // just for the notice below.
  Reply reply = comment(bob_session_, "  <b>Nice</b> &amp; clear  ");
  ASSERT_TRUE(reply.ok()) << reply.body;
  EXPECT_EQ(reply.message(), en("api.t132"));
  const int64_t id = reply.data()["id"];
  Row stored = row("SELECT * FROM nb_comments WHERE id = " + std::to_string(id));
  EXPECT_EQ(AsString(stored["body"]), "<b>Nice</b> &amp; clear");
  EXPECT_EQ(AsInt64(stored["parent_id"]), 12);
  EXPECT_EQ(AsInt64(stored["status"]), 1);
  EXPECT_EQ(AsInt64(stored["created_at"]), clock_);

  Row post = row("SELECT comment_count, updated_at, quality FROM nb_posts");
  EXPECT_EQ(AsInt64(post["comment_count"]), 1);
  EXPECT_EQ(AsInt64(post["updated_at"]), clock_);  // refreshed

  Row notice = row("SELECT * FROM nb_notices");
  EXPECT_EQ(AsInt64(notice["user_id"]), alice_);
  EXPECT_EQ(AsString(notice["kind"]), "comment");
  EXPECT_EQ(AsString(notice["title"]), "收到新评论");
  EXPECT_EQ(AsString(notice["body"]), "bob：Nice & clear");
  EXPECT_EQ(AsString(notice["ref_url"]), TopicPath(post_, "") + "#c" + std::to_string(id));
  EXPECT_EQ(AsInt64(notice["is_read"]), 0);
}

TEST_F(CommentTest, TheThreadShowsANewCommentAtOnce) {
  // This read has to come first: it gives the list a chance to be cached empty, which the new
  // comment must then replace.
  ASSERT_TRUE((*liveCommentsOf(post_))->empty());  // a viewer was here before
  ASSERT_TRUE(comment(bob_session_, "First!").ok());
  SharedRows shown = *liveCommentsOf(post_);
  ASSERT_EQ(shown->size(), 1u);
  EXPECT_EQ(AsString(Col(shown->front(), "body")), "First!");
}

TEST_F(CommentTest, LongCommentNoticeIsCutTo200Characters) {
  ASSERT_TRUE(comment(bob_session_, std::string(300, 'z')).ok());
  const std::string body = AsString(one("SELECT body FROM nb_notices"));
  // The limit covers the name as well: 'bob：' is 4 characters, so 196 letters fit, and the
  // ellipsis comes on top of the 200.
  EXPECT_EQ(body, "bob：" + std::string(196, 'z') + "…");
}

TEST_F(CommentTest, AuthorsOwnCommentWritesNoNotice) {
  ASSERT_TRUE(comment(issue(alice_, "alice"), "my own reply").ok());
  EXPECT_EQ(noticeCount(), 0);
}

TEST_F(CommentTest, RefusedComments) {
  const int64_t hidden = addPost(alice_, 0);
  // Trimming leaves one character of ' x ', which is too short. A hidden post and a missing one
  // get the same answer.
  const struct {
    std::string body;
    int64_t post_id;
    int code;
    std::string message;
  } cases[] = {
      {" x ", 0, 400, en("api.t117")},
      {"fine comment", hidden, 400, en("api.s408")},
      {"fine comment", 9999, 400, en("api.s408")},
  };
  for (const auto& c : cases) {
    Reply reply = comment(bob_session_, c.body, c.post_id);
    EXPECT_EQ(reply.code(), c.code) << c.message;
    EXPECT_EQ(reply.message(), c.message);
    EXPECT_EQ(reply.field(), "");
  }
  EXPECT_TRUE(comment(bob_session_, "ok").ok());  // two characters are enough
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_comments")), 1);
}

TEST_F(CommentTest, CommentsHaveThePostBodyLimit) {
  // Characters, not bytes: 150000 two-byte letters pass, one more is refused before anything
  // is stored.
  const std::string letter = "\xC3\xA9";
  std::string body;
  for (int i = 0; i < 150000; ++i) body += letter;
  ASSERT_TRUE(comment(bob_session_, body).ok());

  Reply refused = comment(bob_session_, body + letter);
  EXPECT_EQ(refused.code(), 400);
  EXPECT_EQ(refused.message(), en("api.t111"));
  // These counts of 1 all come from the accepted body.
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_comments")), 1);
  EXPECT_EQ(AsInt64(one("SELECT comment_count FROM nb_posts")), 1);
  EXPECT_EQ(noticeCount(), 1);
}

TEST_F(CommentTest, TooManyImagesAreRefusedWithoutField) {
  std::string body;
  // Six images with different addresses, one over the limit.
  for (int i = 0; i < 6; ++i) body += "![i](/img" + std::to_string(i) + ".png) ";
  Reply reply = comment(bob_session_, body);
  EXPECT_EQ(reply.code(), 400);
  EXPECT_EQ(reply.message(), "评论最多插入 5 张图片");
  EXPECT_EQ(reply.field(), "");
}

TEST_F(CommentTest, ThirtyFirstCommentInAnHourIsRefused) {
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(comment(bob_session_, "comment " + std::to_string(i)).ok());
  // Refusals for content give 400 in these tests, while the hourly limit of 30 gives 429.
  Reply refused = comment(bob_session_, "one more");
  EXPECT_EQ(refused.code(), 429);
  EXPECT_EQ(refused.message(), en("api.t116"));
}

}  // namespace
}  // namespace nb::write_test
