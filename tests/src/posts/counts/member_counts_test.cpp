// Members' live-post and live-comment numbers kept on their rows by every write that changes
// them: after each step the stored numbers equal a fresh count of the content.
#include "posts/counts/member_counts.h"

#include <gtest/gtest.h>

#include "admin/console/admin_posts.h"
#include "posts/deletion/deletion.h"
#include "posts/workers/workers.h"
#include "tests/src/posts/write/write_fixture.h"

namespace nb::write_test {
namespace {

// Runs post and comment writes against a test forum and, after each group of them, compares the
// numbers stored on member rows with counts taken from the content tables. The helpers create
// content through the API handlers, while trashing, restoring, publishing and purging go straight
// to the functions that do them. The steps of the long test build on one another: the ids and the
// clock carry over, so moving a step changes the numbers expected after it. Exact values are
// checked beside the general comparison, so that a stored number and a count that were wrong
// together would still show up.
class MemberCountsTest : public WriteTest {
 protected:
  // Every member's stored numbers against a count of the content.
  void expectCountsMatchContent(const std::string& step) {
    // The counts are subqueries on each member's row, so a member with no content is still
    // compared, with 0 on the counted side.
    Result<Rows> members = db_.Query(
        "SELECT u.id, u.post_count, u.comment_count, "
        "(SELECT COUNT(*) FROM nb_posts p WHERE p.user_id = u.id AND p.status = 1) AS posts, "
        "(SELECT COUNT(*) FROM nb_comments c WHERE c.user_id = u.id AND c.status = 1) AS comments "
        "FROM nb_users u");
    // A failed ASSERT leaves just this helper and the test goes on to its next step, which is why
    // each call passes a step name for the failure output.
    ASSERT_TRUE(members.ok());
    for (const Row& member : *members) {
      EXPECT_EQ(AsInt64(member["post_count"]), AsInt64(member["posts"]))
          << step << ", member " << AsInt64(member["id"]);
      EXPECT_EQ(AsInt64(member["comment_count"]), AsInt64(member["comments"]))
          << step << ", member " << AsInt64(member["id"]);
    }
  }
  int64_t stored(int64_t user_id, const std::string& column) {
    return AsInt64(one("SELECT " + column + " FROM nb_users WHERE id = " + std::to_string(user_id)));
  }
  // With publish_at left empty the field is not sent at all, and the post goes live at once. A
  // given value is a Unix time as text.
  int64_t createPost(const SessionPtr& session, const std::string& publish_at = "") {
    http::Values form = {{"title", {"A good title"}},
                         {"body", {"A body that is long enough"}},
                         {"board_id", {std::to_string(board_)}}};
    if (!publish_at.empty()) form["publish_at"] = {publish_at};
    Reply reply = call(apiCreatePost, session, form);
    // EXPECT is used because ASSERT returns without a value and would not compile in a function
    // that returns an id. After a failure the caller goes on with whatever id the reply holds, or
    // 0.
    EXPECT_TRUE(reply.ok()) << reply.body;
    return reply.data().value("id", int64_t{0});
  }
  int64_t comment(const SessionPtr& session, int64_t post_id) {
    Reply reply = call(apiComment, session,
                       {{"post_id", {std::to_string(post_id)}},
                        {"parent_id", {"0"}},
                        {"body", {"a comment long enough"}}});
    EXPECT_TRUE(reply.ok()) << reply.body;
    return reply.data().value("id", int64_t{0});
  }
};

TEST_F(MemberCountsTest, EveryWriteKeepsTheMembersNumbersInStep) {
  const SessionPtr alice = issue(alice_, "alice");
  const SessionPtr bob = issue(bob_, "bob");
  const int64_t live = createPost(alice);
  // Due in an hour, so it stays out of the live number: two posts exist but alice's post_count is
  // 1.
  const int64_t scheduled = createPost(alice, std::to_string(clock_ + 3600));
  expectCountsMatchContent("posts created");
  EXPECT_EQ(stored(alice_, "post_count"), 1);

  const int64_t bob_first = comment(bob, live);
  comment(bob, live);
  const int64_t alice_reply = comment(alice, live);
  expectCountsMatchContent("comments written");
  EXPECT_EQ(stored(bob_, "comment_count"), 2);

  // One of bob's two comments goes, taking him from 2 to 1. Alice's single reply takes her from 1
  // to 0.
  ASSERT_TRUE(softDeleteOwnComments(*app_, bob_, {bob_first}).ok());
  ASSERT_TRUE(trashComment(*app_, alice_reply).ok());
  ASSERT_TRUE(trashComment(*app_, alice_reply).ok());  // already gone: no second drop
  expectCountsMatchContent("comments trashed");
  EXPECT_EQ(stored(bob_, "comment_count"), 1);
  EXPECT_EQ(stored(alice_, "comment_count"), 0);

  // Two hours pass the scheduled time of one hour, so exactly one post is due and alice goes from
  // 1 to 2.
  clock_ += 7200;
  EXPECT_EQ(publishDueScheduledPosts(*app_), 1);
  expectCountsMatchContent("scheduled post published");
  EXPECT_EQ(stored(alice_, "post_count"), 2);

  // The star unwraps the result, so the assertion needs the call to succeed and also to report
  // that it changed the post.
  ASSERT_TRUE(*trashPost(*app_, live, TrashedBy::kModerator));
  expectCountsMatchContent("post trashed by a moderator");
  ASSERT_TRUE(*restoreTrashedPost(live));
  expectCountsMatchContent("post restored");
  // Alice's live number has gone 2, 1, 2 through the trash and restore above, and this brings it
  // to 1.
  ASSERT_TRUE(*trashPost(*app_, scheduled, TrashedBy::kAuthor, alice_));
  expectCountsMatchContent("post trashed by its author");
  EXPECT_EQ(stored(alice_, "post_count"), 1);

  // Deleting a trashed post for good takes its live comments out of their authors' numbers.
  ASSERT_TRUE(*trashPost(*app_, live, TrashedBy::kConsole));
  EXPECT_EQ(purgePostCascade(*app_, live).outcome, PostPurge::Outcome::kPurged);
  expectCountsMatchContent("post purged");
  // Bob's second comment was still live on the purged post, so the purge has to take him from 1 to
  // 0.
  EXPECT_EQ(stored(bob_, "comment_count"), 0);
  EXPECT_EQ(stored(alice_, "post_count"), 0);
}

// A scheduled post trashed before its time was never counted, so trashing it takes nothing.
TEST_F(MemberCountsTest, TrashingAScheduledPostLeavesTheLiveNumberAlone) {
  const SessionPtr alice = issue(alice_, "alice");
  createPost(alice);
  const int64_t scheduled = createPost(alice, std::to_string(clock_ + 3600));
  ASSERT_TRUE(*trashPost(*app_, scheduled, TrashedBy::kReport));
  EXPECT_EQ(stored(alice_, "post_count"), 1);
  expectCountsMatchContent("scheduled post trashed");
}

}  // namespace
}  // namespace nb::write_test
