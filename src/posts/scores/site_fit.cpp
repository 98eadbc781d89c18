/*
 * Compares the posts of a time window with an elite subset and condenses the difference into
 * figures and a few advice sentences. BuildSiteFit fills the result first and calls writeSummary
 * last, because the sentences are chosen from those figures. Each sentence is stored twice, as
 * finished Chinese text and as a key with figures, and summaryLinesFrom rebuilds the latter in
 * another wording. The toJSON functions then shape the result for output.
 */
#include "posts/scores/site_fit.h"

#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "core/web/slug.h"

namespace nb {
namespace {

constexpr size_t kMinWindowPosts = 5;
constexpr size_t kMinEliteForOk = 3;
constexpr int kBoardsTopLimit = 5;
constexpr size_t kMaxSummaryLines = 5;
constexpr int64_t kDiscussMinCommenters = 2;
constexpr double kLowQualityMax = 0.25;
constexpr double kBodyShareAdviceMin = 60;
constexpr double kLinkShareGap = 10;
constexpr double kDiscussRateAdviceMin = 40;

constexpr std::string_view kColdStartLine =
    "样本不足（窗口内公开帖 < 5）。建议积累内容后再看站适配。";
constexpr std::string_view kSparsePrefix = "初步观察（样本偏少）：";
// Starts with Sunday because tm_wday, which indexes it, counts from Sunday as 0.
constexpr std::array<std::string_view, 7> kWeekdayNames = {"周日", "周一", "周二", "周三",
                                                           "周四", "周五", "周六"};

double roundOneDecimal(double x) { return std::round(x * 10) / 10; }

template <typename Predicate>
double percentOf(const std::vector<SiteFitPost>& posts, Predicate predicate) {
  // An empty set yields 0 instead of dividing by zero.
  if (posts.empty()) return 0;
  const auto count = std::count_if(posts.begin(), posts.end(), predicate);
  return static_cast<double>(count) * 100 / static_cast<double>(posts.size());
}

double meanQuality(const std::vector<SiteFitPost>& posts) {
  if (posts.empty()) return 0;
  double sum = 0;
  for (const SiteFitPost& post : posts) sum += post.Quality;
  return sum / static_cast<double>(posts.size());
}

// Uses the time zone of the process, so the heatmap shifts with that setting. On failure the
// outputs are left untouched and the caller skips the post.
bool localWeekdayAndHour(int64_t unix_seconds, int& weekday, int& hour) {
  const auto time = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return false;
  weekday = local.tm_wday;
  hour = local.tm_hour;
  return true;
}

struct SummaryInputs {
  double elite_avg = 0;
  double all_avg = 0;
  double body_share = 0;
  // Borrowed and dereferenced without a null check: it has to be set before writeSummary and stay
  // alive during the call.
  const HeatmapBuckets* heatmap = nullptr;
};

// The advice sentences, each in the built-in wording and as a pack key with its figures.
class SummaryWriter {
 public:
  // Sole place that appends, which keeps lines[i] and parts[i] describing the same sentence.
  void add(std::string line, std::string key, std::vector<SummaryFigure> figures = {}) {
    lines.push_back(std::move(line));
    parts.push_back(SummaryPart{std::move(key), std::move(figures)});
  }
  std::vector<std::string> lines;
  std::vector<SummaryPart> parts;
};

// Marks the text as literal; a figure whose flag is true holds a translation key instead.
SummaryFigure figure(std::string text) { return SummaryFigure{std::move(text), false}; }

// Expects TypeCompare, DiscussRate and LowQualityRate to be filled in already. The order of the
// blocks is also their priority, since surplus sentences are cut from the end.
void writeSummary(SiteFitResult& result, const SummaryInputs& in) {
  SummaryWriter out;
  out.add(fmt::sprintf("近%d日窗口内公开帖 %d 篇，当前热门圈（Top50）%d 篇。", result.Days,
                       result.AllN, result.EliteN),
          "site_fit.line_window",
          {figure(std::to_string(result.Days)), figure(std::to_string(result.AllN)),
           figure(std::to_string(result.EliteN))});
  out.add(fmt::sprintf("热门圈平均质量分 %.2f（全站发帖平均 %.2f）。", in.elite_avg, in.all_avg),
          "site_fit.line_quality",
          {figure(fmt::sprintf("%.2f", in.elite_avg)), figure(fmt::sprintf("%.2f", in.all_avg))});
  if (in.body_share >= kBodyShareAdviceMin) {
    out.add(fmt::sprintf("热门圈里正文较完整的帖约占 %.0f%%，说明本站更适配有实质说明的内容。",
                         in.body_share),
            "site_fit.line_body_share", {figure(fmt::sprintf("%.0f", in.body_share))});
  }
  // The gap is in percentage points: with 30% links overall, an elite share of 15 adds the advice,
  // while exactly 20 does not.
  if (result.TypeCompare->Elite.Link < result.TypeCompare->All.Link - kLinkShareGap) {
    out.add("链接帖在热门圈占比偏低；发布链接时建议补充点评正文。", "site_fit.line_link_share");
  }
  if (result.DiscussRate >= kDiscussRateAdviceMin) {
    out.add(fmt::sprintf("热门圈约 %.0f%% 的帖具备多名独特评论者，讨论型内容更易站稳。",
                         result.DiscussRate),
            "site_fit.line_discuss", {figure(fmt::sprintf("%.0f", result.DiscussRate))});
  }
  const HeatmapBuckets& heat = *in.heatmap;
  // An empty name means that no elite post had a usable time, so there is no peak to report.
  if (!heat.PeakWeekdayName.empty()) {
    // Capped so that the hour 24 is never shown; a peak at 9 reads 09–10.
    const int end_hour = std::min(heat.PeakHour + 1, 23);
    out.add(fmt::sprintf("热门圈帖子更多出现在%s %02d–%02d 时段（按发帖时间统计）。",
                         heat.PeakWeekdayName, heat.PeakHour, end_hour),
            "site_fit.line_peak",
            {SummaryFigure{"site_fit.weekday_" + std::to_string(heat.PeakWeekday), true},
             figure(fmt::sprintf("%02d", heat.PeakHour)), figure(fmt::sprintf("%02d", end_hour))});
  }
  if (result.LowQualityRate > 0) {
    out.add(fmt::sprintf("窗口内低质信号帖约占 %.0f%%（质量分很低且净票未转正），可完善版规引导。",
                         result.LowQualityRate),
            "site_fit.line_low_quality", {figure(fmt::sprintf("%.0f", result.LowQualityRate))});
  }
  // Goes into the finished text only. The parts stay without it, and summaryLinesFrom adds its own
  // prefix from ColdStart; storing it in both would double it.
  if (result.ColdStart == "sparse") out.lines.front().insert(0, kSparsePrefix);
  // Up to seven sentences can arise. When all apply, the peak time and low-quality ones are lost.
  // Both lists are cut alike to stay in step.
  if (out.lines.size() > kMaxSummaryLines) {
    out.lines.resize(kMaxSummaryLines);
    out.parts.resize(kMaxSummaryLines);
  }
  result.SummaryLines = std::move(out.lines);
  result.SummaryParts = std::move(out.parts);
}

Value toJSON(const TypeCompare& compare) {
  return Value{{"elite", toJSON(compare.Elite)}, {"all", toJSON(compare.All)}};
}

Value toJSON(const QualityFigures& figures) {
  return Value{{"elite_avg", figures.EliteAvg},
               {"elite_p50", figures.EliteP50},
               {"elite_p80", figures.EliteP80},
               {"all_avg", figures.AllAvg}};
}

template <typename T>
Value arrayToJSON(const std::vector<T>& items) {
  // Starting from an array makes an empty list come out as an empty array.
  Value out = Value::array();
  for (const T& item : items) out.push_back(toJSON(item));
  return out;
}

}  // namespace

// Takes an existing value at the rounded-down rank, without interpolation. For ten posts and p =
// 0.8 the index is floor(9 * 0.8) = 7, the eighth lowest quality.
double percentileQuality(const std::vector<SiteFitPost>& posts, double p) {
  if (posts.empty()) return 0;
  std::vector<double> qualities;
  qualities.reserve(posts.size());
  for (const SiteFitPost& post : posts) qualities.push_back(post.Quality);
  std::sort(qualities.begin(), qualities.end());
  const double last = static_cast<double>(qualities.size() - 1);
  // The clamp keeps the index inside the vector even for p below 0 or above 1.
  const double index = std::clamp(std::floor(last * p), 0.0, last);
  return qualities[static_cast<size_t>(index)];
}

int64_t medianScore(const std::vector<SiteFitPost>& posts) {
  if (posts.empty()) return 0;
  std::vector<int64_t> scores;
  scores.reserve(posts.size());
  for (const SiteFitPost& post : posts) scores.push_back(post.Score);
  std::sort(scores.begin(), scores.end());
  // With an even count this is the upper of the two middle values: 1, 2, 5, 9 gives 5.
  return scores[scores.size() / 2];
}

TypeShare typeShare(const std::vector<SiteFitPost>& posts) {
  const auto is_link = [](const SiteFitPost& post) { return post.PostType == "link"; };
  const auto is_text = [](const SiteFitPost& post) {
    // A post with no type counts as text, not as other.
    return post.PostType == "text" || post.PostType.empty();
  };
  const auto is_other = [&](const SiteFitPost& post) { return !is_link(post) && !is_text(post); };
  // Shares are rounded one by one and need not add up to 100: one post of each kind gives 33.3
  // three times.
  return TypeShare{roundOneDecimal(percentOf(posts, is_text)),
                   roundOneDecimal(percentOf(posts, is_link)),
                   roundOneDecimal(percentOf(posts, is_other))};
}

std::vector<BoardRow> boardTop(const std::vector<SiteFitPost>& posts, int limit) {
  std::vector<BoardRow> groups;
  std::unordered_map<int64_t, size_t> group_of_board;
  for (const SiteFitPost& post : posts) {
    // The map stores positions, not pointers, because groups may move its rows when it grows. For
    // the same reason the reference below is taken after the push.
    const auto [it, is_new] = group_of_board.try_emplace(post.BoardID, groups.size());
    if (is_new) groups.push_back(BoardRow{post.BoardID, post.BoardName, post.BoardSlug, 0});
    BoardRow& group = groups[it->second];
    // The name comes from the board's first post, but a missing slug is filled in from a later
    // one.
    if (group.BoardSlug.empty()) group.BoardSlug = post.BoardSlug;
    ++group.Count;
  }
  std::sort(groups.begin(), groups.end(), [](const BoardRow& a, const BoardRow& b) {
    if (a.Count != b.Count) return a.Count > b.Count;
    // Board ids are unique among the groups, so ties resolve the same way on every run.
    return a.BoardID < b.BoardID;
  });
  // A limit of 0 or less returns every board.
  if (limit > 0 && static_cast<size_t>(limit) < groups.size()) groups.resize(limit);
  return groups;
}

HeatmapBuckets heatmapBuckets(const std::vector<SiteFitPost>& posts) {
  std::array<std::array<int64_t, 24>, 7> counts{};
  int64_t peak_count = 0;
  int peak_weekday = -1;
  int peak_hour = 0;
  for (const SiteFitPost& post : posts) {
    int weekday = 0;
    int hour = 0;
    if (post.CreatedAt <= 0 || !localWeekdayAndHour(post.CreatedAt, weekday, hour)) continue;
    const int64_t count = ++counts[weekday][hour];
    // Strictly greater, so on a tie the slot that reached the top count first in post order stays
    // the peak. It can differ from the first cell: a Tuesday post followed by a Monday post makes
    // Tuesday the peak, while the sorted cells begin with Monday.
    if (count > peak_count) {
      peak_count = count;
      peak_weekday = weekday;
      peak_hour = hour;
    }
  }

  HeatmapBuckets buckets;
  for (int weekday = 0; weekday < 7; ++weekday) {
    for (int hour = 0; hour < 24; ++hour) {
      const int64_t count = counts[weekday][hour];
      if (count > 0) buckets.Cells.push_back(HeatmapCell{weekday, hour, count});
    }
  }
  // Cells are built in weekday and hour order, and the stable sort keeps equal counts on one
  // weekday in hour order, though the comparison ignores the hour.
  std::stable_sort(buckets.Cells.begin(), buckets.Cells.end(),
                   [](const HeatmapCell& a, const HeatmapCell& b) {
                     if (a.Count != b.Count) return a.Count > b.Count;
                     return a.Weekday < b.Weekday;
                   });
  if (peak_weekday >= 0) {
    buckets.PeakWeekdayName = std::string(kWeekdayNames[peak_weekday]);
    buckets.PeakWeekday = peak_weekday;
    buckets.PeakHour = peak_hour;
  }
  return buckets;
}

std::vector<std::string> summaryLinesFrom(
    const SiteFitResult& fit, const std::function<std::string(const std::string&)>& text_of) {
  std::vector<std::string> lines;
  for (const SummaryPart& part : fit.SummaryParts) {
    std::string line = text_of(part.Key);
    size_t at = 0;
    for (const SummaryFigure& figure : part.Figures) {
      // Figures fill the "%s" marks from left to right. A text with fewer marks drops the
      // remaining figures, and one with more keeps the extra marks as they are.
      at = line.find("%s", at);
      if (at == std::string::npos) break;
      const std::string text = figure.IsKey ? text_of(figure.Text) : figure.Text;
      line.replace(at, 2, text);
      // Continues behind the inserted text, so a "%s" inside a figure is not taken for the next
      // mark.
      at += text.size();
    }
    lines.push_back(std::move(line));
  }
  if (fit.ColdStart == "sparse" && !lines.empty()) {
    lines.front().insert(0, text_of("site_fit.sparse_prefix"));
  }
  return lines;
}

SiteFitResult BuildSiteFit(int days, const std::vector<SiteFitPost>& all,
                           const std::vector<SiteFitPost>& elite, bool all_truncated) {
  SiteFitResult result;
  // Any window other than 30 days is reported as 7; the posts passed in are not filtered to match.
  result.Days = days == 30 ? 30 : 7;
  result.AllN = static_cast<int64_t>(all.size());
  result.EliteN = static_cast<int64_t>(elite.size());
  result.AllTruncated = all_truncated;
  // Returns before any figure is computed. TypeCompare and Quality stay unset, which toJSON writes
  // as empty objects.
  if (all.size() < kMinWindowPosts) {
    result.ColdStart = "empty";
    result.SummaryLines = {std::string(kColdStartLine)};
    result.SummaryParts = {SummaryPart{"site_fit.line_cold_start", {}}};
    return result;
  }
  // From here on there are at least five posts in all, but elite may still be empty; the helpers
  // then return 0 or empty lists.
  result.ColdStart = elite.size() >= kMinEliteForOk ? "ok" : "sparse";

  SummaryInputs inputs;
  inputs.elite_avg = meanQuality(elite);
  inputs.all_avg = meanQuality(all);
  result.EliteQP50 = percentileQuality(elite, 0.5);
  result.EliteQP80 = percentileQuality(elite, 0.8);
  result.EliteMedianScore = medianScore(elite);
  // These copies are rounded for display, 0.62 becoming 0.6, while EliteQP50 and EliteQP80 keep
  // full precision.
  result.Quality =
      QualityFigures{roundOneDecimal(inputs.elite_avg), roundOneDecimal(result.EliteQP50),
                     roundOneDecimal(result.EliteQP80), roundOneDecimal(inputs.all_avg)};
  result.TypeCompare = TypeCompare{typeShare(elite), typeShare(all)};
  // Rounded before writeSummary compares it, so 39.96 becomes 40 and passes the limit of 40.
  result.DiscussRate = roundOneDecimal(percentOf(elite, [](const SiteFitPost& post) {
    return post.UniqueCommenters >= kDiscussMinCommenters;
  }));
  // Measured over the whole window, unlike the discussion rate, which looks at elite posts only.
  result.LowQualityRate = roundOneDecimal(percentOf(all, [](const SiteFitPost& post) {
    return post.Quality <= kLowQualityMax && post.Score <= 0;
  }));
  result.BoardsTop = boardTop(elite, kBoardsTopLimit);
  // Kept as a local because the summary needs the peak, while the result stores only the cells.
  const HeatmapBuckets heatmap = heatmapBuckets(elite);
  result.Heatmap = heatmap.Cells;
  inputs.heatmap = &heatmap;
  // Not rounded, so 59.96 stays below the limit of 60 even though the sentence would print it as
  // 60.
  inputs.body_share = percentOf(elite, [](const SiteFitPost& post) { return post.BodyLong; });
  writeSummary(result, inputs);
  return result;
}

Value toJSON(const TypeShare& share) {
  return Value{{"text", share.Text}, {"link", share.Link}, {"other", share.Other}};
}

Value toJSON(const BoardRow& row) {
  Value out{{"board_id", row.BoardID},
            {"board_name", row.BoardName},
            {"board_slug", row.BoardSlug},
            {"count", row.Count}};
  // Without a slug the key is left out altogether, so readers must not expect it in each row.
  if (!row.BoardSlug.empty()) out["board_url"] = BoardPath(row.BoardSlug);
  return out;
}

Value toJSON(const HeatmapCell& cell) {
  return Value{{"weekday", cell.Weekday}, {"hour", cell.Hour}, {"count", cell.Count}};
}

Value toJSON(const SiteFitResult& result) {
  Value out = Value::object();
  out["days"] = result.Days;
  out["all_n"] = result.AllN;
  out["elite_n"] = result.EliteN;
  out["cold_start"] = result.ColdStart;
  out["summary_lines"] = result.SummaryLines;
  out["type_compare"] = result.TypeCompare ? toJSON(*result.TypeCompare) : Value::object();
  out["quality"] = result.Quality ? toJSON(*result.Quality) : Value::object();
  out["discuss_rate"] = result.DiscussRate;
  out["boards_top"] = arrayToJSON(result.BoardsTop);
  out["heatmap"] = arrayToJSON(result.Heatmap);
  out["low_quality_rate"] = result.LowQualityRate;
  out["all_truncated"] = result.AllTruncated;
  out["elite_q_p50"] = result.EliteQP50;
  out["elite_q_p80"] = result.EliteQP80;
  out["elite_median_score"] = result.EliteMedianScore;
  return out;
}

}  // namespace nb
