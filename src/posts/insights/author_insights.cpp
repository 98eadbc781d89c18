// The author insights of the member centre: a member's live posts against the community's
// elite of the last 7 days.
#include <chrono>
#include <cmath>
#include <unordered_set>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/web/clock.h"
#include "core/web/slug.h"
#include "platform/base/log.h"
#include "posts/insights/insights.h"
#include "posts/insights/site_fit_cache.h"
#include "posts/scores/hours_since.h"
#include "posts/scores/quality_advice.h"

namespace nb {
namespace {

// Fills one table in stages: zero defaults, the member's totals, the compare line chosen against
// the community report, and the post rows on request. The readers log a failed query and return
// zeros or an empty list, so a page still renders and a zero can mean an unread value. getSiteFit
// supplies the community figures from its cache, while the elite ids and the window count are read
// afresh. pageUserInsights and attachOverviewInsights put the result into page data, both only
// after insightsEnabled agrees.
constexpr int64_t kWindowSeconds = 604800;
constexpr int64_t kEliteLimit = 50;
constexpr int64_t kListedPosts = 30;
constexpr double kNearBand = 0.15;

// The elite and the window: live posts on live boards created since the window start.
constexpr const char* kWindowFrom =
    "FROM nb_posts p STRAIGHT_JOIN nb_boards b FORCE INDEX (PRIMARY) ON b.id = p.board_id "
    "WHERE p.status = 1 AND b.status = 1 AND p.created_at >= ? ";

// Without a database, or with a user id of 0 or less, this is the whole answer. elite_q_p50,
// elite_q_p80, window_n and elite_selective are no part of it: they exist only once the later
// steps have added them.
Value defaults(const std::string& lang) {
  return Value{{"post_count", int64_t{0}},
               {"has_posts", false},
               {"avg_quality", 0.0},
               {"avg_score", 0.0},
               {"total_comments", int64_t{0}},
               {"elite_hits", int64_t{0}},
               {"compare_line", TLang(lang, "insights.compare_empty")},
               {"posts", Value::array()}};
}

// The band lies below p50 only. With p50 = 3.0, an average of 3.0 is above, 2.9 is near and 2.8 is
// below, since 2.8 < 2.85.
const char* compareKey(int64_t post_count, double avg_quality, double p50) {
  // Must come first: the average of no posts is 0 and would otherwise be judged as a real one.
  if (post_count <= 0) return "insights.compare_empty";
  if (avg_quality >= p50) return "insights.compare_above";
  if (avg_quality < p50 - kNearBand) return "insights.compare_below";
  return "insights.compare_near";
}

struct AuthorTotals {
  int64_t count = 0;
  double avg_quality = 0;
  double avg_score = 0;
  int64_t comments = 0;
};

// Covers all live posts of the member, not just the window or the listed ones. COALESCE turns the
// NULL averages of a member without posts into 0.
AuthorTotals readTotals(Database& db, int64_t user_id) {
  auto row = db.GetRowPrepared(
      "SELECT COUNT(*) AS n, COALESCE(AVG(quality), 0) AS q, COALESCE(AVG(score), 0) AS s, "
      "COALESCE(SUM(comment_count), 0) AS c FROM nb_posts WHERE user_id = ? AND status = 1",
      {user_id});
  if (!row) logf("[insights] author totals: {}", row.error().message());
  if (!row || !row->has_value()) return {};
  const Row& r = **row;
  // Fills AuthorTotals by position, so the order here must follow the order of its fields.
  return {AsInt64(Col(r, "n")), AsFloat(Col(r, "q")), AsFloat(Col(r, "s")), AsInt64(Col(r, "c"))};
}

// Shares kWindowFrom with eliteIDs, so the count and the elite are drawn by the same conditions.
int64_t windowCount(Database& db, int64_t since) {
  auto count = db.GetOnePrepared(std::string("SELECT COUNT(*) ") + kWindowFrom, {since});
  if (!count) logf("[insights] window count: {}", count.error().message());
  return count ? AsInt64(*count) : 0;
}

// The id breaks ties in hot_score, which keeps the cut at the limit the same from one read to the
// next.
std::unordered_set<int64_t> eliteIDs(Database& db, int64_t since) {
  std::unordered_set<int64_t> ids;
  auto rows = db.GetAllPrepared(std::string("SELECT p.id ") + kWindowFrom +
                                    "ORDER BY p.hot_score DESC, p.id DESC LIMIT " +
                                    std::to_string(kEliteLimit),
                                {since});
  if (!rows) logf("[insights] elite: {}", rows.error().message());
  if (rows) {
    for (const Row& row : *rows) ids.insert(AsInt64(Col(row, "id")));
  }
  return ids;
}

// The newest posts by id, whatever their age: some may be older than the window and then cannot be
// in the elite.
Rows authorPosts(Database& db, int64_t user_id) {
  auto rows = db.GetAllPrepared(
      "SELECT id, title, slug, score, quality, comment_count, view_count, body, post_type, "
      "created_at FROM nb_posts WHERE user_id = ? AND status = 1 ORDER BY id DESC LIMIT " +
          std::to_string(kListedPosts),
      {user_id});
  if (!rows) logf("[insights] author posts: {}", rows.error().message());
  return rows ? std::move(*rows) : Rows();
}

Value postRow(const Row& post, int64_t commenters, const SiteFitResult& fit, bool in_elite,
              const std::string& lang) {
  const int64_t id = AsInt64(Col(post, "id"));
  const std::string slug = AsString(Col(post, "slug"));
  const double quality = AsFloat(Col(post, "quality"));
  const int64_t score = AsInt64(Col(post, "score"));
  const double hours = hoursSince(AsInt64(Col(post, "created_at")),
                                  std::chrono::system_clock::from_time_t(now()));
  // Whole minutes, the fraction dropped: 1.99 hours are 119.4 minutes and count as 119.
  const auto age_minutes = static_cast<int64_t>(std::trunc(hours * 60));
  Value tips = Value::array();
  // Each tip arrives as a translation key. The quality goes in unrounded, while the row below
  // shows it to two decimals.
  for (const PostTip& tip :
       BuildPostTips(AsString(Col(post, "title")), AsString(Col(post, "body")),
                     AsString(Col(post, "post_type")), score, commenters, age_minutes, quality,
                     fit.EliteQP80, fit.EliteMedianScore)) {
    tips.push_back(TLang(lang, tip.Tip));
  }
  return Value{{"id", id},
               {"title", AsString(Col(post, "title"))},
               {"slug", slug},
               {"topic_url", TopicPath(id, slug)},
               {"score", score},
               {"quality", roundInsight2(quality)},
               {"comment_count", AsInt64(Col(post, "comment_count"))},
               {"view_count", AsInt64(Col(post, "view_count"))},
               {"in_elite", in_elite},
               {"tips", std::move(tips)}};
}

void addPostRows(Value& out, Database& db, int64_t user_id, const SiteFitResult& fit,
                 const std::string& lang) {
  // Taken once, so the count and the elite start from the same second.
  const int64_t since = now() - kWindowSeconds;
  const int64_t window_n = windowCount(db, since);
  out["window_n"] = window_n;
  // With 50 or fewer posts in the window the elite takes them all and membership says nothing;
  // from 51 on some post is left out.
  out["elite_selective"] = window_n > kEliteLimit;
  const std::unordered_set<int64_t> elite = eliteIDs(db, since);

  const Rows posts = authorPosts(db, user_id);
  std::vector<int64_t> ids;
  for (const Row& post : posts) ids.push_back(AsInt64(Col(post, "id")));
  // One grouped read for the whole list instead of one per post.
  const auto commenters = uniqueCommentersMap(ids);

  Value rows = Value::array();
  int64_t hits = 0;
  for (const Row& post : posts) {
    const int64_t id = AsInt64(Col(post, "id"));
    const auto found = commenters.find(id);
    const bool in_elite = elite.count(id) > 0;
    if (in_elite) ++hits;
    // An id missing from the map has no live commenters, or its read failed; both count as 0.
    rows.push_back(postRow(post, found == commenters.end() ? 0 : found->second, fit, in_elite, lang));
  }
  // Counts hits among the listed posts only, so an elite post beyond the newest 30 is not in it.
  out["elite_hits"] = hits;
  out["posts"] = std::move(rows);
}

}  // namespace

bool insightsEnabled() { return GetSetting("insights_enabled", "1") != "0"; }

// 3.146 becomes 315.1, then 315, then 3.15. Truncation pulls negatives toward zero: -3.146 gives
// -3.14.
double roundInsight2(double x) { return std::trunc(x * 100 + 0.5) / 100; }

Value buildAuthorInsights(App& app, int64_t user_id, const std::string& lang, bool with_posts) {
  Value out = defaults(lang);
  std::shared_ptr<Database> db = DB();
  if (!db || user_id <= 0) return out;

  const AuthorTotals totals = readTotals(*db, user_id);
  out["post_count"] = totals.count;
  out["has_posts"] = totals.count > 0;
  out["avg_quality"] = roundInsight2(totals.avg_quality);
  out["avg_score"] = roundInsight2(totals.avg_score);
  out["total_comments"] = totals.comments;

  // The 7 days match kWindowSeconds, and the two must change together, or the compare line and the
  // elite marks would speak of different spans.
  const SiteFitResult fit = getSiteFit(app, 7);
  // Compares the unrounded average: 2.996 is shown as 3.0, yet against a p50 of 3.0 it is near,
  // not above.
  out["compare_line"] = TLang(lang, compareKey(totals.count, totals.avg_quality, fit.EliteQP50));
  out["elite_q_p50"] = fit.EliteQP50;
  out["elite_q_p80"] = fit.EliteQP80;
  if (with_posts) addPostRows(out, *db, user_id, fit, lang);
  return out;
}

std::string pageUserInsights(App& app, const http::Request& req, const Session& user,
                             Value& data) {
  if (!insightsEnabled()) return "";
  const std::string lang = ResolveLanguage(req);
  data["UNav"] = "insights";
  data["PageTitle"] = TLang(lang, "page.user_insights");
  data["Insights"] = buildAuthorInsights(app, user.UserID, lang);
  return "template/default/user/insights.html";
}

void attachOverviewInsights(App& app, Value& data, int64_t user_id, const std::string& lang) {
  if (!insightsEnabled()) {
    data["InsightsEnabled"] = false;
    return;
  }
  data["InsightsEnabled"] = true;
  // The overview shows three summary values, so the post rows and their tips are not built.
  const Value insights = buildAuthorInsights(app, user_id, lang, false);
  data["InsightSummary"] = insights["compare_line"];
  data["InsightAvgQ"] = insights["avg_quality"];
  data["InsightPostCount"] = insights["post_count"];
}

}  // namespace nb
