#pragma once
// Advice to authors: up to three tips for a published post, and the check of an unsent post.
// Tips and checks carry translation keys; the caller translates them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

namespace nb {

struct PostTip {
  std::string Key;  // the tip's identifier, e.g. "title_short"
  std::string Tip;  // translation key of its text
};

// At most 3 tips, in rule order.
std::vector<PostTip> BuildPostTips(std::string_view title, std::string_view body,
                                   std::string_view post_type, int64_t score,
                                   int64_t unique_commenters, int64_t age_minutes, double quality,
                                   double elite_p80, int64_t elite_median_score);

struct QualityCheckRow {
  std::string Key;
  bool OK = false;
  std::string Tip;  // translation key, or its text once translated
};

struct QualityCheckResult {
  double Quality = 0;
  std::vector<QualityCheckRow> Checks;  // "title_len", "body_long", "structure", "link_body"
  std::vector<std::string> Tips;        // the tip of every row that is not ok, in row order
};

// Checks a post before it is sent: no commenters and age 0, so discussion never counts.
QualityCheckResult BuildQualityCheck(std::string_view title, std::string_view body,
                                     std::string_view post_type);

struct QualityCheckInput {
  std::string Title;     // at most 200 characters
  std::string Body;      // at most 100000 characters
  std::string PostType;  // "link" or "text"
  bool Cut = false;      // the title or the body was shortened
};

QualityCheckInput ClampQualityCheckInput(std::string_view title, std::string_view body,
                                         std::string_view post_type);

Value toJSON(const PostTip& tip);
Value toJSON(const QualityCheckRow& row);
Value toJSON(const QualityCheckResult& result);

}  // namespace nb
