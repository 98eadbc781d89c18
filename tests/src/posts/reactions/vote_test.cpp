// Votes on posts and comments: the vote row, the post's counters and the guards of apiVote.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/app/json_answer.h"
#include "posts/comments/live_comments.h"
#include "posts/reactions/reaction_common.h"
#include "tests/src/posts/reactions/reactions_fixture.h"

namespace nb::reactions_test {
namespace {

using reactions_detail::parseDecimal;
using reactions_detail::voteDelta;

// Checks voting from the bare arithmetic up to racing requests. The first two tests call voteDelta
// and parseDecimal directly, without a database. VoteTest then votes through apiVote and compares
// the row in nb_votes with the score, upvote_count and downvote_count kept on the post. The rule
// behind these tests is that the counters match what the stored rows add up to, whether a vote is
// new, changed, withdrawn, raced or failed. Timestamps and the hourly limit follow clock_, which
// tests advance by hand.
TEST(VoteDeltaTest, EveryOldAndNewValue) {
  // old, new -> score, up-votes, down-votes
  const struct {
    int64_t old_value, new_value, score, up, down;
  } cases[] = {
      {-1, -1, 0, 0, 0}, {-1, 0, 1, 0, -1},  {-1, 1, 2, 1, -1}, {0, -1, -1, 0, 1}, {0, 0, 0, 0, 0},
      {0, 1, 1, 1, 0},   {1, -1, -2, -1, 1}, {1, 0, -1, -1, 0}, {1, 1, 0, 0, 0},
  };
  // Each delta is the new state minus the old one. Going from 1 to -1 moves the score by -2, takes
  // away one up-vote and adds one down-vote; equal values give three zeros.
  for (const auto& c : cases) {
    const auto delta = voteDelta(c.old_value, c.new_value);
    EXPECT_EQ(delta.score, c.score) << c.old_value << " -> " << c.new_value;
    EXPECT_EQ(delta.upvotes, c.up) << c.old_value << " -> " << c.new_value;
    EXPECT_EQ(delta.downvotes, c.down) << c.old_value << " -> " << c.new_value;
  }
}

// One optional sign followed by digits to the end of the text is a number; everything else reads
// as 0. That includes surrounding spaces, a second sign, a decimal point and hex. The last case
// has twenty digits and does not fit in int64_t, and it too gives 0 and not the nearest limit.
TEST(ParseDecimalTest, SignsAndTextThatIsNotANumber) {
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {
      {"1", 1},   {"+1", 1},  {"-1", -1}, {"42", 42},  {"", 0},
      {"abc", 0}, {" 1", 0},  {"1 ", 0},  {"1.0", 0},  {"+", 0},
      {"-", 0},   {"+-1", 0}, {"++1", 0}, {"0x10", 0}, {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
}

class VoteTest : public ReactionsTest {
 protected:
  void SetUp() override {
    ReactionsTest::SetUp();
    bob_ = addUser("bob");
    post_ = addPost(bob_);
  }
  // score, up-votes, down-votes of the post
  std::vector<int64_t> counters(int64_t post_id) {
    auto rows = db_.Query("SELECT score, upvote_count, downvote_count FROM nb_posts WHERE id = " +
                          std::to_string(post_id));
    // An empty vector never equals the three expected numbers, so a failed query or a missing post
    // fails the comparison instead of passing as zeros.
    if (!rows || rows->empty()) return {};
    const Row& row = rows->front();
    return {AsInt64(row["score"]), AsInt64(row["upvote_count"]), AsInt64(row["downvote_count"])};
  }
  std::vector<int64_t> counters() { return counters(post_); }
  // Gives 0 both for a withdrawn vote and for no row at all, since count() reads a missing row as
  // 0. Count the rows as well where the difference matters.
  int64_t storedVote(int64_t user_id, int64_t post_id) {
    return count("SELECT value FROM nb_votes WHERE target_type = 'post' AND user_id = " +
                 std::to_string(user_id) + " AND target_id = " + std::to_string(post_id));
  }
  int64_t bob_ = 0;
  int64_t post_ = 0;
};

TEST_F(VoteTest, UpThenDownThenWithdrawKeepsCountersAndRow) {
  const int64_t start = clock_;
  Reply up = vote("post", post_, "1");
  ASSERT_TRUE(up.ok()) << up.body;
  EXPECT_EQ(up.data(), Value({{"value", 1}}));
  EXPECT_EQ(up.message(), en("api.t133"));
  EXPECT_EQ(counters(), (std::vector<int64_t>{1, 1, 0}));

  clock_ += 60;
  ASSERT_TRUE(vote("post", post_, "-1").ok());
  // Changing 1 to -1 applies -2, -1 and +1 to {1, 1, 0}, which gives {-1, 0, 1}.
  EXPECT_EQ(counters(), (std::vector<int64_t>{-1, 0, 1}));
  // The row is changed in place: created_at keeps the time of the first vote and only updated_at
  // moves.
  EXPECT_EQ(count("SELECT created_at FROM nb_votes"), start);
  EXPECT_EQ(count("SELECT updated_at FROM nb_votes"), start + 60);

  clock_ += 60;
  Reply withdraw = vote("post", post_, "0");
  EXPECT_EQ(withdraw.data(), Value({{"value", 0}}));
  EXPECT_EQ(counters(), (std::vector<int64_t>{0, 0, 0}));
  // Withdrawing does not delete the row; it stays with value 0.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_votes"), 1);
  EXPECT_EQ(count("SELECT value FROM nb_votes"), 0);
  EXPECT_EQ(count("SELECT updated_at FROM nb_votes"), start + 120);
}

TEST_F(VoteTest, EveryVoteRefreshesThePostEvenWhenNothingChanges) {
  ASSERT_TRUE(vote("post", post_, "1").ok());
  clock_ += 300;
  // The same value again has a delta of zero, so the counters stay put, yet updated_at of the post
  // must still move to the new time.
  ASSERT_TRUE(vote("post", post_, "1").ok());
  EXPECT_EQ(counters(), (std::vector<int64_t>{1, 1, 0}));
  EXPECT_EQ(count("SELECT updated_at FROM nb_posts WHERE id = " + std::to_string(post_)), clock_);
}

TEST_F(VoteTest, VotesOfSeveralMembersAddUp) {
  const int64_t carol = addUser("carol");
  SessionPtr carol_session = issue(carol, "carol");
  ASSERT_TRUE(vote("post", post_, "1").ok());
  ASSERT_TRUE(
      call(apiVote, "/api/v1/vote",
           {{"target_type", {"post"}}, {"target_id", {std::to_string(post_)}}, {"value", {"-1"}}},
           carol_session.get())
          .ok());
  // One vote each way cancels out in the score but stays visible in the two separate counts.
  EXPECT_EQ(counters(), (std::vector<int64_t>{0, 1, 1}));
}

TEST_F(VoteTest, MemberMayVoteOnOwnPost) {
  const int64_t own = addPost(alice_);
  ASSERT_TRUE(vote("post", own, "1").ok());
  EXPECT_EQ(counters(own), (std::vector<int64_t>{1, 1, 0}));
}

TEST_F(VoteTest, ValuesAndTargetTypes) {
  // The order matters: "+1" stores 1 first, so the empty value after it has to bring the row back
  // to 0. Text that is not a number parses as 0 and is therefore accepted as a withdrawal, while 2
  // and -2 parse well and are refused for their range.
  const struct {
    const char* type;
    const char* value;
    int code;        // 0: accepted
    int64_t stored;  // the value answered and kept when accepted
  } cases[] = {
      {"post", "2", 400, 0}, {"post", "-2", 400, 0}, {"post", "+1", 0, 1},
      {"post", "", 0, 0},    {"post", "up", 0, 0},   {"post", "-1", 0, -1},
      {"Post", "1", 400, 0}, {"board", "1", 400, 0}, {"", "1", 400, 0},
  };
  for (const auto& c : cases) {
    Reply reply = vote(c.type, post_, c.value);
    if (c.code == 0) {
      ASSERT_TRUE(reply.ok()) << c.type << " " << c.value << " " << reply.body;
      EXPECT_EQ(reply.data()["value"], c.stored) << c.value;
      EXPECT_EQ(storedVote(alice_, post_), c.stored) << c.value;
    } else {
      EXPECT_EQ(reply.code(), c.code) << c.type << " " << c.value;
      // The cases with a bad type carry the valid value "1", so the message shows which of the two
      // checks refused.
      const bool bad_type = std::string(c.type) != "post";
      EXPECT_EQ(reply.message(), en(bad_type ? "api.t120" : "api.t121")) << c.value;
    }
  }
}

TEST_F(VoteTest, CommentVoteMovesOnlyTheCommentScore) {
  const int64_t comment = addComment(post_, bob_);
  // The thread, as a viewer had it before each vote, shows the new score at once.
  auto shownScore = [&] { return AsInt64(Col((*liveCommentsOf(post_))->at(0), "score")); };
  // Reading the thread before the first vote is part of the test: if it is kept between reads, a
  // vote that left it stale would still show 0 below.
  EXPECT_EQ(shownScore(), 0);
  ASSERT_TRUE(vote("comment", comment, "-1").ok());
  EXPECT_EQ(count("SELECT score FROM nb_comments WHERE id = " + std::to_string(comment)), -1);
  EXPECT_EQ(shownScore(), -1);
  ASSERT_TRUE(vote("comment", comment, "1").ok());
  // From -1 to 1 the score moves by 2. Adding the new value to the old score would give 0.
  EXPECT_EQ(count("SELECT score FROM nb_comments WHERE id = " + std::to_string(comment)), 1);
  EXPECT_EQ(shownScore(), 1);
  EXPECT_EQ(counters(), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_votes WHERE target_type = 'comment'"), 1);
}

TEST_F(VoteTest, TargetWithoutRowIsRefusedAndStoresNothing) {
  EXPECT_EQ(vote("post", 9999, "1").code(), 404);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_votes"), 0);
  EXPECT_EQ(counters(), (std::vector<int64_t>{0, 0, 0}));
}

TEST_F(VoteTest, VoteThatCannotBeStoredIsAnsweredAsAFailureAndMovesNoCounter) {
  // Renamed and not dropped, so the table can be put back before the checks. While it is away the
  // post is still found, and the vote fails only on its own table.
  exec("RENAME TABLE nb_votes TO nb_votes_away");
  Reply reply = vote("post", post_, "1");
  exec("RENAME TABLE nb_votes_away TO nb_votes");
  EXPECT_EQ(reply.code(), 500);
  EXPECT_EQ(reply.message(), en("api.server_error"));
  EXPECT_EQ(counters(), (std::vector<int64_t>{0, 0, 0}));
}

// Six threads send 48 votes in the same session, well under the 120 an hour allowed, so none is
// turned away by the limit.
TEST_F(VoteTest, RacingVotesOfOneMemberLeaveCountersMatchingTheRow) {
  constexpr int kThreads = 6;
  constexpr int kVotesEach = 8;
  const char* values[] = {"1", "-1", "0"};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run; the rest is shared by
    // reference and outlives them through the join below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kVotesEach; ++i) {
        http::Request req = request("/api/v1/vote",
                                    {{"target_type", {"post"}},
                                     {"target_id", {std::to_string(post_)}},
                                     {"value", {values[(t + i) % 3]}}},
                                    session_.get());
        http::Response res;
        apiVote(*app_, req, res);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_votes"), 1);
  // Which vote lands last depends on timing, so the expected counters are derived from the row.
  // With a single voter, 1 means {1, 1, 0}, -1 means {-1, 0, 1} and 0 means all zeros; a lost or
  // doubled delta breaks the match.
  const int64_t final_value = storedVote(alice_, post_);
  EXPECT_EQ(counters(), (std::vector<int64_t>{final_value, final_value == 1 ? 1 : 0,
                                              final_value == -1 ? 1 : 0}));
}

TEST_F(VoteTest, HundredTwentyFirstVoteInAnHourIsRefused) {
  // Refused values still use up the limit: it is taken before the value is read.
  for (int i = 0; i < 119; ++i) ASSERT_EQ(vote("post", post_, "2").code(), 400);
  // After 119 refused values this is the 120th request, the last one the hour allows.
  ASSERT_TRUE(vote("post", post_, "1").ok());
  Reply refused = vote("post", post_, "-1");
  EXPECT_EQ(refused.code(), 429);
  EXPECT_EQ(refused.message(), en("api.t119"));
  EXPECT_EQ(storedVote(alice_, post_), 1);

  // The limit belongs to the member, so bob can still vote on the same post.
  SessionPtr bob_session = issue(bob_, "bob");
  EXPECT_TRUE(
      call(apiVote, "/api/v1/vote",
           {{"target_type", {"post"}}, {"target_id", {std::to_string(post_)}}, {"value", {"1"}}},
           bob_session.get())
          .ok());
  clock_ += 3601;
  EXPECT_TRUE(vote("post", post_, "-1").ok());
}

TEST_F(VoteTest, PermissionIsCheckedAfterTheRateLimit) {
  exec("UPDATE nb_users SET gid = 4 WHERE username = 'alice'");  // restricted group
  Reply reply = vote("post", post_, "1");
  EXPECT_EQ(reply.code(), 403);
  EXPECT_EQ(reply.message(), permDenied("vote.cast"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_votes"), 0);
  {
    AnswerLanguageScope chinese("zh-cn");  // a Chinese page's call: the whole refusal in Chinese
    EXPECT_EQ(vote("post", post_, "1").message(), "没有权限：投票");
  }
  // Two requests were already refused with 403, so the 120th falls inside this loop and the vote
  // after it is past the limit. Getting 429 there instead of 403 shows that requests without the
  // right are counted too and that the limit is checked first.
  for (int i = 0; i < 119; ++i) vote("post", post_, "1");
  EXPECT_EQ(vote("post", post_, "1").code(), 429);
}

}  // namespace
}  // namespace nb::reactions_test
