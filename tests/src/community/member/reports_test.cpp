// The report lists: a member's own reports and the moderators' queue.
#include <gtest/gtest.h>

#include "community/member/member.h"
#include "tests/src/community/member/page_fixture.h"

namespace nb::page_test {
namespace {

// Seeds each test with three members and two boards, then checks the two report lists: modReports
// for a moderator's queue and myReports for a member's own reports. SetUp runs the page fixture
// first, because the helpers that add rows need its database. It gives nobody moderator rights, so
// a test that needs them calls makeModerator itself. Three tests read the rows directly, and the
// last one goes through pageUser to see them rendered.
class ReportsTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    mod_ = addUser("mod");
    reporter_ = addUser("reporter");
    author_ = addUser("author");
    mine_ = addBoard("mine");
    theirs_ = addBoard("theirs");
  }
  int64_t mod_ = 0, reporter_ = 0, author_ = 0, mine_ = 0, theirs_ = 0;
};

// Keeps the order of the rows, so one comparison checks both which reports came back and how they
// are sorted.
std::vector<int64_t> reportIDs(const Rows& rows) {
  std::vector<int64_t> ids;
  for (const Row& row : rows) ids.push_back(AsInt64(Col(row, "id")));
  return ids;
}

TEST_F(ReportsTest, QueueHoldsPendingReportsOfModeratedBoardsNewestFirst) {
  makeModerator(mod_, mine_);
  const int64_t post = addPost(author_, mine_, 1, "Reported post");
  const int64_t comment = addComment(author_, post);
  const int64_t elsewhere = addPost(author_, theirs_);
  const int64_t on_post = addReport(reporter_, "post", post);
  const int64_t on_comment = addReport(reporter_, "comment", comment);
  // This report and the next three must stay out of the queue: a post on a board mod_ does not
  // moderate, a comment under that post, a report with status 1, and a report on a member.
  addReport(reporter_, "post", elsewhere);
  addReport(reporter_, "comment", addComment(author_, elsewhere));
  addReport(reporter_, "post", post, 1);  // already handled
  addReport(reporter_, "user", author_);

  const Rows queue = modReports(mod_);
  EXPECT_EQ(reportIDs(queue), (std::vector<int64_t>{on_comment, on_post}));
  EXPECT_EQ(Col(queue[0], "topic_url"),
            "/topic/" + std::to_string(post) + "/a-slug#comment-" + std::to_string(comment));
  EXPECT_EQ(Col(queue[1], "topic_url"), "/topic/" + std::to_string(post) + "/a-slug");
  EXPECT_EQ(Col(queue[1], "target_title"), "Reported post");
  // The reporter filed all of these reports but moderates no board, so the queue is empty.
  EXPECT_TRUE(modReports(reporter_).empty());
}

TEST_F(ReportsTest, QueueStopsAtAHundred) {
  makeModerator(mod_, mine_);
  const int64_t post = addPost(author_, mine_);
  // All 105 reports have the same reporter and post, so a result of 100 also shows that repeated
  // reports are listed one by one.
  for (int i = 0; i < 105; ++i) addReport(reporter_, "post", post);
  EXPECT_EQ(modReports(mod_).size(), 100u);
}

TEST_F(ReportsTest, OwnReportsKeepTargetsThatAreGone) {
  // A blank title on a post that still exists makes the list show a title built from the post id.
  const int64_t post = addPost(author_, theirs_, 0, "  ");
  const int64_t gone_post = addPost(author_, theirs_);
  const int64_t comment = addComment(author_, gone_post);
  const int64_t on_post = addReport(reporter_, "post", post, 2);
  const int64_t on_comment = addReport(reporter_, "comment", comment);
  addReport(mod_, "post", post);
  // The report on the comment outlives the post. Its row must then carry the placeholder title, an
  // empty link and post id 0.
  exec("DELETE FROM nb_posts WHERE id = " + std::to_string(gone_post));

  const Rows rows = myReports(reporter_);
  ASSERT_EQ(reportIDs(rows), (std::vector<int64_t>{on_comment, on_post}));
  EXPECT_EQ(Col(rows[0], "target_title"), "内容已删除或不存在");
  EXPECT_EQ(Col(rows[0], "topic_url"), "");
  EXPECT_EQ(AsInt64(Col(rows[0], "target_post_id")), 0);
  EXPECT_EQ(Col(rows[1], "target_title"), "帖子 #" + std::to_string(post));
  EXPECT_TRUE(myReports(0).empty());
}

TEST_F(ReportsTest, ModeratorPageIsOnlyForModerators) {
  // The same cookie is refused here and accepted below, so moderator rights are looked up per
  // request, not fixed at sign-in.
  const std::string cookie = signIn(mod_, "mod");
  http::Response refused = get(pageUser, "/user/mod", "", cookie);
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(refused.headers.get("Location"), "/user");

  makeModerator(mod_, mine_);
  const int64_t post = addPost(author_, mine_, 1, "Queue entry");
  addReport(reporter_, "post", post);
  http::Response page = get(pageUser, "/user/mod", "", cookie);
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(has(page, "Queue entry"));
  EXPECT_TRUE(has(page, R"(action="/api/v1/mod/report")"));
  EXPECT_TRUE(has(page, "Board mine"));

  http::Response own = get(pageUser, "/user/reports", "", signIn(reporter_, "reporter"));
  EXPECT_TRUE(has(own, "Queue entry"));
  EXPECT_FALSE(has(own, R"(action="/api/v1/mod/report")"));
}

}  // namespace
}  // namespace nb::page_test
