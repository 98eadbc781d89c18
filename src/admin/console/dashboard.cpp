// The dashboard and the statistics page: site totals, today's activity and day series.
#include "admin/console/dashboard.h"

#include <ctime>

#include <fmt/format.h>

#include "admin/console/console_detail.h"
#include "admin/console/site_totals.h"
#include "core/db/database.h"
#include "core/render/render.h"
#include "core/web/clock.h"
#include "core/web/slug.h"
#include "core/web/text.h"
#include "platform/tmpl/template.h"

namespace nb {
namespace {

// Collects the figures for the dashboard and the statistics page and renders both. Site totals
// come from ReadSiteTotals together with the time they were counted, while today's numbers and the
// day series are queried on each view. Days are cut at local midnight, and daySeriesFilled turns
// them into one query per series. A failed read shows as zeros, an empty list or "…" and does not
// stop the page. The tables listed here are the ones a series may name, since a table name goes
// into the SQL text and cannot be a bound argument.
constexpr std::string_view kSeriesTables[] = {"nb_posts", "nb_users", "nb_reports",
                                              "nb_comments", "nb_favorites"};

// localtime_r fills the caller's own struct, so concurrent requests do not share the static buffer
// that localtime uses.
std::tm localDay(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Local midnight of the day `offset` days after the day of `midnight`.
int64_t midnightPlusDays(int64_t midnight, int offset) {
  std::tm tm = localDay(midnight);
  // The day may run past the end of the month, or below 1 for a negative offset; mktime normalises
  // it. January 30 plus 3 becomes January 33, which is February 2.
  tm.tm_mday += offset;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // -1 lets mktime work out whether daylight saving applies on the target day. Days of 23 or 25
  // hours therefore still start at midnight, which adding 86400 seconds would miss.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

bool seriesTable(std::string_view table) {
  for (std::string_view t : kSeriesTables) {
    if (t == table) return true;
  }
  return false;
}

// No database, a failed query and an empty result all come back as no rows, so callers set their
// defaults first or accept an empty list.
Rows readRows(const std::string& sql, const Args& args = {}) {
  auto db = DB();
  if (!db) return {};
  auto rows = db->GetAllPrepared(sql, args);
  return rows ? *rows : Rows();
}

}  // namespace

int64_t todayUnixStart() { return midnightPlusDays(now(), 0); }

DaySeries daySeriesFilled(std::string_view table, std::string_view column, int days) {
  DaySeries series;
  // A table outside the list yields a single "-" point with value 0, and no SQL is built.
  if (!seriesTable(table)) {
    series.labels.push_back("-");
    series.values.push_back(0);
    return series;
  }
  // The column also goes into the SQL text, so a name other than these two is replaced by
  // created_at.
  if (column != "created_at" && column != "last_login_at") column = "created_at";
  // Keeps the range within 1 to 30: 0 becomes 7 and 45 becomes 30.
  if (days <= 0) days = 7;
  if (days > 30) days = 30;
  // Today is the last day of the series, so 7 days start at the midnight 6 days ago.
  const int64_t start = midnightPlusDays(todayUnixStart(), -(days - 1));

  std::string sql = "SELECT ";
  Args args;
  for (int i = 0; i < days; ++i) {
    const int64_t from = midnightPlusDays(start, i);
    const std::tm tm = localDay(from);
    series.labels.push_back(fmt::format("{:02d}-{:02d}", tm.tm_mon + 1, tm.tm_mday));
    // The zero is a placeholder: if the query fails, the series still has one value for each
    // label.
    series.values.push_back(0);
    if (i > 0) sql += ", ";
    // In MySQL a comparison is 1 or 0, so the SUM counts the rows of that day. The upper bound is
    // exclusive, which puts a row at midnight in one day only. SUM over no rows is NULL, which
    // COALESCE turns into 0.
    sql += fmt::format("COALESCE(SUM({0} >= ? AND {0} < ?), 0) AS d{1}", column, i);
    args.push_back(from);
    args.push_back(midnightPlusDays(start, i + 1));
  }
  sql += fmt::format(" FROM {} WHERE {} >= ? AND {} < ?", table, column, column);
  // Arguments must follow the order of the placeholders: a pair for each day, then this pair for
  // the WHERE clause. Seven days make 16 arguments.
  args.push_back(start);
  args.push_back(midnightPlusDays(start, days));
  Rows rows = readRows(sql, args);
  if (rows.empty()) return series;
  for (int i = 0; i < days; ++i) series.values[i] = AsInt64(Col(rows.front(), fmt::format("d{}", i)));
  return series;
}

// A value that is not an array is replaced by an empty one, so the chart script finds both lists
// in either case.
std::string chartSeriesJSON(const Value& labels, const Value& values) {
  Value chart{{"labels", labels.is_array() ? labels : Value::array()},
              {"values", values.is_array() ? values : Value::array()}};
  std::string text = toSafeJSON(chart);
  return text.empty() ? std::string(R"({"labels":[],"values":[]})") : text;
}

// keys maps the name used by the template to the name of the count, as in "UserCount" to "users".
void injectSiteTotals(Value& data, const Value& keys) {
  SiteTotals totals;
  if (std::shared_ptr<Database> db = DB()) totals = ReadSiteTotals(*db);
  // A counted_at of 0 means there are no totals to show; the page then displays "…" so that an
  // unknown total is not taken for zero.
  const bool counted = totals.counted_at > 0;
  for (const auto& [data_key, count_key] : keys.items()) {
    data[data_key] = counted ? totals.counts[count_key.get<std::string>()] : Value("…");
  }
  data["TotalsCounted"] = counted;
  // Whole minutes, rounded down: 150 seconds give 2. The max keeps the age at 0 if counted_at lies
  // ahead of the clock.
  data["TotalsAgeMinutes"] = counted ? std::max<int64_t>(now() - totals.counted_at, 0) / 60 : 0;
}

void injectDashboardHome(Value& data) {
  injectSiteTotals(data, Value{{"UserCount", "users"},
                               {"PostCount", "posts"},
                               {"CommentCount", "comments"},
                               {"BoardCount", "boards"},
                               {"ReportOpen", "reports"},
                               {"ViewCount", "views"},
                               {"FavoriteCount", "favorites"},
                               {"AttachCount", "attach"},
                               {"TrashCount", "trash"}});

  const int64_t midnight = todayUnixStart();
  // Set before the database is touched, so the template finds these keys even when the function
  // returns early or the query gives nothing.
  data["TodayUsers"] = 0;
  data["TodayPosts"] = 0;
  data["TodayComments"] = 0;
  data["TodayDAU"] = 0;
  data["DashReports"] = Value::array();
  data["DashPosts"] = Value::array();
  if (!DB()) return;
  // One statement fetches the four numbers, and its four placeholders take the same midnight. The
  // dau figure counts users whose latest login is today, so someone who signs in twice counts
  // once.
  Rows today = readRows(
      "SELECT (SELECT COUNT(*) FROM nb_users WHERE created_at >= ?) AS users, "
      "(SELECT COUNT(*) FROM nb_posts WHERE status = 1 AND created_at >= ?) AS posts, "
      "(SELECT COUNT(*) FROM nb_comments WHERE status = 1 AND created_at >= ?) AS comments, "
      "(SELECT COUNT(*) FROM nb_users WHERE last_login_at >= ?) AS dau",
      {midnight, midnight, midnight, midnight});
  if (!today.empty()) {
    data["TodayUsers"] = AsInt64(Col(today.front(), "users"));
    data["TodayPosts"] = AsInt64(Col(today.front(), "posts"));
    data["TodayComments"] = AsInt64(Col(today.front(), "comments"));
    data["TodayDAU"] = AsInt64(Col(today.front(), "dau"));
  }
  data["DashReports"] = readRows(
      "SELECT id, target_type, target_id, reason, created_at FROM nb_reports WHERE status = 0 "
      "ORDER BY id DESC LIMIT 5");
  Rows posts = readRows(
      "SELECT id, title, slug, score, created_at FROM nb_posts WHERE status = 1 "
      "ORDER BY id DESC LIMIT 5");
  for (Row& post : posts) {
    post["topic_url"] = TopicPath(AsInt64(Col(post, "id")), AsString(Col(post, "slug")));
  }
  data["DashPosts"] = std::move(posts);
}

void injectDashboardCharts(Value& data, int days) {
  DaySeries posts = daySeriesFilled("nb_posts", "created_at", days);
  DaySeries reports = daySeriesFilled("nb_reports", "created_at", days);
  data["ChartPostJSON"] = tmpl::trustedJS(chartSeriesJSON(posts.labels, posts.values));
  data["ChartRepJSON"] = tmpl::trustedJS(chartSeriesJSON(reports.labels, reports.values));
}

namespace console {

void pageAdminDashboard(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "dash";
  data["PageTitle"] = tr(req, "page.admin_dashboard");
  injectDashboardHome(data);
  injectDashboardCharts(data, 7);
  render(app, req, res, "template/default/admin/dashboard.html", std::move(data));
}

void pageAdminStats(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "stats";
  data["PageTitle"] = tr(req, "page.admin_stats");
  // Only "7days" selects the week; a missing or different period shows 30 days.
  const bool week = trim(req.queryValue("period")) == "7days";
  const int days = week ? 7 : 30;
  injectSiteTotals(data, Value{{"UserCount", "users"},
                               {"PostCount", "posts"},
                               {"CommentCount", "comments"},
                               {"BoardCount", "boards"},
                               {"ReportOpen", "reports"},
                               {"FavoriteCount", "favorites"},
                               {"ViewCount", "views"},
                               {"AttachCount", "attach"}});
  data["StatsPeriod"] = week ? "7days" : "30days";
  data["StatsDays"] = days;
  // nb_users appears twice with different columns. last_login_at holds one time per user, so a
  // user who signed in on Monday and again on Thursday appears under Thursday alone, and the
  // period's sum counts that user once.
  const struct {
    const char* table;
    const char* column;
    const char* chart_key;
    const char* sum_key;
  } series[] = {{"nb_users", "created_at", "ChartUserJSON", "PeriodNewUsers"},
                {"nb_posts", "created_at", "ChartPostJSON", "PeriodNewPosts"},
                {"nb_comments", "created_at", "ChartCommentJSON", "PeriodNewComments"},
                {"nb_users", "last_login_at", "ChartActiveJSON", "PeriodActiveUsers"}};
  for (const auto& s : series) {
    DaySeries found = daySeriesFilled(s.table, s.column, days);
    int64_t sum = 0;
    for (const Value& v : found.values) sum += AsInt64(v);
    data[s.chart_key] = tmpl::trustedJS(chartSeriesJSON(found.labels, found.values));
    data[s.sum_key] = sum;
  }
  render(app, req, res, "template/default/admin/stats.html", std::move(data));
}

}  // namespace console
}  // namespace nb
