// Author insights, the member centre's insights page and overview line, the site-fit cache and
// the quality check of an unsent post, over a fresh database with a fixed clock.
#include <gtest/gtest.h>

#include <string>

#include "community/member/member.h"
#include "core/db/settings.h"
#include "posts/insights/insights.h"
#include "posts/insights/site_fit_cache.h"
#include "tests/src/community/member/page_fixture.h"

namespace nb::page_test {
namespace {

// Seconds in a day, the unit of the post ages below; the figures look at the last seven days, so
// 10 * kDay lies outside the window and 2 * 3600 inside it.
constexpr int64_t kDay = 86400;

// Gives each test two members, a board and a signed-in alice on top of the page fixture. In these
// tests bob's posts mostly form the community figures and alice is the author being judged, so the
// two sides can be varied separately.
class InsightsTest : public PageTest {
 protected:
  // The site-fit cache lives outside the database, so a report left by another test would be
  // served here in place of this test's own posts. It is emptied before and after each test.
  void SetUp() override {
    PageTest::SetUp();
    clearSiteFitCacheForTesting();
    alice_ = addUser("alice");
    bob_ = addUser("bob");
    board_ = addBoard("general");
    cookie_ = signIn(alice_, "alice");
  }
  void TearDown() override {
    clearSiteFitCacheForTesting();
    PageTest::TearDown();
  }

  // Inserts a live post (status 1) straight into the table, bypassing any scoring, so quality and
  // hot score are exactly what the test passes. Each row claims 2 comments and 7 views whatever
  // nb_comments holds; totals asserted below rest on those two constants.
  int64_t post(int64_t user, double quality, double hot, int64_t age_seconds,
               const std::string& title = "A fair title", int64_t score = 0,
               const std::string& body = "body text") {
    return insert(
        "INSERT INTO nb_posts (user_id, board_id, status, title, slug, body, quality, hot_score, "
        "score, comment_count, view_count, created_at) VALUES (?, ?, 1, ?, 'a-slug', ?, ?, ?, ?, "
        "2, 7, ?)",
        {user, board_, title, body, quality, hot, score, clock_ - age_seconds});
  }
  // Five posts of the week by bob: elite qualities 0.2 … 1.0, so the median is 0.6.
  void seedCommunity(int n = 5) {
    // Quality and hot score rise together, from 0.2 with 1.0 up to 1.0 with 5.0. There are only
    // five qualities, so n must not exceed 5.
    const double qualities[] = {0.2, 0.4, 0.6, 0.8, 1.0};
    for (int i = 0; i < n; ++i) post(bob_, qualities[i], 1.0 + i, 3600 * (i + 1));
  }
  Value insights() { return buildAuthorInsights(*app_, alice_, "en"); }

  int64_t alice_ = 0, bob_ = 0, board_ = 0;
  std::string cookie_;
};

// The half is added for negative numbers too, and truncation goes towards zero: -1.234 becomes
// -123.4 + 0.5 = -122.9, then -122, giving -1.22 rather than -1.23.
TEST_F(InsightsTest, AveragesAreRoundedByTruncationAfterAddingAHalf) {
  const struct {
    double in, out;
  } cases[] = {{0.675, 0.68}, {-1.234, -1.22}, {0.444, 0.44}, {0.5, 0.5}, {0, 0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(roundInsight2(c.in), c.out) << c.in;
}

TEST_F(InsightsTest, AuthorsAreComparedWithTheEliteMedianQuality) {
  seedCommunity();
  // Against the median of 0.6, an average at or above it reads as above, 0.50 and 0.46 still read
  // as near, and 0.44 reads as below, so the lower edge of "near" lies between 0.44 and 0.46.
  const struct {
    double quality;
    const char* key;
  } cases[] = {{0.50, "insights.compare_near"},
               {0.44, "insights.compare_below"},
               {0.60, "insights.compare_above"},
               {0.46, "insights.compare_near"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    // Removes the post of the previous round, so that alice's average is this round's quality
    // alone and post_count stays 1.
    exec("DELETE FROM nb_posts WHERE user_id = " + std::to_string(alice_));
    post(alice_, c.quality, 0.1, 10 * kDay);  // outside the week: the elite stays bob's
    const Value out = insights();
    EXPECT_EQ(out["compare_line"], en(c.key));
    EXPECT_DOUBLE_EQ(out["elite_q_p50"].get<double>(), 0.6);
    EXPECT_DOUBLE_EQ(out["elite_q_p80"].get<double>(), 0.8);
    EXPECT_DOUBLE_EQ(out["avg_quality"].get<double>(), c.quality);
    EXPECT_EQ(out["post_count"], 1);
    EXPECT_EQ(out["window_n"], 5);
    EXPECT_EQ(out["elite_selective"], false);
  }
}

TEST_F(InsightsTest, AnAuthorWithoutPostsStillSeesTheCommunityFigures) {
  seedCommunity();
  post(alice_, 0.9, 9, 60);
  // Status 0 takes the post out of both sides: alice has no posts to average, and window_n below
  // counts only bob's five although hers is a minute old.
  exec("UPDATE nb_posts SET status = 0 WHERE user_id = " + std::to_string(alice_));
  const Value out = insights();
  EXPECT_EQ(out["compare_line"], en("insights.compare_empty"));
  EXPECT_EQ(out["has_posts"], false);
  EXPECT_EQ(out["posts"], Value::array());
  EXPECT_EQ(out["elite_hits"], 0);
  EXPECT_EQ(out["window_n"], 5);
  EXPECT_DOUBLE_EQ(out["elite_q_p80"].get<double>(), 0.8);
}

TEST_F(InsightsTest, ColdStartPutsEveryAuthorAboveAndGivesNoNearEliteTip) {
  // Three posts in the week are too few for an elite median, which is then reported as 0. Even an
  // average quality of 0.1 is not below 0, hence the "above" line.
  seedCommunity(3);
  post(alice_, 0.1, 0.1, 10 * kDay, "A fair title", 9);
  const Value out = insights();
  EXPECT_EQ(out["compare_line"], en("insights.compare_above"));
  EXPECT_DOUBLE_EQ(out["elite_q_p50"].get<double>(), 0);
  for (const Value& tip : out["posts"][0]["tips"]) EXPECT_NE(tip, en("insights.tip_near_elite"));
}

TEST_F(InsightsTest, PostRowsMarkTheEliteAndCarryTranslatedTips) {
  seedCommunity();
  const int64_t old_top = post(alice_, 0.675, 50, 8 * kDay);      // best hot score, but too old
  const int64_t fresh = post(alice_, 0.2, 20, 2 * 3600, "Hi", -1);  // in the week's elite
  // A single real comment row. The total of 4 asserted below does not come from it but from the
  // comment_count of 2 stored on each of alice's two posts.
  insert("INSERT INTO nb_comments (post_id, user_id, body, status) VALUES (?, ?, 'x', 1)",
         {fresh, bob_});
  const Value out = insights();
  ASSERT_EQ(out["posts"].size(), 2u);
  const Value& first = out["posts"][0];
  EXPECT_EQ(first["id"], fresh);  // newest id first
  EXPECT_EQ(first["in_elite"], true);
  EXPECT_EQ(first["topic_url"], "/topic/" + std::to_string(fresh) + "/a-slug");
  EXPECT_EQ(first["view_count"], 7);
  ASSERT_EQ(first["tips"].size(), 3u);
  EXPECT_EQ(first["tips"][0], en("insights.tip_title_short"));
  // Proves that the text is a real translation: if the lookup handed back the key itself, the
  // comparison above would hold with an untranslated tip on both sides.
  EXPECT_NE(en("insights.tip_title_short"), "insights.tip_title_short");
  const Value& second = out["posts"][1];
  EXPECT_EQ(second["id"], old_top);
  EXPECT_EQ(second["in_elite"], false);
  EXPECT_DOUBLE_EQ(second["quality"].get<double>(), 0.68);
  EXPECT_EQ(out["elite_hits"], 1);
  EXPECT_EQ(out["total_comments"], 4);
  // The scores are 0 and -1, so the mean is -0.5; -50 + 0.5 = -49.5 is cut to -49, which gives
  // -0.49.
  EXPECT_DOUBLE_EQ(out["avg_score"].get<double>(), -0.49) << "-0.5 * 100 + 0.5, truncated";
}

TEST_F(InsightsTest, TheMemberCentreShowsTheInsightsPageAndTheOverviewLine) {
  seedCommunity();
  post(alice_, 0.6, 0.1, 10 * kDay, "Workshop <notes>");
  http::Response page = get(pageUser, "/user/insights", "", cookie_);
  EXPECT_EQ(page.status, 200);
  std::string line = en("insights.compare_above");
  // The page holds the line HTML-escaped, so its apostrophes are escaped here before the search.
  // The replacement contains no apostrophe, so searching again from the same position moves on and
  // the loop ends.
  for (size_t at = line.find('\''); at != std::string::npos; at = line.find('\'', at)) {
    line.replace(at, 1, "&#39;");
  }
  EXPECT_TRUE(has(page, line)) << line;
  EXPECT_TRUE(has(page, "Workshop &lt;notes&gt;"));
  EXPECT_TRUE(has(page, "href=\"/user/insights\" aria-current=\"page\""));

  http::Request req = request("/user", "", cookie_);
  // Built directly rather than fetched, so that the template's data can be checked value by value;
  // the rendered page is only searched for its marker attribute.
  MemberPage overview = buildMemberPage(*app_, req, *sessionFor(cookie_));
  EXPECT_EQ(overview.data["InsightsEnabled"], true);
  EXPECT_EQ(overview.data["InsightSummary"], en("insights.compare_above"));
  EXPECT_DOUBLE_EQ(overview.data["InsightAvgQ"].get<double>(), 0.6);
  EXPECT_EQ(overview.data["InsightPostCount"], 1);
  EXPECT_TRUE(has(get(pageUser, "/user", "", cookie_), "data-insight-avg-quality"));
}

TEST_F(InsightsTest, OnlyAZeroSwitchesInsightsOff) {
  // Empty, "off" and "false" all leave the page on. UpsertSetting returns a value that is true on
  // failure, which is why success is asserted with ASSERT_FALSE.
  for (const char* value : {"", "1", "off", "false"}) {
    ASSERT_FALSE(UpsertSetting("insights_enabled", value));
    EXPECT_EQ(buildMemberPage(*app_, request("/user/insights", "", cookie_), *sessionFor(cookie_))
                  .template_name,
              "template/default/user/insights.html")
        << value;
  }
  ASSERT_FALSE(UpsertSetting("insights_enabled", "0"));
  http::Response page = get(pageUser, "/user/insights/", "", cookie_);
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.headers.get("Location"), "/user/");
  MemberPage overview =
      buildMemberPage(*app_, request("/user", "", cookie_), *sessionFor(cookie_));
  EXPECT_EQ(overview.data["InsightsEnabled"], false);
  // With the feature off the summary key is absent altogether, not empty, so a reader of this data
  // must test InsightsEnabled or the key's presence first.
  EXPECT_FALSE(overview.data.contains("InsightSummary"));
  EXPECT_FALSE(has(get(pageUser, "/user", "", cookie_), "/user/insights"));
}

TEST_F(InsightsTest, TheSiteFitReportIsCachedForItsLifetime) {
  seedCommunity();
  EXPECT_EQ(siteFitCacheSeconds(), 600);
  // Zero, negative, fractional and non-numeric settings all fall back to the default of 600
  // seconds; zero does not turn the cache off.
  for (const char* bad : {"0", "x", "-5", "1.5"}) {
    ASSERT_FALSE(UpsertSetting("site_fit_cache_sec", bad));
    EXPECT_EQ(siteFitCacheSeconds(), 600) << bad;
  }
  ASSERT_FALSE(UpsertSetting("site_fit_cache_sec", "120"));
  EXPECT_EQ(getSiteFit(*app_, 7).AllN, 5);
  post(bob_, 0.5, 1, 60);
  clock_ += 119;
  EXPECT_EQ(getSiteFit(*app_, 7).AllN, 5) << "within the lifetime the same report";
  EXPECT_EQ(getSiteFit(*app_, 30).AllN, 6) << "each window has its own entry";
  // A window of 31 days is not accepted and is answered with the 7-day report.
  EXPECT_EQ(getSiteFit(*app_, 31).Days, 7);
  // The 7-day entry is now exactly 120 seconds old. It was still served at 119, so an entry
  // expires on reaching its lifetime, not one second after.
  clock_ += 1;
  EXPECT_EQ(getSiteFit(*app_, 7).AllN, 6) << "expired: computed afresh";
}

TEST_F(InsightsTest, AFailedRebuildKeepsTheLastGoodReport) {
  seedCommunity();
  EXPECT_EQ(getSiteFit(*app_, 7).AllN, 5);
  // One second past the default lifetime of 600, so the next request for 7 days has to rebuild.
  clock_ += 601;
  SetDBForTesting(nullptr);  // the database is gone while the entry expires
  EXPECT_EQ(getSiteFit(*app_, 30).ColdStart, "empty") << "nothing to fall back on";
  EXPECT_EQ(getSiteFit(*app_, 7).AllN, 5) << "the last good report, not an empty one";
  ASSERT_FALSE(db_.Init("nb_"));
  post(bob_, 0.5, 1, 60);
  EXPECT_EQ(getSiteFit(*app_, 30).AllN, 6) << "the failed computation was not cached";
  // The clock has not moved since the fallback was served, so seeing 6 shows that handing out the
  // old report did not start a new lifetime for it.
  EXPECT_EQ(getSiteFit(*app_, 7).AllN, 6);
}

TEST_F(InsightsTest, DistinctCommentersCountLiveCommentsOnce) {
  const int64_t a = post(alice_, 0.1, 1, 60);
  const int64_t b = post(alice_, 0.1, 1, 60);
  const int64_t none = post(alice_, 0.1, 1, 60);
  // Bob comments twice and counts once; alice counts as well although the post is her own, which
  // makes 2.
  for (int64_t user : {bob_, bob_, alice_}) addComment(user, a);
  addComment(bob_, b, 0);
  const auto counts = uniqueCommentersMap({a, b, none});
  // Posts without a live commenter get no entry rather than a zero, so callers must allow for a
  // missing id.
  EXPECT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts.at(a), 2);
  EXPECT_TRUE(uniqueCommentersMap({}).empty());
}

// ---- The quality check -----------------------------------------------------------------

class QualityCheckTest : public InsightsTest {
 protected:
  // Posts the form through the handler as alice. Without the token the request is otherwise the
  // same, so a refusal can be put down to the token alone. The parse is told not to throw on an
  // answer that is not JSON.
  Value check(http::Values form, bool with_token = true) {
    if (with_token) form["_csrf"] = {sessionFor(cookie_)->CSRF};
    http::Request req = request("/api/v1/post/quality-check", "", cookie_);
    req.method = "POST";
    req.body = http::encodeValues(form);
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    http::Response res;
    apiPostQualityCheck(*app_, req, res);
    return Value::parse(res.body, nullptr, false);
  }
};

TEST_F(QualityCheckTest, AnswersTheChecksWithTranslatedTips) {
  Value out = check({{"title", {"Hi"}}, {"body", {""}}, {"post_type", {"LINK"}}});
  ASSERT_EQ(out["success"], true) << out.dump();
  EXPECT_DOUBLE_EQ(out["data"]["quality"].get<double>(), 0.2);
  const Value& checks = out["data"]["checks"];
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0]["key"], "title_len");
  EXPECT_EQ(checks[0]["ok"], false);
  EXPECT_EQ(checks[0]["tip"], en("insights.check_title_len"));
  EXPECT_EQ(checks[3]["key"], "link_body");
  EXPECT_EQ(checks[3]["ok"], true) << "\"LINK\" counts as a text post";
  EXPECT_EQ(out["data"]["tips"][0], en("insights.check_title_len"));
  EXPECT_EQ(out["message"], "");

  // In lower case the type is recognised as a link post, and the empty body now fails the check
  // that "LINK" passed.
  out = check({{"title", {"A proper title"}}, {"body", {""}}, {"post_type", {"link"}}});
  EXPECT_EQ(out["data"]["checks"][3]["ok"], false);
}

TEST_F(QualityCheckTest, GuardsComeInOrder) {
  http::Response res;
  // This request has neither a session nor a token, yet the answer is 401 and not 403: sign-in is
  // judged before the token.
  http::Request anonymous = request("/api/v1/post/quality-check", "", "");
  anonymous.method = "POST";
  apiPostQualityCheck(*app_, anonymous, res);
  EXPECT_EQ(Value::parse(res.body)["error_code"], 401);

  Value out = check({{"title", {"Title"}}}, false);
  EXPECT_EQ(out["error_code"], 403);
  EXPECT_EQ(out["message"], en("api.t002"));

  // \xC3 opens a two-byte UTF-8 sequence that never ends, so the title is not valid text.
  out = check({{"title", {"Bad \xC3"}}});
  EXPECT_EQ(out["error_code"], 400);

  ASSERT_FALSE(UpsertSetting("insights_enabled", "0"));
  out = check({{"title", {"Title"}}});
  EXPECT_EQ(out["error_code"], 403);
  // The code 403 is shared with the missing token, so only the message tells the two refusals
  // apart.
  EXPECT_EQ(out["message"], en("api.t200"));
}

TEST_F(QualityCheckTest, OverlongInputIsRefusedAndStillCountsTowardsTheHourlyLimit) {
  Value out = check({{"title", {std::string(201, 'a')}}});
  EXPECT_EQ(out["error_code"], 3001);
  EXPECT_EQ(out["message"], en("api.s741"));
  out = check({{"title", {"t"}}, {"body", {std::string(100001, 'b')}}});
  EXPECT_EQ(out["error_code"], 3001);
  // Exactly at the limits is fine.
  out = check({{"title", {std::string(200, 'a')}}, {"body", {std::string(100000, 'b')}}});
  EXPECT_EQ(out["success"], true);
  // Three calls were made above, two of them refused as too long. Calls 4 to 60 pass and the 61st
  // gets 429; had the refused ones not counted, it would have been only the 59th and gone through.
  for (int i = 4; i <= 60; ++i) ASSERT_EQ(check({{"title", {"Title"}}})["success"], true) << i;
  out = check({{"title", {"Title"}}});
  EXPECT_EQ(out["error_code"], 429);
  EXPECT_EQ(out["message"], en("api.t201"));
}

}  // namespace
}  // namespace nb::page_test
