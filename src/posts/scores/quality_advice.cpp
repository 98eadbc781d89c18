/*
 * Turns the quality signals of a post into advice, as translation keys. BuildPostTips runs a fixed
 * rule list over a published post, and BuildQualityCheck reports pass or fail rows for a draft
 * whose fields ClampQualityCheckInput can first cut to size. Both judge the text through
 * InspectQualitySignals, so they agree on what counts as short or unstructured.
 */
#include "posts/scores/quality_advice.h"

#include "posts/scores/scores.h"
#include "posts/scores/unicode_text.h"

namespace nb {
namespace {

constexpr size_t kMaxTips = 3;
constexpr int64_t kNeedDiscussMaxCommenters = 2;
constexpr int64_t kNeedDiscussMaxScore = 3;
constexpr size_t kMaxTitleChars = 200;
constexpr size_t kMaxBodyChars = 100000;

bool emptyLinkPost(std::string_view body, std::string_view post_type) {
  return post_type == "link" && detail::trimUnicodeSpace(body).empty();
}

std::string clampRunes(std::string_view text, size_t max_runes, bool& cut) {
  const std::string_view kept = detail::firstRunes(text, max_runes);
  // Only ever sets the flag, so one flag can be shared by several calls: a cut title stays
  // reported when the body fits.
  if (kept.size() < text.size()) cut = true;
  return std::string(kept);
}

}  // namespace

std::vector<PostTip> BuildPostTips(std::string_view title, std::string_view body,
                                   std::string_view post_type, int64_t score,
                                   int64_t unique_commenters, int64_t age_minutes, double quality,
                                   double elite_p80, int64_t elite_median_score) {
  const QualitySignals signals = InspectQualitySignals(title, body, unique_commenters, age_minutes);
  const bool need_discuss = signals.AgeOK && unique_commenters < kNeedDiscussMaxCommenters &&
                            score < kNeedDiscussMaxScore;
  // The last test keeps the tip away when the elite median is 0, where a post with score 0 could
  // otherwise pass.
  const bool near_elite =
      quality >= elite_p80 && score >= elite_median_score && elite_median_score > 0;
  const struct {
    bool holds;
    const char* key;
    const char* tip;
  } rules[] = {
      {signals.TitleShort, "title_short", "insights.tip_title_short"},
      {!signals.BodyLong, "body_short", "insights.tip_body_short"},
      {!signals.HasStructure, "no_structure", "insights.tip_no_structure"},
      {emptyLinkPost(body, post_type), "link_empty", "insights.tip_link_empty"},
      {need_discuss, "need_discuss", "insights.tip_need_discuss"},
      {near_elite, "near_elite", "insights.tip_near_elite"},
  };
  std::vector<PostTip> tips;
  for (const auto& rule : rules) {
    // Earlier rules win: a post with a short title, a short body and no structure uses up all
    // three places, so the link, discussion and elite tips are not reached.
    if (tips.size() == kMaxTips) break;
    if (rule.holds) tips.push_back(PostTip{rule.key, rule.tip});
  }
  return tips;
}

QualityCheckResult BuildQualityCheck(std::string_view title, std::string_view body,
                                     std::string_view post_type) {
  const QualitySignals signals = InspectQualitySignals(title, body, 0, 0);
  QualityCheckResult result;
  // Without the discussion share the best result is 0.35 + 0.25 + 0.15 = 0.75 for a link and 0.60
  // for a text post.
  result.Quality = ComputeQuality(title, body, post_type, 0, 0);
  result.Checks = {
      {"title_len", !signals.TitleShort, "insights.check_title_len"},
      {"body_long", signals.BodyLong, "insights.check_body_long"},
      {"structure", signals.HasStructure, "insights.check_structure"},
      {"link_body", !emptyLinkPost(body, post_type), "insights.check_link_body"},
  };
  // Every row carries its tip, passed or not; only the failed ones are repeated in Tips.
  for (const QualityCheckRow& row : result.Checks) {
    if (!row.OK) result.Tips.push_back(row.Tip);
  }
  return result;
}

QualityCheckInput ClampQualityCheckInput(std::string_view title, std::string_view body,
                                         std::string_view post_type) {
  QualityCheckInput input;
  input.Title = clampRunes(title, kMaxTitleChars, input.Cut);
  input.Body = clampRunes(body, kMaxBodyChars, input.Cut);
  // Any type other than "link", including an empty or unknown one, is treated as text.
  input.PostType = detail::trimUnicodeSpace(post_type) == "link" ? "link" : "text";
  return input;
}

Value toJSON(const PostTip& tip) { return Value{{"key", tip.Key}, {"tip", tip.Tip}}; }

Value toJSON(const QualityCheckRow& row) {
  return Value{{"key", row.Key}, {"ok", row.OK}, {"tip", row.Tip}};
}

Value toJSON(const QualityCheckResult& result) {
  Value checks = Value::array();
  for (const QualityCheckRow& row : result.Checks) checks.push_back(toJSON(row));
  return Value{{"quality", result.Quality}, {"checks", checks}, {"tips", result.Tips}};
}

}  // namespace nb
