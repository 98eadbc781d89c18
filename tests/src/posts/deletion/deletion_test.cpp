// Own-content deletion: the id-list reader, the three operations and their endpoints.
#include "core/guards/id_lists.h"
#include "posts/deletion/deletion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/session/session_persister.h"
#include "posts/comments/live_comments.h"
#include "tests/support/forum_fixture.h"

namespace nb {
namespace {

using testing::Handler;
using Ids = std::vector<int64_t>;

// A POST to the batch endpoint with the form in its body.
http::Request batchRequest(const http::Values& form, const std::string& query = "") {
  // The form travels in the body and the query string is set apart from it, so a test can place
  // ids in either one.
  http::Request req = testing::ForumFixture::formRequest("POST", "/api/v1/post/batch", form);
  req.raw_query = query;
  return req;
}

TEST(ParseIDList, ReadsDistinctIdsThatFitTheColumnInOrder) {
  // Spaces around an entry are dropped, the second 3 is a repeat, "word" is no number, and -1 and
  // 0 are not positive, which leaves 3 and 5.
  EXPECT_EQ(parseIDList(batchRequest({{"ids", {"3, 3,word,-1,0, 5"}}})), (Ids{3, 5}));
  // The first number is one past the 64-bit signed maximum and the second one past the 32-bit
  // maximum. "+4" is refused for its sign, and 2147483647 is the largest id accepted.
  EXPECT_EQ(parseIDList(batchRequest({{"ids", {"9223372036854775808,2147483648,+4,2147483647"}}})),
            (Ids{2147483647}));
  EXPECT_TRUE(parseIDList(batchRequest({})).empty());
  // Repeated fields count only when the first is blank.
  EXPECT_EQ(parseIDList(batchRequest({{"ids", {" ", "8", "9,8"}}})), (Ids{8, 9}));
  EXPECT_EQ(parseIDList(batchRequest({{"ids", {"1", "2"}}})), (Ids{1}));
  // The query string is read when the body has no ids.
  EXPECT_EQ(parseIDList(batchRequest({}, "ids=6,2")), (Ids{6, 2}));
}

TEST(ParseIDList, StopsAtOneHundred) {
  std::string text;
  // The text ends with a comma, so it also has a blank last entry. Of 1 to 150, the first hundred
  // are kept and the rest dropped without an error.
  for (int i = 1; i <= 150; ++i) text += std::to_string(i) + ",";
  Ids ids = parseIDList(batchRequest({{"ids", {text}}}));
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 100);
}

using Reply = testing::ApiReply;

class DeletionTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    // An ASSERT that fails in the base SetUp returns just from there. This wrapper stops here as
    // well, before members are added to a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    app_->Sess.SetPersister(dbSessionPersister());
    alice_ = addUser("alice");
    bob_ = addUser("bob");
  }

  int64_t addUser(const std::string& name) {
    return insertMember(name, {{"gid", 2}, {"status", 1}});
  }
  // The pin and feature fields start out non-zero so that a test can see them cleared. A publish
  // time is set for status 2 alone, and comment_count is stored as given, whether or not that many
  // comments exist.
  int64_t addPost(int64_t user_id, int status = 1, int comment_count = 0) {
    return insertPost({{"user_id", user_id},
                       {"title", "t"},
                       {"body", ""},
                       {"status", status},
                       {"publish_at", status == 2 ? clock_ + 3600 : 0},
                       {"sticky", 1},
                       {"sticky_scope", "board"},
                       {"sticky_until", 0},
                       {"is_featured", 1},
                       {"featured_sort", 3},
                       {"comment_count", comment_count},
                       {"created_at", 100}});
  }
  int64_t addComment(int64_t post_id, int64_t user_id) {
    return insertComment({{"post_id", post_id}, {"user_id", user_id}, {"body", ""}, {"status", 1}});
  }
  // A missing row fails the test but still returns an empty object, so the caller's own checks can
  // run.
  Row post(int64_t id) {
    auto row = DB()->GetRowPrepared("SELECT * FROM nb_posts WHERE id = ?", {id});
    EXPECT_TRUE(row.ok() && row->has_value());
    return row && row->has_value() ? **row : Row::object();
  }
  // Table and column names are joined into the text because a placeholder can bind just a value. A
  // failed query gives -1, which none of the expected values here equals.
  int64_t column(const std::string& table, int64_t id, const std::string& name) {
    auto value = DB()->GetOnePrepared("SELECT " + name + " FROM " + table + " WHERE id = ?", {id});
    return value ? AsInt64(*value) : -1;
  }

  // Calls a handler as `user_id` with a valid CSRF token unless `csrf` says otherwise.
  Reply call(Handler handler, int64_t user_id, http::Values form, bool valid_csrf = true) {
    // Each call issues a session of its own, and the token has to come from that same session to
    // be accepted.
    SessionPtr session = issue(user_id, "u");
    form["_csrf"] = {valid_csrf ? session->CSRF : std::string("bad")};
    // The path is the same for every handler, since the handler to run is passed in directly.
    return callApi(handler, postAs("/api/v1/post/batch", form, session.get()));
  }

  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

TEST_F(DeletionTest, DeletingOwnPostsClearsPinsAndSkipsOthers) {
  const int64_t published = addPost(alice_);
  const int64_t scheduled = addPost(alice_, 2);
  const int64_t theirs = addPost(bob_);
  const int64_t trashed = addPost(alice_, 0);
  // Moving the clock on makes the updated_at check below tell the time of the deletion from the
  // time of the setup.
  clock_ += 50;
  // Five ids give 2: the published and the scheduled post. One belongs to bob, one is in the trash
  // already and 999 matches no post.
  EXPECT_EQ(*softDeleteOwnPosts(*app_, alice_, {published, scheduled, theirs, trashed, 999}), 2);
  for (int64_t id : {published, scheduled}) {
    Row row = post(id);
    for (const char* name : {"status", "publish_at", "sticky", "is_featured", "featured_sort"}) {
      EXPECT_EQ(AsInt64(Col(row, name)), 0) << name;
    }
    EXPECT_EQ(AsString(Col(row, "sticky_scope")), "");
    EXPECT_EQ(AsInt64(Col(row, "updated_at")), clock_);
  }
  EXPECT_EQ(AsInt64(Col(post(theirs), "status")), 1);
  EXPECT_EQ(*softDeleteOwnPosts(*app_, 0, {published}), 0);
}

TEST_F(DeletionTest, TrashingAPostRunsTheAttachmentHook) {
  const int64_t id = addPost(alice_);
  // The attachment is tied to the post by the reference row that follows. Trashing the post has to
  // reach it through that row, set its status to 0 and note the post's id on it.
  auto attach = DB()->InsertPrepared(
      "INSERT INTO nb_attachments (user_id, attach_key, public_url) VALUES (?, 'k', '/attach/k')",
      {alice_});
  ASSERT_TRUE(attach.ok());
  ASSERT_TRUE(DB()->InsertPrepared("INSERT INTO nb_attachment_refs (attach_id, target_type, "
                                   "target_id) VALUES (?, 'post', ?)",
                                   {*attach, id})
                  .ok());
  EXPECT_EQ(*softDeleteOwnPosts(*app_, alice_, {id}), 1);
  EXPECT_EQ(column("nb_attachments", *attach, "status"), 0);
  EXPECT_EQ(column("nb_attachments", *attach, "trash_post_id"), id);
}

TEST_F(DeletionTest, RestorePublishesOwnTrashedPostsAtOnce) {
  // The post's publish time is still an hour ahead when it is restored. It comes back live with
  // publish_at 0, not as scheduled again.
  const int64_t scheduled = addPost(alice_, 2);
  const int64_t theirs = addPost(bob_);
  // The tag's copy of the status follows the post out of the trash and back.
  ASSERT_FALSE(DB()->ExecSQL(
      "INSERT INTO nb_post_tags (post_id, tag_id, status) VALUES (?, 1, 2)", {scheduled}));
  // The status is read afresh on each call, so the same lambda serves before and after the
  // restore.
  auto tag_status = [&] {
    return AsInt64(*DB()->GetOnePrepared("SELECT status FROM nb_post_tags WHERE post_id = ?",
                                         {scheduled}));
  };
  ASSERT_EQ(*softDeleteOwnPosts(*app_, alice_, {scheduled}), 1);
  EXPECT_EQ(tag_status(), 0);
  // Bob trashes his own post first, so when alice's restore passes over it the reason is the owner
  // and not the status.
  ASSERT_EQ(*softDeleteOwnPosts(*app_, bob_, {theirs}), 1);
  EXPECT_EQ(*restoreOwnPosts(*app_, alice_, {scheduled, theirs}), 1);
  Row row = post(scheduled);
  EXPECT_EQ(AsInt64(Col(row, "status")), 1);
  EXPECT_EQ(AsInt64(Col(row, "publish_at")), 0);
  // The creation time stays at the 100 set by addPost, so a restored post keeps its age.
  EXPECT_EQ(AsInt64(Col(row, "created_at")), 100);
  EXPECT_EQ(AsString(Col(row, "trashed_by")), "");
  EXPECT_EQ(tag_status(), 1);
  EXPECT_EQ(AsInt64(Col(post(theirs), "status")), 0);
  EXPECT_EQ(*restoreOwnPosts(*app_, alice_, {scheduled}), 0);  // already live
}

TEST_F(DeletionTest, DeletingCommentsLowersTheCountOnce) {
  // The first post's stored number matches the two comments it gets. The second is stored as 0
  // although it gets one, to try the lower bound.
  const int64_t counted = addPost(bob_, 1, 2);
  const int64_t uncounted = addPost(bob_, 1, 0);
  const int64_t first = addComment(counted, alice_);
  const int64_t second = addComment(uncounted, alice_);
  const int64_t theirs = addComment(counted, bob_);
  // This read comes before the deletion on purpose: if its list were kept and not renewed, the
  // next read would still show two comments.
  EXPECT_EQ((*liveCommentsOf(counted))->size(), 2u);  // as a viewer had the thread
  // Four ids give 2, since the repeated id counts once and bob's comment is skipped.
  EXPECT_EQ(*softDeleteOwnComments(*app_, alice_, {first, first, second, theirs}), 2);
  ASSERT_EQ((*liveCommentsOf(counted))->size(), 1u);
  EXPECT_EQ(AsInt64(Col((*liveCommentsOf(counted))->front(), "id")), theirs);
  EXPECT_EQ(*softDeleteOwnComments(*app_, alice_, {first}), 0);
  // Lowered from 2 to 1 although the comment was named twice here and once more in a later call.
  EXPECT_EQ(column("nb_posts", counted, "comment_count"), 1);
  // Stays at 0 and does not fall to -1.
  EXPECT_EQ(column("nb_posts", uncounted, "comment_count"), 0);
  EXPECT_EQ(column("nb_comments", first, "status"), 0);
  EXPECT_EQ(column("nb_comments", theirs, "status"), 1);
}

TEST_F(DeletionTest, DeletePostEndpoint) {
  const int64_t mine = addPost(alice_);
  const int64_t theirs = addPost(bob_);
  struct Case {
    std::string id;
    bool valid_csrf;
    int code;
    std::string message;
  };
  // The order matters: the refused token must leave the post in place, so that the same id can be
  // deleted further down and then be reported as not found.
  const Case cases[] = {
      {std::to_string(mine), false, 403, TLang("en", "api.t002")},
      {"", true, 400, TLang("en", "api.t114")},
      {"-3", true, 400, TLang("en", "api.t114")},
      {"7x", true, 400, TLang("en", "api.t114")},
      {std::to_string(theirs), true, 404, "Post not found, or it is not yours."},
      {std::to_string(mine), true, 0, "Post deleted."},
      {std::to_string(mine), true, 404, "Post not found, or it is not yours."},  // in the trash
  };
  for (const Case& c : cases) {
    Reply reply = call(apiDeletePost, alice_, {{"id", {c.id}}}, c.valid_csrf);
    EXPECT_EQ(reply.code(), c.code) << c.id;
    // Code 0 stands for success, so ok must agree with the code in every case.
    EXPECT_EQ(reply.ok(), c.code == 0) << c.id;
    EXPECT_EQ(reply.message(), c.message) << c.id;
  }
}

TEST_F(DeletionTest, BatchEndpoints) {
  const int64_t a = addPost(alice_);
  const int64_t b = addPost(alice_);
  const int64_t theirs = addPost(bob_);
  const int64_t comment = addComment(theirs, alice_);

  // The spaces around the operation are ignored, and bob's post among the ids is passed over
  // without failing the batch, which gives a count of 2.
  Reply deleted =
      call(apiBatchPosts, alice_,
           {{"op", {" delete "}},
            {"ids", {std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(theirs)}}});
  EXPECT_TRUE(deleted.ok());
  EXPECT_EQ(deleted.body["data"]["count"], 2);
  EXPECT_EQ(deleted.message(), "Deleted 2 posts.");

  Reply restored = call(apiBatchPosts, alice_, {{"op", {"restore"}}, {"ids", {std::to_string(a)}}});
  EXPECT_EQ(restored.body["data"]["count"], 1);
  // The message follows the count, with "post" for one and "posts" for two.
  EXPECT_EQ(restored.message(), "Restored 1 post.");

  Reply none = call(apiBatchPosts, alice_, {{"op", {"delete"}}, {"ids", {std::to_string(theirs)}}});
  EXPECT_TRUE(none.ok());  // a count of 0 is still a success
  EXPECT_EQ(none.body["data"]["count"], 0);

  // Operation names are case-sensitive, so "Delete" is refused even with a usable id.
  EXPECT_EQ(call(apiBatchPosts, alice_, {{"op", {"Delete"}}, {"ids", {"1"}}}).code(), 400);
  EXPECT_EQ(call(apiBatchPosts, alice_, {{"op", {"Delete"}}, {"ids", {"x"}}}).message(),
            "Choose at least one post.");  // no ids is answered before the op
  EXPECT_EQ(call(apiBatchPosts, alice_, {{"op", {"delete"}}, {"ids", {"1"}}}, false).code(), 403);

  // The comment endpoint does not know restore, although the post endpoint accepts it.
  EXPECT_EQ(call(apiBatchComments, alice_, {{"op", {"restore"}}, {"ids", {"1"}}}).message(),
            "Unknown operation.");
  EXPECT_EQ(call(apiBatchComments, alice_, {{"op", {"delete"}}}).message(),
            "Choose at least one comment.");
  Reply comments =
      call(apiBatchComments, alice_, {{"op", {"delete"}}, {"ids", {std::to_string(comment)}}});
  EXPECT_EQ(comments.body["data"]["count"], 1);
  EXPECT_EQ(comments.message(), "Deleted 1 comment.");
}

TEST_F(DeletionTest, EndpointsNeedAMember) {
  // This goes around call(), which would issue a session. The request has no CSRF token either, so
  // the 401 shows that sign-in is checked before the token, whose refusal is 403.
  http::Request req = batchRequest({{"id", {"1"}}});
  http::Response res;
  apiDeletePost(*app_, req, res);
  Reply reply{Value::parse(res.body, nullptr, false)};
  EXPECT_FALSE(reply.ok());
  EXPECT_EQ(reply.code(), 401);
}

}  // namespace
}  // namespace nb
