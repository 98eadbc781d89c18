#pragma once
// The site-fit report: how the elite (highest hot scores of a 7- or 30-day window) differs from
// all live posts of that window, with up to five sentences of advice. Pure functions over posts
// the caller has loaded; weekdays and hours are taken in the process's local time zone.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace nb {

struct SiteFitPost {
  int64_t ID = 0;
  int64_t BoardID = 0;
  std::string BoardName;
  std::string BoardSlug;
  std::string PostType;
  int64_t Score = 0;
  double Quality = 0;
  int64_t CommentCount = 0;
  int64_t UniqueCommenters = 0;
  bool BodyLong = false;
  int64_t CreatedAt = 0;
};

// Percent of posts by type, each rounded to one decimal.
struct TypeShare {
  double Text = 0;
  double Link = 0;
  double Other = 0;
};

struct TypeCompare {
  TypeShare Elite;
  TypeShare All;
};

// Each figure rounded to one decimal.
struct QualityFigures {
  double EliteAvg = 0;
  double EliteP50 = 0;
  double EliteP80 = 0;
  double AllAvg = 0;
};

struct BoardRow {
  int64_t BoardID = 0;
  std::string BoardName;
  std::string BoardSlug;
  int64_t Count = 0;
};

struct HeatmapCell {
  int Weekday = 0;  // 0 = Sunday
  int Hour = 0;
  int64_t Count = 0;
};

struct HeatmapBuckets {
  std::vector<HeatmapCell> Cells;  // non-empty cells, by count descending, then weekday
  std::string PeakWeekdayName;     // "周日" … "周六"; empty when no post was counted
  int PeakWeekday = 0;             // 0 = Sunday
  int PeakHour = 0;
};

// One advice sentence as the language packs word it: the pack key, and the figures that take
// the place of its "%s" marks in order, formatted as the sentence shows them. A figure marked
// as a key (a weekday) is itself looked up in the packs.
struct SummaryFigure {
  std::string Text;
  bool IsKey = false;
};

struct SummaryPart {
  std::string Key;
  std::vector<SummaryFigure> Figures;
};

struct SiteFitResult {
  int Days = 7;
  int64_t AllN = 0;
  int64_t EliteN = 0;
  std::string ColdStart;  // "empty", "sparse" or "ok"
  std::vector<std::string> SummaryLines;
  // The same sentences for the packs (without the sparse prefix of the first line).
  std::vector<SummaryPart> SummaryParts;
  std::optional<nb::TypeCompare> TypeCompare;  // absent on a cold start
  std::optional<QualityFigures> Quality;       // absent on a cold start
  double DiscussRate = 0;
  std::vector<BoardRow> BoardsTop;
  std::vector<HeatmapCell> Heatmap;
  double LowQualityRate = 0;
  bool AllTruncated = false;
  double EliteQP50 = 0;
  double EliteQP80 = 0;
  int64_t EliteMedianScore = 0;
};

// all: the window's live posts, newest first; elite: in descending hot score.
SiteFitResult BuildSiteFit(int days, const std::vector<SiteFitPost>& all,
                           const std::vector<SiteFitPost>& elite, bool all_truncated);

// The advice sentences worded by `text_of` (a language pack's text for a key), the figures in
// place of the "%s" marks.
std::vector<std::string> summaryLinesFrom(
    const SiteFitResult& fit, const std::function<std::string(const std::string&)>& text_of);

// Quality at index floor((n - 1) * p) of the ascending qualities; 0 for no posts.
double percentileQuality(const std::vector<SiteFitPost>& posts, double p);

// Score at index n / 2 of the ascending scores (the upper middle); 0 for no posts.
int64_t medianScore(const std::vector<SiteFitPost>& posts);

TypeShare typeShare(const std::vector<SiteFitPost>& posts);

// Boards by number of posts, descending, then board id; at most limit when limit > 0.
std::vector<BoardRow> boardTop(const std::vector<SiteFitPost>& posts, int limit);

HeatmapBuckets heatmapBuckets(const std::vector<SiteFitPost>& posts);

Value toJSON(const TypeShare& share);
Value toJSON(const BoardRow& row);  // "board_url" only when the slug is not empty
Value toJSON(const HeatmapCell& cell);
Value toJSON(const SiteFitResult& result);

}  // namespace nb
