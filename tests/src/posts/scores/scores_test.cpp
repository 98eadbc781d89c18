/*
 * Pins down the ranking arithmetic with worked numbers: the hot score made of score, quality and
 * age parts, the feed score that adds a limited boost, the quality value with the text tests
 * beneath it, and the elapsed hours. Quality is a sum of fixed shares unless a short title
 * replaces the sum with 0.2. Time-dependent cases pass in a fixed moment, apart from one check
 * against the real clock.
 */
#include "posts/scores/scores.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "posts/scores/hours_since.h"

using namespace nb;

namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string kHan = "中";
// 400 letters in two paragraphs: long and structured.
const std::string kLongStructuredBody = repeat("a", 200) + "\n\n" + repeat("b", 200);
const std::string kGoodTitle = "A good title";

// The score part is the base-10 logarithm, the quality part 1.2 times the quality, and the penalty
// one point per 12 hours. Score 100, quality 0.85 and 6 hours give 2 + 1.02 - 0.5 = 2.52.
TEST(ComputeHotPartsTest, WorkedExamples) {
  struct Case {
    int64_t score;
    double quality, age_hours, score_part, quality_part, age_penalty, hot;
  } cases[] = {
      {0, 0.6, 0, 0, 0.72, 0, 0.72},
      {100, 0.85, 6, 2, 1.02, 0.5, 2.52},
      {1000, 1.0, 24, 3, 1.2, 2, 2.2},
      {-7, 0.2, 48, 0, 0.24, 4, -3.76},
      {37, 0.6, 3.5, 1.5682, 0.72, 0.2917, 1.9965},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    const HotParts parts = ComputeHotParts(c.score, c.quality, c.age_hours);
    EXPECT_NEAR(parts.ScorePart, c.score_part, 1e-4);
    EXPECT_NEAR(parts.QualityPart, c.quality_part, 1e-9);
    EXPECT_NEAR(parts.AgePenalty, c.age_penalty, 1e-4);
    EXPECT_NEAR(parts.HotScore, c.hot, 1e-4);
  }
}

TEST(ComputeHotPartsTest, LowScoresAndFutureAgesGiveNoBonus) {
  // A score of 1 has logarithm 0 and lower scores are held to the same part, since zero and
  // negative numbers have no logarithm.
  for (int64_t score : {int64_t{-3}, int64_t{0}, int64_t{1}, std::numeric_limits<int64_t>::min()}) {
    EXPECT_EQ(ComputeHotParts(score, 0, 0).ScorePart, 0) << score;
  }
  EXPECT_DOUBLE_EQ(ComputeHotParts(10, 0, 0).ScorePart, 1);
  // Thirty hours in the future would otherwise make the penalty -2.5 and lift the hot score from
  // 0.6 to 3.1.
  const HotParts future = ComputeHotParts(0, 0.5, -30);
  EXPECT_EQ(future.AgePenalty, 0);
  EXPECT_DOUBLE_EQ(future.HotScore, 0.6);
}

TEST(ComputeFeedScoreTest, BoostIsClampedAndEnds) {
  const int64_t now = 1'700'000'000;
  struct Case {
    double boost;
    int64_t boost_until;
    double feed;
  } cases[] = {
      {3, 0, 5.52},          // no end
      {9, 0, 7.52},          // clamped to 5
      {-8, 0, -2.48},        // clamped to -5
      {3, now - 10, 2.52},   // ended
      {3, now, 2.52},        // ends exactly now
      {3, now + 1, 5.52},    // still running
      {4, -100, 6.52},       // a negative end means no end
      {12, now - 1, 2.52},   // an ended boost is 0 whatever its stored value
      {12, now + 60, 7.52},  // a running boost of 12 counts as 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.boost << " until " << c.boost_until);
    // Score 100, quality 0.85 and age 6 give a hot score of 2.52, so the expected value is 2.52
    // plus the boost in force, held between -5 and 5.
    EXPECT_NEAR(ComputeFeedScore(100, 0.85, 6, c.boost, c.boost_until, now), c.feed, 1e-9);
  }
}

TEST(ComputeQualityTest, WorkedExamples) {
  // Length and structure give 0.6 together, discussion 0.25 and a link with a body 0.15. The last
  // case earns all of these yet ends at 0.2 for its three-letter title.
  EXPECT_NEAR(ComputeQuality(kGoodTitle, kLongStructuredBody, "text", 3, 45), 0.85, 1e-9);
  EXPECT_DOUBLE_EQ(ComputeQuality(kGoodTitle, kLongStructuredBody, "link", 3, 45), 1.0);
  EXPECT_NEAR(ComputeQuality(kGoodTitle, "see this", "link", 0, 10), 0.15, 1e-9);
  EXPECT_DOUBLE_EQ(ComputeQuality("abc", kLongStructuredBody, "link", 3, 45), 0.2);
}

TEST(ComputeQualityTest, TitleIsTrimmedAndCountedInCharacters) {
  EXPECT_DOUBLE_EQ(ComputeQuality("   abc   ", kLongStructuredBody, "text", 3, 45), 0.2);
  EXPECT_DOUBLE_EQ(ComputeQuality("\u3000abc\u00a0", kLongStructuredBody, "text", 3, 45), 0.2);
  EXPECT_NEAR(ComputeQuality("abcd", kLongStructuredBody, "text", 3, 45), 0.85, 1e-9);
  EXPECT_NEAR(ComputeQuality("中文标题", kLongStructuredBody, "text", 3, 45), 0.85, 1e-9);
}

TEST(ComputeQualityTest, SharesThatDoNotCount) {
  struct Case {
    const char* name;
    std::string body;
    const char* type;
    int64_t commenters, minutes;
  } cases[] = {
      {"Link with a capital L", "a body", "Link", 0, 0},
      {"link post with a blank body", " \n\t\u3000 ", "link", 0, 0},
      {"discussion too young", "x", "text", 10, 29},
      {"one commenter", "x", "text", 1, 300},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeQuality(kGoodTitle, c.body, c.type, c.commenters, c.minutes), 0) << c.name;
  }
  // Two commenters and 30 minutes are the lowest values that earn the discussion share.
  EXPECT_NEAR(ComputeQuality(kGoodTitle, "x", "text", 2, 30), 0.25, 1e-9);
}

TEST(ComputeQualityTest, IsAlwaysASumOfShares) {
  // These are the totals, in hundredths, of the subsets of 15, 25, 25 and 35, so a changed weight
  // needs a new list.
  const std::set<int> allowed = {0, 15, 25, 35, 40, 50, 60, 65, 75, 85, 100};
  const std::string bodies[] = {"", "short", "p1\n\np2", repeat("x", 400), kLongStructuredBody};
  for (const std::string& body : bodies) {
    for (const char* type : {"text", "link"}) {
      for (int64_t commenters : {0, 2}) {
        const double quality = ComputeQuality(kGoodTitle, body, type, commenters, 60);
        EXPECT_LE(quality, 1.0);
        // Adding 0.5 before the cast rounds to the nearest integer; a binary sum just under 0.85
        // would otherwise be cut to 84.
        EXPECT_TRUE(allowed.count(static_cast<int>(quality * 100 + 0.5))) << quality;
      }
    }
  }
}

// Either 200 Han characters or 400 non-space characters are enough, and Han count towards both:
// 199 + 200 = 399 fails, 199 + 201 = 400 passes.
TEST(ContentLongEnoughTest, CountsHanAndNonSpaceCharacters) {
  EXPECT_FALSE(ContentLongEnough(repeat(kHan, 199) + repeat("a", 200)));
  EXPECT_TRUE(ContentLongEnough(repeat(kHan, 199) + repeat("a", 201)));
  EXPECT_TRUE(ContentLongEnough(repeat(kHan, 200)));
  EXPECT_FALSE(ContentLongEnough(repeat("a ", 399)));
  EXPECT_FALSE(ContentLongEnough(repeat("a\u3000", 399)));  // ideographic space is white space
  EXPECT_TRUE(ContentLongEnough(repeat("\xC3\xA9", 400)));  // é counts once, not per byte
  EXPECT_FALSE(ContentLongEnough(repeat("\xC3\xA9", 399)));
}

TEST(ContentLongEnoughTest, EachInvalidByteIsOneCharacter) {
  EXPECT_TRUE(ContentLongEnough(repeat("\xFF", 400)));
  EXPECT_FALSE(ContentLongEnough(repeat("\xFF", 399)));
  // A truncated sequence must not swallow the Han character after it.
  EXPECT_TRUE(ContentLongEnough(repeat("\xE4" + kHan, 200)));
  // Overlong and surrogate encodings are invalid bytes, not characters.
  EXPECT_TRUE(ContentLongEnough(repeat("\xC0\xA0", 200)));
  // 134 groups of three invalid bytes make 402 characters; read as one character per group they
  // would be 134 and fail.
  EXPECT_TRUE(ContentLongEnough(repeat("\xED\xA0\x80", 134)));
}

TEST(HasStructureTest, Cases) {
  // A blank line counts only with text after it, and with bare line feeds. A list marker may be
  // indented but needs a space after it: a dash, an asterisk or the number 1 with a full stop.
  struct Case {
    const char* text;
    bool structured;
  } cases[] = {
      {"one\n\ntwo", true},        {"one\n\n \n\n", false},         {"one\r\n\r\ntwo", false},
      {"intro\n   - item", true},  {"intro\n* item", true},         {"intro\n1. first", true},
      {"intro\n-", false},         {"intro\n-item", false},         {"intro\n1) first", false},
      {"intro\n2. second", false}, {"intro\n\u2022 bullet", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasStructure(c.text), c.structured) << c.text;
}

TEST(InspectQualitySignalsTest, FillsEverySignalEvenForAShortTitle) {
  const QualitySignals signals = InspectQualitySignals(" ab ", kLongStructuredBody, 4, 30);
  EXPECT_TRUE(signals.TitleShort);
  EXPECT_TRUE(signals.BodyLong);
  EXPECT_TRUE(signals.HasStructure);
  EXPECT_EQ(signals.UniqueCommenters, 4);
  EXPECT_EQ(signals.AgeMinutes, 30);
  EXPECT_TRUE(signals.AgeOK);
  EXPECT_FALSE(InspectQualitySignals(kGoodTitle, "", 0, 29).AgeOK);
  EXPECT_EQ(toJSON(signals), Value::parse(R"({"title_short":true,"body_long":true,
      "has_structure":true,"unique_commenters":4,"age_minutes":30,"age_ok":true})"));
}

TEST(HoursSinceTest, ElapsedHoursWithFractions) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const std::chrono::system_clock::time_point now{seconds(1'700'000'000)};
  EXPECT_DOUBLE_EQ(hoursSince(1'700'000'000 - 5400, now), 1.5);
  EXPECT_DOUBLE_EQ(hoursSince(1'700'000'000 + 3600, now), -1.0);
  // Seconds since 1970 held as a double resolve only about 0.2 microseconds at this size, so one
  // nanosecond survives only if the difference is not taken between two such doubles.
  EXPECT_DOUBLE_EQ(hoursSince(1'700'000'000, now + nanoseconds(1)), 1 / 3.6e12);
}

TEST(HoursSinceTest, ExtremeTimesDoNotOverflow) {
  const std::chrono::system_clock::time_point now{std::chrono::seconds(1'700'000'000)};
  // Subtracting this value from now in 64-bit seconds would overflow, as would converting it to
  // nanoseconds. The true distance is about 9.2e18 seconds, or 2.56e15 hours.
  EXPECT_GT(hoursSince(std::numeric_limits<int64_t>::min(), now), 2e15);
  EXPECT_LT(hoursSince(std::numeric_limits<int64_t>::max(), now), -2e15);
  EXPECT_GT(hoursSince(0), 470'000);  // the real clock: more than 53 years since 1970
}

}  // namespace
