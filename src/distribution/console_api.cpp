// The console's distribution screen: the page frame, whose script loads the task log and the
// statistics from the two read-only endpoints below.
#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>

#include "core/app/json_answer.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/web/clock.h"
#include "core/web/privacy.h"
#include "distribution/dist.h"
#include "distribution/registry.h"

namespace nb {
namespace {

constexpr int64_t kDefaultLogSize = 20;
// A larger size is not cut down to this limit but replaced by kDefaultLogSize; kMaxDays works the
// same way.
constexpr int64_t kMaxLogSize = 100;
constexpr int64_t kDefaultDays = 30;
constexpr int64_t kMaxDays = 90;
// Number of error codes in the statistics' list of top failures.
constexpr int64_t kFailTopRows = 10;

// A query value as a whole number; anything that is not one counts as 0.
int64_t queryInt(const http::Request& req, std::string_view name) {
  const std::string text = req.queryValue(name);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "12a", an empty text and a number too large for int64_t all
  // give 0, while "-5" gives -5. Callers therefore check the range themselves.
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

int64_t withinOr(int64_t value, int64_t low, int64_t high, int64_t fallback) {
  // A value outside the range is not moved to the nearest bound: size=500 gives 20, not 100. The 0
  // that queryInt returns for bad text lies below both callers' ranges and so selects the default.
  return value >= low && value <= high ? value : fallback;
}

void answerServerError(const http::Request& req, http::Response& res) {
  jsonErr(res, 500, TLang(ResolveLanguage(req), "api.server_error"));
}

// "?, ?, ?" for n placeholders.
std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

// The results of the listed tasks, each task's in id order.
Result<std::unordered_map<int64_t, Rows>> resultsOfTasks(Database& db, const Rows& tasks) {
  std::unordered_map<int64_t, Rows> by_task;
  // Without ids the statement would read "IN ()", which is not valid SQL.
  if (tasks.empty()) return by_task;
  Args ids;
  for (const Row& task : tasks) ids.push_back(AsInt64(Col(task, "id")));
  // One query covers the whole page of tasks; only the number of placeholders is built into the
  // SQL, the ids are bound.
  auto rows = db.GetAllPrepared(
      "SELECT task_id, platform, status, remote_url, error_code, error_msg, duration_ms "
      "FROM nb_dist_results WHERE task_id IN (" + placeholders(ids.size()) + ") ORDER BY id",
      ids);
  if (!rows) return rows.error();
  for (const Row& row : *rows) {
    // The first row of a task creates its entry, so a task without results has no key in the map.
    by_task[AsInt64(Col(row, "task_id"))].push_back(
        Value{{"platform", AsString(Col(row, "platform"))},
              {"status", AsString(Col(row, "status"))},
              {"remote_url", AsString(Col(row, "remote_url"))},
              {"error_code", AsString(Col(row, "error_code"))},
              {"error_msg", AsString(Col(row, "error_msg"))},
              {"duration_ms", AsInt64(Col(row, "duration_ms"))}});
  }
  return by_task;
}

// Takes the results by value so that they can be moved into the row once the successes are
// counted.
Value logRow(const Row& task, Rows results) {
  int64_t ok = 0;
  for (const Row& r : results) ok += AsString(Col(r, "status")) == "ok" ? 1 : 0;
  // platforms_total comes from the task's own platform list, not from its result rows, so it can
  // exceed the number of rows. The address goes out only as MaskIP returns it.
  return Value{
      {"id", AsInt64(Col(task, "id"))},
      {"created_at", AsInt64(Col(task, "created_at"))},
      {"user_id", AsInt64(Col(task, "user_id"))},
      {"username", AsString(Col(task, "username"))},
      {"post_id", AsInt64(Col(task, "post_id"))},
      {"post_title", AsString(Col(task, "post_title"))},
      {"platforms_total",
       static_cast<int64_t>(dist::splitCSV(AsString(Col(task, "platforms"))).size())},
      {"platforms_ok", ok},
      {"images_total", AsInt64(Col(task, "images_total"))},
      {"ip_masked", MaskIP(AsString(Col(task, "ip")))},
      {"ua", AsString(Col(task, "client_ua"))},
      {"rows", Value(std::move(results))}};
}

}  // namespace

void pageAdminDist(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "dist";
  data["PageTitle"] = TLang(ResolveLanguage(req), "page.admin_dist");
  // data is moved away here, so every key must be set before this call.
  render(app, req, res, "template/default/admin/dist.html", std::move(data));
}

// Counts the tasks first, because the page number can only be limited once the total is known,
// then reads one page of tasks and attaches their results.
void apiAdminDistLogs(App&, http::Request& req, http::Response& res) {
  const int64_t size = withinOr(queryInt(req, "size"), 1, kMaxLogSize, kDefaultLogSize);
  std::shared_ptr<Database> db = DB();
  if (!db) return answerServerError(req, res);
  auto total = db->GetOnePrepared("SELECT COUNT(*) FROM nb_dist_tasks");
  if (!total) return answerServerError(req, res);
  // Pages past the last one show the last; the offset never leaves the table.
  const int64_t last_page = std::max<int64_t>(1, (AsInt64(*total) + size - 1) / size);
  const int64_t page = std::clamp<int64_t>(queryInt(req, "page"), 1, last_page);

  // The left joins keep a task in the log when its user or post row no longer exists, so the rows
  // agree with the plain count above.
  auto tasks = db->GetAllPrepared(
      "SELECT t.id, t.created_at, t.user_id, t.post_id, t.mode, t.platforms, t.images_total, "
      "t.ip, t.client_ua, u.username, p.title AS post_title FROM nb_dist_tasks t "
      "LEFT JOIN nb_users u ON u.id = t.user_id LEFT JOIN nb_posts p ON p.id = t.post_id "
      "ORDER BY t.id DESC LIMIT ? OFFSET ?",
      {size, (page - 1) * size});
  if (!tasks) return answerServerError(req, res);
  auto results = resultsOfTasks(*db, *tasks);
  if (!results) return answerServerError(req, res);

  Value rows = Value::array();
  for (const Row& task : *tasks) {
    // A task with no entry gets an empty list, and the task itself is still shown.
    auto found = results->find(AsInt64(Col(task, "id")));
    rows.push_back(logRow(task, found == results->end() ? Rows() : std::move(found->second)));
  }
  jsonOK(res, Value{{"total", AsInt64(*total)},
                    {"page", page},
                    {"size", size},
                    {"rows", std::move(rows)}});
}

void apiAdminDistStats(App&, http::Request& req, http::Response& res) {
  const int64_t days = withinOr(queryInt(req, "days"), 1, kMaxDays, kDefaultDays);
  // The window runs back from the present moment, not from midnight: 30 days are 2,592,000
  // seconds.
  const int64_t since = now() - days * 86400;
  std::shared_ptr<Database> db = DB();
  if (!db) return answerServerError(req, res);

  // Tasks are counted by creation time but results by finishing time, so a result in the window
  // can belong to a task that is not counted here.
  auto tasks = db->GetOnePrepared("SELECT COUNT(*) FROM nb_dist_tasks WHERE created_at >= ?",
                                  {since});
  // Each comparison yields 1 or 0, so SUM counts the matching rows; BINARY makes the match exact,
  // letter case included.
  auto platforms = db->GetAllPrepared(
      "SELECT platform, SUM(status = BINARY 'ok') AS ok, SUM(status <> BINARY 'ok') AS fail "
      "FROM nb_dist_results WHERE finished_at >= ? GROUP BY platform ORDER BY platform",
      {since});
  // Failures without an error code are left out here though they count as fail above. Equal counts
  // are ordered by code, which keeps the list stable.
  auto fail_top = db->GetAllPrepared(
      "SELECT error_code AS code, COUNT(*) AS count FROM nb_dist_results "
      "WHERE finished_at >= ? AND status <> BINARY 'ok' AND error_code <> '' "
      "GROUP BY error_code ORDER BY count DESC, code LIMIT ?",
      {since, kFailTopRows});
  // One failed query fails the whole answer, so partial figures are not sent.
  if (!tasks || !platforms || !fail_top) return answerServerError(req, res);

  int64_t ok = 0, fail = 0;
  Value by_platform = Value::array();
  for (const Row& row : *platforms) {
    const int64_t platform_ok = AsInt64(Col(row, "ok"));
    const int64_t platform_fail = AsInt64(Col(row, "fail"));
    // The totals are summed over platforms to give a rate over all results, not an average of
    // platform rates: 9 of 10 and 0 of 30 give 9 / 40 = 0.225.
    ok += platform_ok;
    fail += platform_fail;
    by_platform.push_back(Value{{"platform", AsString(Col(row, "platform"))},
                                {"ok", platform_ok},
                                {"fail", platform_fail}});
  }
  Value top = Value::array();
  for (const Row& row : *fail_top) {
    top.push_back(
        Value{{"code", AsString(Col(row, "code"))}, {"count", AsInt64(Col(row, "count"))}});
  }
  // A fraction from 0 to 1; with no results in the window it is 0, which avoids dividing by zero.
  const double ok_rate = ok + fail > 0 ? static_cast<double>(ok) / static_cast<double>(ok + fail)
                                       : 0.0;
  jsonOK(res, Value{{"days", days},
                    {"tasks", AsInt64(*tasks)},
                    {"ok_rate", ok_rate},
                    {"by_platform", std::move(by_platform)},
                    {"fail_top", std::move(top)}});
}

}  // namespace nb
