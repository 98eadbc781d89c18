/*
 * Checks the advice given on a post: short tips chosen by ordered rules, a table of passed and
 * failed checks with a quality value, and the clamping of title, body and type. Clamped input is
 * also fed into the check builder, where the resulting type decides how the link row comes out.
 */
#include "posts/scores/quality_advice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nb;

namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The 400 letters just meet the length rule, as line breaks are not counted, and the blank line
// between two filled paragraphs meets the structure rule.
const std::string kLongStructuredBody = repeat("a", 200) + "\n\n" + repeat("b", 200);

std::vector<std::string> tipKeys(const std::vector<PostTip>& tips) {
  std::vector<std::string> keys;
  for (const PostTip& tip : tips) keys.push_back(tip.Key);
  return keys;
}

using Keys = std::vector<std::string>;

TEST(BuildPostTipsTest, KeepsTheFirstThreeRulesThatHold) {
  // The empty link body would earn link_empty too, as the next call shows, but the short title
  // takes one of the three places and pushes it out.
  const std::vector<PostTip> tips = BuildPostTips("ab", "", "link", 0, 0, 60, 0.2, 0.5, 1);
  EXPECT_EQ(tipKeys(tips), (Keys{"title_short", "body_short", "no_structure"}));
  EXPECT_EQ(tips[0].Tip, "insights.tip_title_short");
  EXPECT_EQ(toJSON(tips[2]),
            Value::parse(R"({"key": "no_structure", "tip": "insights.tip_no_structure"})"));

  EXPECT_EQ(tipKeys(BuildPostTips("Long title", " ", "link", 0, 0, 0, 0, 0.5, 1)),
            (Keys{"body_short", "no_structure", "link_empty"}));
}

TEST(BuildPostTipsTest, DiscussionAndEliteTips) {
  const std::string title = "Ten chars!";
  EXPECT_EQ(tipKeys(BuildPostTips(title, kLongStructuredBody, "text", 2, 1, 45, 0.6, 0.9, 5)),
            (Keys{"need_discuss"}));
  EXPECT_TRUE(BuildPostTips(title, kLongStructuredBody, "text", 2, 1, 29, 0.6, 0.9, 5).empty());
  EXPECT_TRUE(BuildPostTips(title, kLongStructuredBody, "text", 3, 1, 45, 0.6, 0.9, 5).empty());

  // The fourth argument 5 equals the last one and the seventh 0.9 equals the eighth, so equality
  // is enough; 4 against 5 or 0.8 against 0.9 gives no tip.
  EXPECT_EQ(tipKeys(BuildPostTips(title, kLongStructuredBody, "text", 5, 2, 45, 0.9, 0.9, 5)),
            (Keys{"near_elite"}));
  EXPECT_TRUE(BuildPostTips(title, kLongStructuredBody, "text", 4, 2, 45, 0.9, 0.9, 5).empty());
  EXPECT_TRUE(BuildPostTips(title, kLongStructuredBody, "text", 5, 2, 45, 0.8, 0.9, 5).empty());
  // A zero or negative median turns near_elite off, although 9 and 1 would clear bars of 0 or
  // less.
  for (int64_t median : {0, -2}) {
    EXPECT_TRUE(BuildPostTips(title, kLongStructuredBody, "text", 9, 2, 45, 1, 0, median).empty());
  }
}

TEST(BuildQualityCheckTest, EmptyLinkPost) {
  const QualityCheckResult result = BuildQualityCheck("A fine title", "", "link");
  EXPECT_EQ(result.Quality, 0);
  EXPECT_EQ(toJSON(result), Value::parse(R"({
      "quality": 0,
      "checks": [
        {"key": "title_len", "ok": true, "tip": "insights.check_title_len"},
        {"key": "body_long", "ok": false, "tip": "insights.check_body_long"},
        {"key": "structure", "ok": false, "tip": "insights.check_structure"},
        {"key": "link_body", "ok": false, "tip": "insights.check_link_body"}],
      "tips": ["insights.check_body_long", "insights.check_structure",
               "insights.check_link_body"]})"));

  // A three-character title sets the quality to 0.2 outright, which is more than the 0 that the
  // same empty post gets with a good title.
  const QualityCheckResult short_title = BuildQualityCheck("abc", "", "link");
  EXPECT_DOUBLE_EQ(short_title.Quality, 0.2);
  EXPECT_EQ(short_title.Tips.front(), "insights.check_title_len");
}

TEST(BuildQualityCheckTest, DiscussionNeverCountsAndAllPassingGivesNoTips) {
  const QualityCheckResult result = BuildQualityCheck("A fine title", kLongStructuredBody, "link");
  // Length and structure give 0.6 together and the filled link body 0.15. The missing 0.25 belongs
  // to discussion, which has no row here, so passing every row still stops at 0.75.
  EXPECT_NEAR(result.Quality, 0.75, 1e-9);
  EXPECT_TRUE(result.Tips.empty());
  for (const QualityCheckRow& row : result.Checks) EXPECT_TRUE(row.OK) << row.Key;
}

TEST(ClampQualityCheckInputTest, PostTypeIsLinkOrText) {
  struct Case {
    const char* given;
    const char* type;
  } cases[] = {
      {"link", "link"}, {" link\n", "link"}, {"LINK", "text"}, {"", "text"}, {"video", "text"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ClampQualityCheckInput("t", "b", c.given).PostType, c.type) << c.given;
  }
  const QualityCheckInput input = ClampQualityCheckInput("t", "", "LINK");
  const QualityCheckResult check = BuildQualityCheck(input.Title, input.Body, input.PostType);
  // Index 3 is the link_body row. It passes with an empty body because LINK was turned into text,
  // and the rule asks nothing of a text post.
  EXPECT_TRUE(check.Checks[3].OK);
}

TEST(ClampQualityCheckInputTest, CutsTitleAndBodyInCharacters) {
  const std::string han = "中";
  QualityCheckInput input = ClampQualityCheckInput(repeat(han, 201), "body", "text");
  EXPECT_EQ(input.Title, repeat(han, 200));
  EXPECT_EQ(input.Body, "body");
  EXPECT_TRUE(input.Cut);

  input = ClampQualityCheckInput(repeat(han, 200), repeat("é", 100000), "text");
  EXPECT_EQ(input.Title, repeat(han, 200));
  EXPECT_EQ(input.Body.size(), 200000u);
  EXPECT_FALSE(input.Cut);

  // With both spaces the title has 201 characters, so the cut drops the trailing space. Trimming
  // first would leave 199 and nothing to cut.
  input = ClampQualityCheckInput(" " + repeat("x", 199) + " ", repeat("y", 100001), "text");
  EXPECT_EQ(input.Title, " " + repeat("x", 199));  // counted before trimming
  EXPECT_EQ(input.Body, repeat("y", 100000));
  EXPECT_TRUE(input.Cut);
}

}  // namespace
