#pragma once
// Post ranking numbers: quality (0..1), hot score and feed score. Pure functions: callers pass
// the ages, the current time and the counts; nothing here reads a clock, a setting or a table.
#include <cstdint>
#include <string_view>

#include "platform/base/json.h"

namespace nb {

// Which quality criteria a post meets.
struct QualitySignals {
  bool TitleShort = false;  // trimmed title has fewer than 4 characters
  bool BodyLong = false;
  bool HasStructure = false;
  int64_t UniqueCommenters = 0;
  int64_t AgeMinutes = 0;
  bool AgeOK = false;  // AgeMinutes >= 30
};

// Keys "title_short", "body_long", "has_structure", "unique_commenters", "age_minutes", "age_ok".
Value toJSON(const QualitySignals& signals);

// The hot score and its breakdown: HotScore = ScorePart + QualityPart - AgePenalty.
struct HotParts {
  double ScorePart = 0;
  double QualityPart = 0;
  double AgePenalty = 0;
  double HotScore = 0;
};

HotParts ComputeHotParts(int64_t score, double quality, double age_hours);

// The hot score plus the operator's boost, clamped to -5..5. The boost no longer counts once
// now >= boost_until; a boost_until of 0 or below means the boost never ends.
double ComputeFeedScore(int64_t score, double quality, double age_hours, double boost,
                        int64_t boost_until, int64_t now);

double ComputeQuality(std::string_view title, std::string_view body, std::string_view post_type,
                      int64_t unique_commenters, int64_t age_minutes);

QualitySignals InspectQualitySignals(std::string_view title, std::string_view body,
                                     int64_t unique_commenters, int64_t age_minutes);

// At least 200 Han characters, or at least 400 characters that are not white space.
bool ContentLongEnough(std::string_view text);

// Two or more non-blank paragraphs, or a line that starts as a list item ("- ", "* ", "1. ").
bool HasStructure(std::string_view text);

}  // namespace nb
