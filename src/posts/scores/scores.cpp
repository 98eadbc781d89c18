/*
 * Computes a post's quality from its text and discussion, then ranks it by combining quality with
 * votes, age and an optional boost. ComputeFeedScore builds on ComputeHotParts, which takes the
 * quality as an input, so ComputeQuality or a stored value has to come first.
 * InspectQualitySignals reports the single criteria through the same helpers and thresholds that
 * ComputeQuality adds up.
 */
#include "posts/scores/scores.h"

#include <algorithm>
#include <cmath>

#include "posts/scores/unicode_text.h"

namespace nb {
namespace {

constexpr double kQualityWeight = 1.2;
// Each 12 hours of age cost one point, as much as a tenfold score earns through the logarithm.
constexpr double kAgeDivisorHours = 12;
constexpr double kBoostLimit = 5;

constexpr double kShortTitleQuality = 0.2;
constexpr size_t kMinTitleChars = 4;
constexpr double kLongBodyShare = 0.35;
constexpr double kStructureShare = 0.25;
constexpr double kLinkWithBodyShare = 0.15;
constexpr double kDiscussionShare = 0.25;
constexpr double kQualityCap = 1.0;

constexpr int64_t kDiscussionMinAgeMinutes = 30;
constexpr int64_t kDiscussionMinCommenters = 2;

constexpr size_t kLongHanChars = 200;
constexpr size_t kLongNonSpaceChars = 400;

bool titleTooShort(std::string_view trimmed_title) {
  return detail::runeCount(trimmed_title) < kMinTitleChars;
}

bool hasDiscussion(int64_t unique_commenters, int64_t age_minutes) {
  return age_minutes >= kDiscussionMinAgeMinutes && unique_commenters >= kDiscussionMinCommenters;
}

// Calls visit(piece) for each piece of text between occurrences of separator.
template <typename Visit>
void forEachPiece(std::string_view text, std::string_view separator, Visit visit) {
  // The separator must not be empty, or start would never advance. Empty text gives one empty
  // piece, and a trailing separator gives an empty last piece, so visitors have to cope with
  // blanks.
  size_t start = 0;
  while (true) {
    const size_t found = text.find(separator, start);
    if (found == std::string_view::npos) {
      visit(text.substr(start));
      return;
    }
    visit(text.substr(start, found - start));
    start = found + separator.size();
  }
}

bool hasSeveralParagraphs(std::string_view text) {
  int non_blank = 0;
  forEachPiece(text, "\n\n", [&](std::string_view piece) {
    // Blank pieces are skipped so that extra empty lines do not pass for paragraphs: "a\n\n\n\nb"
    // splits into "a", "" and "b" and counts two.
    if (!detail::trimUnicodeSpace(piece).empty()) ++non_blank;
  });
  return non_blank >= 2;
}

bool startsAsListItem(std::string_view line) {
  return line.starts_with("- ") || line.starts_with("* ") || line.starts_with("1. ");
}

bool hasListLine(std::string_view text) {
  bool found = false;
  forEachPiece(text, "\n", [&](std::string_view line) {
    // Trimming lets indented items match. It also strips the space after a lone "-", so a marker
    // with no text is not a list item.
    if (startsAsListItem(detail::trimUnicodeSpace(line))) found = true;
  });
  return found;
}

}  // namespace

Value toJSON(const QualitySignals& signals) {
  return Value{
      {"title_short", signals.TitleShort},     {"body_long", signals.BodyLong},
      {"has_structure", signals.HasStructure}, {"unique_commenters", signals.UniqueCommenters},
      {"age_minutes", signals.AgeMinutes},     {"age_ok", signals.AgeOK}};
}

// For example, score 100, quality 0.6 and age 24 hours give 2 + 0.72 - 2 = 0.72.
HotParts ComputeHotParts(int64_t score, double quality, double age_hours) {
  HotParts parts;
  // The floor of 1 keeps the logarithm defined and at least 0: negative, zero and single-vote
  // scores all contribute nothing.
  parts.ScorePart = std::log10(std::max(static_cast<double>(std::max<int64_t>(score, 0)), 1.0));
  parts.QualityPart = kQualityWeight * quality;
  // A post dated in the future counts as new instead of gaining points from a negative age.
  parts.AgePenalty = std::max(age_hours, 0.0) / kAgeDivisorHours;
  parts.HotScore = parts.ScorePart + parts.QualityPart - parts.AgePenalty;
  return parts;
}

double ComputeFeedScore(int64_t score, double quality, double age_hours, double boost,
                        int64_t boost_until, int64_t now) {
  const double hot = ComputeHotParts(score, quality, age_hours).HotScore;
  const bool boost_ended = boost_until >= 1 && now >= boost_until;
  const double effective_boost = boost_ended ? 0.0 : std::clamp(boost, -kBoostLimit, kBoostLimit);
  return hot + effective_boost;
}

double ComputeQuality(std::string_view title, std::string_view body, std::string_view post_type,
                      int64_t unique_commenters, int64_t age_minutes) {
  const std::string_view trimmed_title = detail::trimUnicodeSpace(title);
  const std::string_view trimmed_body = detail::trimUnicodeSpace(body);
  // A short title replaces the whole sum with a flat 0.2, whatever the body or the discussion
  // would add.
  if (titleTooShort(trimmed_title)) return kShortTitleQuality;

  double quality = 0;
  if (ContentLongEnough(trimmed_body)) quality += kLongBodyShare;
  if (HasStructure(trimmed_body)) quality += kStructureShare;
  // Any non-blank body earns this share; length is rewarded separately above. The four shares add
  // up to 1.0, which a text post cannot reach because this one is for links only.
  if (post_type == "link" && !trimmed_body.empty()) quality += kLinkWithBodyShare;
  if (hasDiscussion(unique_commenters, age_minutes)) quality += kDiscussionShare;
  return std::min(quality, kQualityCap);
}

QualitySignals InspectQualitySignals(std::string_view title, std::string_view body,
                                     int64_t unique_commenters, int64_t age_minutes) {
  const std::string_view trimmed_body = detail::trimUnicodeSpace(body);
  QualitySignals signals;
  signals.TitleShort = titleTooShort(detail::trimUnicodeSpace(title));
  signals.BodyLong = ContentLongEnough(trimmed_body);
  signals.HasStructure = HasStructure(trimmed_body);
  signals.UniqueCommenters = unique_commenters;
  signals.AgeMinutes = age_minutes;
  // Covers the age half of the discussion test only; callers compare the number of commenters
  // themselves.
  signals.AgeOK = age_minutes >= kDiscussionMinAgeMinutes;
  return signals;
}

bool ContentLongEnough(std::string_view text) {
  size_t han = 0;
  size_t non_space = 0;
  for (size_t pos = 0; pos < text.size();) {
    const detail::DecodedRune decoded = detail::decodeRune(text, pos);
    pos += decoded.size;
    if (detail::isUnicodeSpace(decoded.rune)) continue;
    // Han characters count here too, so mixed text can pass on the total: 150 Han and 250 Latin
    // letters reach 400, though neither limit is met by one script alone.
    ++non_space;
    if (detail::isHanRune(decoded.rune)) ++han;
  }
  return han >= kLongHanChars || non_space >= kLongNonSpaceChars;
}

bool HasStructure(std::string_view text) { return hasSeveralParagraphs(text) || hasListLine(text); }

}  // namespace nb
