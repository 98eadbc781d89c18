// The operations other areas call: notices, the plain snippet, boosts and the hot refresh.
#include <gtest/gtest.h>

#include "posts/write/publish_time.h"
#include "tests/src/posts/write/write_fixture.h"

namespace nb::write_test {
namespace {

// Calls the shared helpers directly, without going through a request. The first two tests are
// tables over functions that take what they need as arguments; the rest use the WriteTest database
// and its clock_. There the tests set up rows, call a helper and compare its result or the stored
// row. One boost rule runs through the score helpers: an ended boost counts as 0, and a running
// one is added to the hot score.
TEST(NoticePlainSnippetTest, Table) {
  // Tags are removed before entities are decoded, so '&lt;script&gt;' comes out as text rather
  // than vanishing. The limit counts characters: 4 of the 6 Chinese ones stay and an ellipsis is
  // added, while exactly 500 letters stay as they are. A limit of 0 cuts nothing.
  const struct {
    std::string text;
    int limit;
    std::string expected;
  } cases[] = {
      {"<p>Tom &amp; Jerry</p>\n\n<p><strong>bold</strong> word</p>", 500, "Tom & Jerry bold word"},
      {std::string(600, 'a'), 500, std::string(500, 'a') + "…"},
      {std::string(500, 'a'), 500, std::string(500, 'a')},
      {"<p><br/></p><img src=\"x.png\">", 500, ""},
      {"  \n ", 10, ""},
      {"汉字汉字汉字", 4, "汉字汉字…"},
      {"no limit at all", 0, "no limit at all"},
      {"&lt;script&gt; &copy; &#x41;&#66; AT&T", 500, "<script> © AB AT&T"},
      {"a <b\nclass=x>multi\r\nline</b>\ttext", 500, "a multi line text"},
      {"unclosed < tag stays", 500, "unclosed < tag stays"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(noticePlainSnippet(c.text, c.limit), c.expected) << c.text;
  }
}

TEST(SchedulePublishAtTest, Table) {
  const int64_t now_sec = 1'700'000'000;
  const std::string too_soon = "定时发布时间至少在 1 分钟后";
  const std::string too_far = "定时发布时间最多提前 30 天";
  const std::string invalid = "定时发布时间无效";
  // The accepted range is 60 to 2592000 seconds (30 days) ahead, both ends included. '0' means at
  // once, but '00' is invalid.
  const struct {
    std::string text;
    int64_t publish_at;
    std::string message;
  } cases[] = {
      {"", 0, ""},
      {"   ", 0, ""},
      {"0", 0, ""},
      {std::to_string(now_sec + 60), now_sec + 60, ""},
      {" " + std::to_string(now_sec + 3600) + " ", now_sec + 3600, ""},
      {std::to_string(now_sec + 59), 0, too_soon},
      {std::to_string(now_sec + 2592000), now_sec + 2592000, ""},
      {std::to_string(now_sec + 2592001), 0, too_far},
      {"1.5", 0, invalid},
      {"abc", 0, invalid},
      {"-5", 0, invalid},
      {"00", 0, invalid},
      {"99999999999999999999", 0, invalid},
  };
  for (const auto& c : cases) {
    SchedulePublishAt result = parseSchedulePublishAt(c.text, now_sec);
    // A refused time also gives 0, the same as publish now, so a caller must look at Message
    // before using PublishAt.
    EXPECT_EQ(result.PublishAt, c.publish_at) << c.text;
    EXPECT_EQ(result.Message, c.message) << c.text;
  }
}

using SharedOperationsTest = WriteTest;

TEST_F(SharedOperationsTest, NotifySkipsNobodyAndSelf) {
  notify(*app_, 0, alice_, "mod", "title", "body", "/x");
  notify(*app_, alice_, alice_, "mod", "title", "body", "/x");
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_notices")), 0);
  // The paragraph tags are taken off before the cut, so the 600 letters give 500 and an ellipsis.
  notify(*app_, alice_, bob_, "mod", "Outcome", "<p>" + std::string(600, 'n') + "</p>", "/r");
  Row notice = row("SELECT * FROM nb_notices");
  EXPECT_EQ(AsInt64(notice["user_id"]), alice_);
  EXPECT_EQ(AsString(notice["body"]), std::string(500, 'n') + "…");
  EXPECT_EQ(AsInt64(notice["created_at"]), clock_);
}

TEST_F(SharedOperationsTest, ApplyExpiredBoost) {
  // A boost_until of 0 means no end, so 2.5 stays. A boost is over once the clock reaches its end:
  // clock_ + 1 still runs, clock_ does not.
  const struct {
    Row post;
    int64_t boost_until;
    bool ended;
    double boost;
  } cases[] = {
      {Row(), 0, false, 0},
      {Row{{"admin_boost", "2.500"}, {"boost_until", 0}}, 0, false, 2.5},
      {Row{{"admin_boost", 2}, {"boost_until", clock_ + 1}}, clock_ + 1, false, 2},
      {Row{{"admin_boost", 2}, {"boost_until", clock_}}, 0, true, 0},
  };
  for (const auto& c : cases) {
    BoostState state = applyExpiredBoost(*app_, c.post);
    EXPECT_EQ(state.BoostUntil, c.boost_until) << c.post;
    EXPECT_EQ(state.Ended, c.ended) << c.post;
    EXPECT_DOUBLE_EQ(state.Boost, c.boost) << c.post;
  }
}

TEST_F(SharedOperationsTest, RefreshHotWritesScoresAndDropsAnEndedBoost) {
  const int64_t id = addPost(alice_, 0, ", admin_boost, boost_until, boost_note",
                             ", 4, " + std::to_string(clock_ - 1) + ", 'gone'");
  exec("INSERT INTO nb_comments (post_id, user_id, body, status) VALUES (" + std::to_string(id) +
       ", " + std::to_string(bob_) + ", 'c', 1)");
  refreshHot(*app_, id);
  Row post = row("SELECT * FROM nb_posts WHERE id = " + std::to_string(id));
  // Worked out with no boost; had the ended boost of 4 still counted, the stored hot score would
  // be 4 higher.
  QualityHot expected = computePostQualityHot(*app_, post, 0, 0);
  EXPECT_DOUBLE_EQ(AsFloat(post["quality"]), expected.Quality);
  EXPECT_DOUBLE_EQ(AsFloat(post["hot_score"]), expected.Hot);
  EXPECT_EQ(AsInt64(post["updated_at"]), clock_);
  EXPECT_EQ(AsInt64(post["boost_until"]), 0);
  EXPECT_EQ(AsString(post["boost_note"]), "");
  refreshHot(*app_, 424242);  // no such post: nothing happens
}

TEST_F(SharedOperationsTest, ComputePostQualityHotCountsDistinctLiveCommenters) {
  const int64_t id = addPost(alice_);  // two hours old: old enough to count as discussed
  const int64_t carol = addUser("carol");
  auto add_comment = [&](int64_t user, int status) {
    exec("INSERT INTO nb_comments (post_id, user_id, body, status) VALUES (" + std::to_string(id) +
         ", " + std::to_string(user) + ", 'c', " + std::to_string(status) + ")");
  };
  // Read once, before the comments exist, so the changes in quality below come from nb_comments
  // and not from this row.
  Row post = row("SELECT * FROM nb_posts WHERE id = " + std::to_string(id));
  const double alone = computePostQualityHot(*app_, post, 0, 0).Quality;
  add_comment(bob_, 1);
  add_comment(bob_, 1);
  add_comment(carol, 0);
  // Two comments by bob and a hidden one by carol make one live commenter, which adds nothing; a
  // second one adds 0.25.
  EXPECT_DOUBLE_EQ(computePostQualityHot(*app_, post, 0, 0).Quality, alone);
  add_comment(carol, 1);
  const QualityHot discussed = computePostQualityHot(*app_, post, 0, 0);
  EXPECT_NEAR(discussed.Quality - alone, 0.25, 1e-9);
  const QualityHot boosted = computePostQualityHot(*app_, post, clock_ + 60, 2);
  EXPECT_NEAR(boosted.Hot - discussed.Hot, 2, 1e-9);
}

}  // namespace
}  // namespace nb::write_test
