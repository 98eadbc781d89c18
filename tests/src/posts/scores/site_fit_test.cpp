/*
 * Exercises the site-fit report, which compares all public posts of a 7 or 30 day window with a
 * smaller elite list and turns the figures into a few sentences. BuildSiteFit takes both lists;
 * the percentile, median, type share, heatmap and board helpers are also called alone on small
 * lists. The sentences can be rebuilt from a finished report with texts from a language pack, and
 * the last test holds that wording against the built-in one. Weekday and hour checks depend on the
 * process time zone, which the fixture sets before its first test.
 */
#include "posts/scores/site_fit.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace nb;

namespace {

// Sunday 2023-11-12 00:01 in UTC+8, the zone the tests run in.
constexpr int64_t kSundayMidnight = 1'699'718'400 + 60;

// Weekday 0 is Sunday. The extra minute in the base puts the result just past the hour, so
// localTime(1, 9) is Monday 09:01 in UTC+8.
int64_t localTime(int weekday, int hour) {
  return kSundayMidnight + int64_t{weekday} * 86400 + int64_t{hour} * 3600;
}

SiteFitPost makePost(int64_t id, std::string type = "text", double quality = 0.5,
                     int64_t score = 1) {
  // CreatedAt, BodyLong and UniqueCommenters keep their defaults, which leaves the peak hour, body
  // and discussion sentences out of a summary until a test sets them.
  SiteFitPost post;
  post.ID = id;
  post.BoardID = 1;
  post.BoardName = "General";
  post.BoardSlug = "general";
  post.PostType = std::move(type);
  post.Quality = quality;
  post.Score = score;
  return post;
}

std::vector<SiteFitPost> makePosts(int count) {
  std::vector<SiteFitPost> posts;
  for (int i = 1; i <= count; ++i) posts.push_back(makePost(i));
  return posts;
}

class SiteFitTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The POSIX form reverses the sign: CST-8 is eight hours ahead of UTC, with no summer time.
    // The setting holds for the whole process, and tzset makes the C library take it up.
    setenv("TZ", "CST-8", 1);
    tzset();
  }
};

TEST_F(SiteFitTest, FewerThanFivePostsIsAnEmptyColdStart) {
  const std::vector<SiteFitPost> all = makePosts(4);
  // Four posts are one too few, so averages and shares stay empty or 0 although two elite posts
  // are given. The counts, the days and the truncation flag are still passed on.
  const SiteFitResult result = BuildSiteFit(30, all, {all[0], all[1]}, true);
  EXPECT_EQ(toJSON(result), Value::parse(R"({
      "days": 30, "all_n": 4, "elite_n": 2, "cold_start": "empty",
      "summary_lines": ["样本不足（窗口内公开帖 < 5）。建议积累内容后再看站适配。"],
      "type_compare": {}, "quality": {}, "discuss_rate": 0, "boards_top": [], "heatmap": [],
      "low_quality_rate": 0, "all_truncated": true, "elite_q_p50": 0, "elite_q_p80": 0,
      "elite_median_score": 0})"));
}

TEST_F(SiteFitTest, DaysAreSevenUnlessThirty) {
  EXPECT_EQ(BuildSiteFit(30, {}, {}, false).Days, 30);
  EXPECT_EQ(BuildSiteFit(14, {}, {}, false).Days, 7);
}

TEST_F(SiteFitTest, SparseEliteGetsThePrefix) {
  const std::vector<SiteFitPost> all = makePosts(5);
  // Five posts are enough for a report, but fewer than three elite posts mark it sparse and put a
  // caution in front of the first sentence.
  const SiteFitResult sparse = BuildSiteFit(7, all, {all[0], all[1]}, false);
  EXPECT_EQ(sparse.ColdStart, "sparse");
  EXPECT_EQ(sparse.SummaryLines.front(),
            "初步观察（样本偏少）：近7日窗口内公开帖 5 篇，当前热门圈（Top50）2 篇。");

  const SiteFitResult ok = BuildSiteFit(7, all, {all[0], all[1], all[2]}, false);
  EXPECT_EQ(ok.ColdStart, "ok");
  EXPECT_EQ(ok.SummaryLines.front(), "近7日窗口内公开帖 5 篇，当前热门圈（Top50）3 篇。");
}

TEST_F(SiteFitTest, NoEliteGivesZeroEliteFiguresAndTheLinkLine) {
  std::vector<SiteFitPost> all = makePosts(5);
  all[0].PostType = "link";
  const SiteFitResult result = BuildSiteFit(7, all, {}, false);
  EXPECT_EQ(result.EliteQP50, 0);
  EXPECT_EQ(result.EliteMedianScore, 0);
  EXPECT_EQ(result.DiscussRate, 0);
  ASSERT_TRUE(result.Quality.has_value());
  EXPECT_EQ(result.Quality->EliteAvg, 0);
  EXPECT_DOUBLE_EQ(result.Quality->AllAvg, 0.5);
  EXPECT_EQ(result.SummaryLines,
            (std::vector<std::string>{
                "初步观察（样本偏少）：近7日窗口内公开帖 5 篇，当前热门圈（Top50）0 篇。",
                "热门圈平均质量分 0.00（全站发帖平均 0.50）。",
                "链接帖在热门圈占比偏低；发布链接时建议补充点评正文。",
            }));

  all[0].PostType = "text";
  EXPECT_EQ(BuildSiteFit(7, all, {}, false).SummaryLines.size(), 2u);
}

TEST_F(SiteFitTest, PercentilesAndMedian) {
  std::vector<SiteFitPost> elite;
  for (double q : {1.0, 0.4, 0.8, 0.2, 0.6}) elite.push_back(makePost(1, "text", q));
  // The index is (n - 1) * p rounded down, without interpolation. For five values sorted from 0.2
  // to 1.0, p = 0.8 gives 3.2, so index 3, which holds 0.8.
  EXPECT_DOUBLE_EQ(percentileQuality(elite, 0.5), 0.6);
  EXPECT_DOUBLE_EQ(percentileQuality(elite, 0.8), 0.8);
  elite.pop_back();  // 1.0, 0.4, 0.8, 0.2: p = 0.5 takes index 1
  EXPECT_DOUBLE_EQ(percentileQuality(elite, 0.5), 0.4);
  EXPECT_DOUBLE_EQ(percentileQuality({makePost(1, "text", 0.7)}, 0.5), 0.7);
  EXPECT_DOUBLE_EQ(percentileQuality({makePost(1, "text", 0.7)}, 0.8), 0.7);
  EXPECT_EQ(percentileQuality({}, 0.8), 0);

  std::vector<SiteFitPost> scored;
  for (int64_t score : {12, 1, 9, 5}) scored.push_back(makePost(1, "text", 0, score));
  // Sorted, the scores are 1, 5, 9, 12. With an even count the upper of the two middle ones is
  // taken, not their mean of 7.
  EXPECT_EQ(medianScore(scored), 9);
  EXPECT_EQ(medianScore({}), 0);
}

TEST_F(SiteFitTest, EliteAverageIsRoundedInFiguresButNotInTheSentence) {
  std::vector<SiteFitPost> all = makePosts(5);
  for (SiteFitPost& post : all) post.Quality = 0.85;
  const SiteFitResult result = BuildSiteFit(7, all, {all[0], all[1], all[2]}, false);
  // The quality object rounds to one decimal, 0.85 to 0.9, while EliteQP50 and the sentence keep
  // 0.85. A sentence built from the rounded figures would read 0.90.
  EXPECT_EQ(toJSON(result)["quality"],
            Value::parse(R"({"elite_avg": 0.9, "elite_p50": 0.9, "elite_p80": 0.9,
                             "all_avg": 0.9})"));
  EXPECT_DOUBLE_EQ(result.EliteQP50, 0.85);
  EXPECT_EQ(result.SummaryLines[1], "热门圈平均质量分 0.85（全站发帖平均 0.85）。");
}

TEST_F(SiteFitTest, TypeShareCountsExactTypes) {
  const TypeShare share = typeShare({makePost(1, "link"), makePost(2, "Link"), makePost(3, ""),
                                     makePost(4, "text"), makePost(5, "video")});
  // The empty type counts as text, which makes two of five; Link with a capital and video both go
  // to Other.
  EXPECT_DOUBLE_EQ(share.Text, 40);
  EXPECT_DOUBLE_EQ(share.Link, 20);
  EXPECT_DOUBLE_EQ(share.Other, 40);
  EXPECT_DOUBLE_EQ(typeShare({makePost(1), makePost(2, "link"), makePost(3, "link")}).Text, 33.3);
  EXPECT_EQ(toJSON(typeShare({})), Value::parse(R"({"text": 0, "link": 0, "other": 0})"));
}

TEST_F(SiteFitTest, AtMostFiveSummaryLines) {
  std::vector<SiteFitPost> all;
  std::vector<SiteFitPost> elite;
  for (int i = 1; i <= 5; ++i) {
    SiteFitPost strong = makePost(i, "text", 0.9, 10);
    strong.BodyLong = true;
    strong.UniqueCommenters = 2;
    strong.CreatedAt = localTime(1, 9);
    elite.push_back(strong);
    all.push_back(strong);
    all.push_back(makePost(100 + i, "link", 0.2, 0));
  }
  // These posts would also earn the peak hour and low quality sentences. Those come last in the
  // order and fall away, while the heatmap and the rate of 50 stay in the result.
  const SiteFitResult result = BuildSiteFit(7, all, elite, false);
  EXPECT_DOUBLE_EQ(result.LowQualityRate, 50);
  ASSERT_FALSE(result.Heatmap.empty());
  EXPECT_EQ(result.SummaryLines,
            (std::vector<std::string>{
                "近7日窗口内公开帖 10 篇，当前热门圈（Top50）5 篇。",
                "热门圈平均质量分 0.90（全站发帖平均 0.55）。",
                "热门圈里正文较完整的帖约占 100%，说明本站更适配有实质说明的内容。",
                "链接帖在热门圈占比偏低；发布链接时建议补充点评正文。",
                "热门圈约 100% 的帖具备多名独特评论者，讨论型内容更易站稳。",
            }));
}

TEST_F(SiteFitTest, PeakHourLineAndLowQualityLine) {
  struct Case {
    int weekday, hour;
    const char* line;
  } cases[] = {
      {1, 9, "热门圈帖子更多出现在周一 09–10 时段（按发帖时间统计）。"},
      {3, 23, "热门圈帖子更多出现在周三 23–23 时段（按发帖时间统计）。"},
      {0, 0, "热门圈帖子更多出现在周日 00–01 时段（按发帖时间统计）。"},
  };
  // The span ends at the next hour but stops at 23, so a peak at 23 reads 23–23 and not 23–24.
  for (const Case& c : cases) {
    std::vector<SiteFitPost> all = makePosts(5);
    for (SiteFitPost& post : all) post.CreatedAt = localTime(c.weekday, c.hour);
    // One weak post in five makes the low quality share 20 percent and the overall average (4 *
    // 0.5 + 0.25) / 5 = 0.45.
    all[4].Quality = 0.25;
    all[4].Score = 0;
    const SiteFitResult result = BuildSiteFit(7, all, {all[0], all[1], all[2]}, false);
    EXPECT_EQ(result.SummaryLines,
              (std::vector<std::string>{
                  "近7日窗口内公开帖 5 篇，当前热门圈（Top50）3 篇。",
                  "热门圈平均质量分 0.50（全站发帖平均 0.45）。",
                  c.line,
                  "窗口内低质信号帖约占 20%（质量分很低且净票未转正），可完善版规引导。",
              }));
  }
}

TEST_F(SiteFitTest, HeatmapUsesLocalTimeAndTheFirstPeakReached) {
  std::vector<SiteFitPost> posts(5, makePost(1));
  posts[0].CreatedAt = localTime(1, 9);
  posts[1].CreatedAt = localTime(2, 10);
  posts[2].CreatedAt = localTime(2, 10);  // (2, 10) reaches 2 first
  posts[3].CreatedAt = localTime(1, 9);   // (1, 9) only equals it
  posts[4].CreatedAt = 0;                 // not counted
  // The peak moves only when a count is strictly higher, so with two cells at 2 the order of the
  // posts decides and (2, 10) stays.
  const HeatmapBuckets heatmap = heatmapBuckets(posts);
  EXPECT_EQ(heatmap.PeakWeekdayName, "周二");
  EXPECT_EQ(heatmap.PeakHour, 10);
  Value rows = Value::array();
  for (const HeatmapCell& cell : heatmap.Cells) rows.push_back(toJSON(cell));
  EXPECT_EQ(rows, Value::parse(R"([{"weekday": 1, "hour": 9, "count": 2},
                                   {"weekday": 2, "hour": 10, "count": 2}])"));

  // Saturday 16:00 UTC is already Sunday midnight in UTC+8.
  SiteFitPost utc_saturday = makePost(1);
  utc_saturday.CreatedAt = 1'699'718'400;
  const HeatmapBuckets local = heatmapBuckets({utc_saturday});
  EXPECT_EQ(local.PeakWeekdayName, "周日");
  EXPECT_EQ(local.PeakHour, 0);

  // Hour 0 can mean midnight, as just above, or no data at all; the empty weekday name tells the
  // two apart.
  const HeatmapBuckets none = heatmapBuckets({makePost(1)});
  EXPECT_TRUE(none.Cells.empty());
  EXPECT_EQ(none.PeakWeekdayName, "");
  EXPECT_EQ(none.PeakHour, 0);
}

SiteFitPost boardPost(int64_t board_id, std::string slug) {
  SiteFitPost post = makePost(1);
  post.BoardID = board_id;
  post.BoardName = "Board " + std::to_string(board_id);
  post.BoardSlug = std::move(slug);
  return post;
}

TEST_F(SiteFitTest, BoardTopOrdersByCountThenId) {
  std::vector<SiteFitPost> posts;
  for (int i = 0; i < 4; ++i) posts.push_back(boardPost(9, "nine"));
  for (int i = 0; i < 4; ++i) posts.push_back(boardPost(3, "three"));
  posts.push_back(boardPost(7, ""));
  posts.push_back(boardPost(7, "/c# 中/"));  // fills the empty slug
  posts.push_back(boardPost(8, ""));

  // A limit of 0 means no limit. Boards 3 and 9 both have four posts, and the lower id comes first
  // although 9 was added earlier.
  const std::vector<BoardRow> rows = boardTop(posts, 0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(toJSON(rows[0]), Value::parse(R"({"board_id": 3, "board_name": "Board 3",
      "board_slug": "three", "count": 4, "board_url": "/board/three"})"));
  EXPECT_EQ(rows[1].BoardID, 9);
  // The slug is reported as stored, but the URL drops its outer slashes and percent-encodes the
  // UTF-8 bytes, so 中 becomes %E4%B8%AD.
  EXPECT_EQ(toJSON(rows[2]), Value::parse(R"({"board_id": 7, "board_name": "Board 7",
      "board_slug": "/c# 中/", "count": 2, "board_url": "/board/c%23%20%E4%B8%AD"})"));
  // Without a slug there is nothing to link to, so board_url is left out altogether.
  EXPECT_EQ(toJSON(rows[3]), Value::parse(R"({"board_id": 8, "board_name": "Board 8",
      "board_slug": "", "count": 1})"));
  EXPECT_EQ(boardTop(posts, 2).size(), 2u);
  EXPECT_EQ(boardTop(posts, 10).size(), 4u);
}

// The language packs word the same sentences: the zh-cn pack gives the built-in wording word for
// word, the en pack the same figures without any Chinese.
Value packTexts(const std::string& lang) {
  std::ifstream in(std::string(NB_SOURCE_DIR) + "/language/" + lang + "/admin_feed_pool.json");
  std::stringstream text;
  text << in.rdbuf();
  return Value::parse(text.str());
}

TEST_F(SiteFitTest, PacksWordTheSummarySentences) {
  const Value zh = packTexts("zh-cn");
  const Value en = packTexts("en");
  auto from = [](const Value& pack) {
    // The returned function refers to the pack and does not own it, so zh and en must outlive it.
    // A missing key comes back as the key itself, which the search for "site_fit." below is there
    // to catch.
    return [&pack](const std::string& key) { return pack.contains(key) ? pack[key].get<std::string>() : key; };
  };

  std::vector<SiteFitResult> reports;
  reports.push_back(BuildSiteFit(7, makePosts(4), {}, false));  // cold start
  std::vector<SiteFitPost> linked = makePosts(5);
  linked[0].PostType = "link";
  reports.push_back(BuildSiteFit(30, linked, {}, false));  // sparse, with the link line
  std::vector<SiteFitPost> all;
  std::vector<SiteFitPost> elite;
  for (int i = 1; i <= 5; ++i) {
    SiteFitPost strong = makePost(i, "text", 0.9, 10);
    strong.BodyLong = true;
    strong.UniqueCommenters = 2;
    elite.push_back(strong);
    all.push_back(strong);
  }
  reports.push_back(BuildSiteFit(7, all, elite, false));  // body share and discussion
  // One report per weekday makes the packs word all seven day names; the weak fifth post brings in
  // the low quality sentence as well.
  for (int weekday = 0; weekday < 7; ++weekday) {
    std::vector<SiteFitPost> timed = makePosts(5);
    for (SiteFitPost& post : timed) post.CreatedAt = localTime(weekday, 22);
    timed[4].Quality = 0.25;
    timed[4].Score = 0;
    reports.push_back(BuildSiteFit(7, timed, {timed[0], timed[1], timed[2]}, false));
  }

  auto plainASCII = [](const std::string& line) {
    // The UTF-8 bytes of Chinese text are 0x80 or higher. Where char is signed they are negative
    // and would pass this comparison without the cast.
    return std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  for (const SiteFitResult& report : reports) {
    EXPECT_EQ(summaryLinesFrom(report, from(zh)), report.SummaryLines);
    const std::vector<std::string> english = summaryLinesFrom(report, from(en));
    ASSERT_EQ(english.size(), report.SummaryLines.size());
    for (const std::string& line : english) {
      EXPECT_EQ(line.find("%s"), std::string::npos) << line;
      EXPECT_EQ(line.find("site_fit."), std::string::npos) << line;
      EXPECT_TRUE(plainASCII(line)) << line;
    }
  }
  EXPECT_EQ(summaryLinesFrom(reports[1], from(en)).front(),
            "A first look (few samples): In the last 30 days: 5 public posts, 0 of them in the hot "
            "circle (top 50) now.");
}

}  // namespace
