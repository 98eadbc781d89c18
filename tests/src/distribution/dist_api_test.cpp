// The distribution endpoints over seeded tasks and results: the public platform list and a
// member's status of their own post, and the console's page, log and statistics with their
// guards, paging clamps and JSON shapes.
#include "distribution/dist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "distribution/registry.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// Adds one member and one board to the console fixture, and helpers that write tasks and results
// straight into the tables. The member endpoints are called through distAPI and the console ones
// through console, because they are routed separately.
class DistAPITest : public ConsoleTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, as addUser and addBoard write to the database it prepares.
    ConsoleTest::SetUp();
    installDistSettingsReader();
    author_ = addUser("writer");
    board_ = addBoard("dev");
  }
  void TearDown() override {
    // The settings reader is global, so it is removed before the base fixture is torn down and
    // cannot be used by a later test.
    dist::SetGetSettingFunc(nullptr);
    ConsoleTest::TearDown();
  }

  // Writes the row directly, so a test can choose the creation time, address and platform list
  // freely, even a list with blanks or duplicates. The returned id is what addResult takes as its
  // task.
  int64_t addTask(int64_t user, int64_t post, const std::string& platforms = "juejin,csdn",
                  int64_t created_at = 1'699'990'000, const std::string& ip = "203.0.113.7") {
    return insert(
        "INSERT INTO nb_dist_tasks (user_id, post_id, mode, platforms, images_total, client_ua, "
        "ip, created_at) VALUES (?, ?, 'draft', ?, 2, 'Mozilla/5.0 <test>', ?, ?)",
        {user, post, platforms, ip, created_at});
  }
  // The URL contains the platform and the task id, so an expected URL tells which row an answer
  // came from. The error text is filled in only when there is an error code. Platform and status
  // are stored as given, with no check against the task's list.
  int64_t addResult(int64_t task, const std::string& platform, const std::string& status,
                    int64_t finished_at = 1'699'990'100, const std::string& error_code = "") {
    return insert(
        "INSERT INTO nb_dist_results (task_id, platform, account_label, status, remote_url, "
        "error_code, error_msg, duration_ms, finished_at) VALUES (?, ?, 'me', ?, ?, ?, ?, 1200, ?)",
        {task, platform, status, "https://" + platform + ".example/p/" + std::to_string(task),
         error_code, error_code.empty() ? "" : "went wrong", finished_at});
  }

  // Calls the distribution router directly and checks for every call that the HTTP status is 200
  // with a JSON type. Failures are therefore to be looked for in the body, through ok(), code()
  // and error_code.
  Reply distAPI(const std::string& path, const std::string& query = "",
             const std::string& cookie = "", const std::string& method = "GET") {
    http::Request req = request(path, query, cookie);
    req.method = method;
    Reply reply;
    routeDistAPI(*app_, req, reply.res);
    EXPECT_EQ(reply.res.status, 200) << path;
    EXPECT_EQ(reply.res.headers.get("Content-Type"), "application/json; charset=utf-8");
    reply.body = Value::parse(reply.res.body, nullptr, false);
    return reply;
  }
  // Sends the administrator's cookie but no form token, which is enough for reads. A POST sent
  // this way is refused, as the guards test shows.
  Reply console(const std::string& action, const std::string& query = "",
                const std::string& method = "GET") {
    return send(build(method, "/api/v1/admin/" + action, {}, cookieOf(admin_), query));
  }
  void setSetting(const std::string& key, const std::string& value) {
    exec("REPLACE INTO nb_settings (k, v) VALUES ('" + key + "', '" + value + "')");
    // The row is changed behind the settings cache, so without this the endpoints could go on
    // answering with the old value.
    InvalidateSettingsCache();
  }

  int64_t author_ = 0;
  int64_t board_ = 0;
};

TEST_F(DistAPITest, UnknownPathsAndMethods) {
  // Paths must match exactly: a trailing slash after "platforms" makes it an unknown path.
  for (const char* path : {"/api/v1/dist/other", "/api/v1/dist/", "/api/v1/dist/platforms/"}) {
    Reply reply = distAPI(path);
    EXPECT_EQ(reply.body, (Value{{"success", false}, {"error_code", "not_found"},
                                 {"message", "not found"}}))
        << path;
  }
  // A known path with the wrong method gets its own error code, apart from the not_found of an
  // unknown path.
  for (const char* path : {"/api/v1/dist/platforms", "/api/v1/dist/status"}) {
    Reply reply = distAPI(path, "", "", "POST");
    EXPECT_EQ(reply.body.value("error_code", ""), "method_not_allowed") << path;
    EXPECT_EQ(reply.message(), "method");
  }
}

TEST_F(DistAPITest, PlatformListFollowsTheSiteSettings) {
  // No setting has been stored yet, so this answer shows the defaults: all six platforms on,
  // drafts by default and 30 seconds between runs.
  Reply all = distAPI("/api/v1/dist/platforms");
  ASSERT_TRUE(all.ok()) << all.res.body;
  EXPECT_EQ(all.body["data"]["default_mode"], "draft");
  EXPECT_EQ(all.body["data"]["allow_publish"], true);
  EXPECT_EQ(all.body["data"]["min_interval_sec"], 30);
  ASSERT_EQ(all.body["data"]["platforms"].size(), 6u);
  for (const Value& item : all.body["data"]["platforms"]) EXPECT_EQ(item["enabled"], true);

  setSetting("dist_platforms_on", "csdn");
  setSetting("dist_default_mode", "publish");
  setSetting("dist_min_interval_sec", "5");
  setSetting("dist_allow_publish", "0");
  Reply one = distAPI("/api/v1/dist/platforms");
  const Value& data = one.body["data"];
  EXPECT_EQ(data["default_mode"], "publish");
  EXPECT_EQ(data["allow_publish"], false);
  // The stored 5 is below the smallest interval and is raised to 10.
  EXPECT_EQ(data["min_interval_sec"], 10);
  ASSERT_EQ(data["platforms"].size(), 6u);
  // Platforms that are switched off stay in the list with enabled set to false, so the count is
  // still six. The internal host patterns must not appear in the public answer.
  for (const Value& item : data["platforms"]) {
    EXPECT_EQ(item["enabled"], item["id"] == "csdn") << item["id"];
    EXPECT_FALSE(item.contains("host_patterns"));
  }
  EXPECT_EQ(data["platforms"][2]["site_host"], "csdn.net");
}

TEST_F(DistAPITest, StatusNeedsASignedInMember) {
  Reply reply = distAPI("/api/v1/dist/status", "post_id=1");
  EXPECT_FALSE(reply.ok());
  // The 401 is in the body; distAPI has already checked that the HTTP status is 200.
  EXPECT_EQ(reply.code(), 401);
  EXPECT_EQ(reply.message(), en("api.s286"));
}

TEST_F(DistAPITest, StatusOfUnreadableIdsIsEmpty) {
  const std::string cookie = signIn(author_, "writer");
  // An id that is zero, negative, not a number or absent is not an error: the call succeeds with
  // an empty object.
  for (const char* query : {"post_id=0", "post_id=-3", "post_id=abc", "", "post_id="}) {
    Reply reply = distAPI("/api/v1/dist/status", query, cookie);
    EXPECT_TRUE(reply.ok()) << query;
    EXPECT_EQ(reply.body["data"], Value::object()) << query;
  }
}

TEST_F(DistAPITest, StatusOfAnotherMembersPostReadsAsNotFound) {
  const int64_t other = addUser("other");
  const int64_t theirs = addPost(other, board_);
  // Even a task of the asking member on someone else's post is not shown.
  addResult(addTask(author_, theirs), "juejin", "ok");
  const std::string cookie = signIn(author_, "writer");
  // The first id belongs to another member's post and the second to no post. Both get the same
  // error code, so the code does not tell a member whether the post exists.
  for (const std::string& id : {std::to_string(theirs), std::string("99999")}) {
    Reply reply = distAPI("/api/v1/dist/status", "post_id=" + id, cookie);
    EXPECT_FALSE(reply.ok()) << id;
    EXPECT_EQ(reply.body.value("error_code", ""), "not_found") << id;
  }
}

TEST_F(DistAPITest, StatusShowsTheNewestTaskAndTheNewestSuccessPerPlatform) {
  const int64_t post = addPost(author_, board_);
  const std::string cookie = signIn(author_, "writer");

  Reply none = distAPI("/api/v1/dist/status", "post_id=" + std::to_string(post), cookie);
  // A post without tasks has just an empty "already" list, with no last_task or results key.
  EXPECT_EQ(none.body["data"], (Value{{"already", Value::array()}}));

  // The older task succeeds on juejin and csdn. The newer one succeeds on juejin and fails on
  // cnblogs, so each platform takes a different route into the answer.
  const int64_t older = addTask(author_, post, "juejin,csdn", 1'699'000'000);
  addResult(older, "juejin", "ok", 1'699'000'100);
  addResult(older, "csdn", "ok", 1'699'000'200);
  const int64_t newer = addTask(author_, post, "juejin,cnblogs", 1'699'500'000);
  const int64_t newest_juejin = addResult(newer, "juejin", "ok", 1'699'500'100);
  addResult(newer, "cnblogs", "failed", 1'699'500'200, "login_required");
  // Another member's task on the same post stays out of it.
  addResult(addTask(addUser("third"), post, "oschina"), "oschina", "ok");

  Reply reply = distAPI("/api/v1/dist/status", "post_id=" + std::to_string(post), cookie);
  ASSERT_TRUE(reply.ok()) << reply.res.body;
  const Value& data = reply.body["data"];
  EXPECT_EQ(data["last_task"], (Value{{"id", newer},
                                      {"created_at", 1'699'500'000},
                                      {"mode", "draft"},
                                      {"platforms_ok", 1},
                                      {"platforms_fail", 1}}));
  // Only the newest task's results are listed, so csdn from the older task is absent here.
  ASSERT_EQ(data["results"].size(), 2u);
  EXPECT_EQ(data["results"][0]["platform"], "juejin");
  EXPECT_EQ(data["results"][1]["error_code"], "login_required");
  EXPECT_EQ(data["results"][1]["account_label"], "me");
  EXPECT_EQ(data["results"][1]["finished_at"], 1'699'500'200);

  // juejin succeeded twice and shows the newer URL. csdn comes from the older task although the
  // newest did not include it, and cnblogs is missing because it only failed. The most recent
  // success comes first.
  const Value want_already = Value::array({
      Value{{"platform", "juejin"},
            {"remote_url", "https://juejin.example/p/" + std::to_string(newer)},
            {"at", 1'699'500'100}},
      Value{{"platform", "csdn"},
            {"remote_url", "https://csdn.example/p/" + std::to_string(older)},
            {"at", 1'699'000'200}},
  });
  EXPECT_EQ(data["already"], want_already);
  ASSERT_GT(newest_juejin, 0);
}

TEST_F(DistAPITest, ConsolePageRendersInTheChrome) {
  http::Response res = page("/admin/dist", cookieOf(admin_));
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(has(res, "<title>" + en("page.admin_dist"))) << res.body.substr(0, 400);
  EXPECT_TRUE(has(res, "/static/js/admin_dist.js"));
  EXPECT_TRUE(has(res, "href=\"/admin/dist\" aria-current=\"page\""));
  // Opening the page leaves one audit record, unlike the log endpoint, which leaves none.
  EXPECT_EQ(acts(), (std::vector<std::string>{"view:dist"}));
}

TEST_F(DistAPITest, LogListsTasksNewestFirstWithTheirResults) {
  const int64_t post = addPost(author_, board_, 1, "Harbour <notes>");
  const int64_t gone = addUser("gone");
  // The list has spaces, a repeated name and a trailing comma. Trimmed, without duplicates and
  // blanks it holds two platforms, which is the platforms_total expected below.
  const int64_t first = addTask(author_, post, "juejin, csdn,juejin,", 1'699'000'000, "2001:db8::1");
  addResult(first, "juejin", "ok");
  addResult(first, "csdn", "failed", 1'699'990'100, "timeout");
  // No post has this id and the member is deleted on the next line, so this task points at two
  // missing rows. It must still be listed, with empty texts in their place.
  const int64_t second = addTask(gone, 424242, "oschina");
  exec("DELETE FROM nb_users WHERE id = " + std::to_string(gone));

  Reply reply = console("dist/logs");
  ASSERT_TRUE(reply.ok()) << reply.res.body;
  const Value& data = reply.body["data"];
  EXPECT_EQ(data["total"], 2);
  EXPECT_EQ(data["page"], 1);
  EXPECT_EQ(data["size"], 20);
  ASSERT_EQ(data["rows"].size(), 2u);

  const Value& newest = data["rows"][0];
  EXPECT_EQ(newest["id"], second);
  EXPECT_EQ(newest["username"], "");  // the member is gone, the task stays
  EXPECT_EQ(newest["post_title"], "");
  EXPECT_EQ(newest["rows"], Value::array());
  EXPECT_EQ(newest["ip_masked"], "203.***.***.7");

  const Value& oldest = data["rows"][1];
  // The checks below read all twelve keys, so the count catches a field added by accident, such as
  // the full address beside ip_masked.
  EXPECT_EQ(oldest.size(), 12u);
  EXPECT_EQ(oldest["id"], first);
  EXPECT_EQ(oldest["user_id"], author_);
  EXPECT_EQ(oldest["username"], "writer");
  EXPECT_EQ(oldest["post_id"], post);
  EXPECT_EQ(oldest["post_title"], "Harbour <notes>");
  EXPECT_EQ(oldest["created_at"], 1'699'000'000);
  EXPECT_EQ(oldest["platforms_total"], 2);
  EXPECT_EQ(oldest["platforms_ok"], 1);
  EXPECT_EQ(oldest["images_total"], 2);
  EXPECT_EQ(oldest["ip_masked"], "2001:db8:****");
  EXPECT_EQ(oldest["ua"], "Mozilla/5.0 <test>");
  ASSERT_EQ(oldest["rows"].size(), 2u);
  EXPECT_EQ(oldest["rows"][1], (Value{{"platform", "csdn"},
                                      {"status", "failed"},
                                      {"remote_url", "https://csdn.example/p/" +
                                                         std::to_string(first)},
                                      {"error_code", "timeout"},
                                      {"error_msg", "went wrong"},
                                      {"duration_ms", 1200}}));
  // Texts are escaped for pages: no raw angle brackets in the body.
  EXPECT_EQ(reply.res.body.find('<'), std::string::npos);
  // A read-only list leaves no audit record.
  EXPECT_TRUE(acts().empty());
}

TEST_F(DistAPITest, LogPagingIsClamped) {
  const int64_t post = addPost(author_, board_);
  // The tasks get the ids 1 to 105. Newest first, the row after skipping n others has the id 105 -
  // n, which gives the first_id column: page 3 of size 10 skips 20 and starts at 85.
  for (int i = 0; i < 105; ++i) addTask(author_, post);
  const struct {
    std::string query;
    int64_t page, size, rows, first_id;
  } cases[] = {
      {"", 1, 20, 20, 105},
      {"size=500", 1, 20, 20, 105},
      {"size=0", 1, 20, 20, 105},
      {"size=-5", 1, 20, 20, 105},
      {"size=100", 1, 100, 100, 105},
      {"size=100&page=2", 2, 100, 5, 5},
      {"page=0", 1, 20, 20, 105},
      {"page=abc", 1, 20, 20, 105},
      {"page=3&size=10", 3, 10, 10, 85},
      {"page=99999999999999999999", 1, 20, 20, 105},  // not a number: page 1
      {"page=9223372036854775807&size=50", 3, 50, 5, 5},  // past the end: the last page
      {"page=-7", 1, 20, 20, 105},
  };
  // A size outside the range falls back to 20 and is not cut to 100. A page past the end becomes
  // the last: 105 rows at 50 a page make 3, and the third holds 5. The largest int64 is a valid
  // number, so it must be clamped before it is multiplied by the size, which would overflow.
  for (const auto& c : cases) {
    Reply reply = console("dist/logs", c.query);
    ASSERT_TRUE(reply.ok()) << c.query << " " << reply.res.body;
    const Value& data = reply.body["data"];
    EXPECT_EQ(data["total"], 105) << c.query;
    EXPECT_EQ(data["page"], c.page) << c.query;
    EXPECT_EQ(data["size"], c.size) << c.query;
    ASSERT_EQ(data["rows"].size(), static_cast<size_t>(c.rows)) << c.query;
    EXPECT_EQ(data["rows"][0]["id"], c.first_id) << c.query;
  }
}

TEST_F(DistAPITest, ConsoleEndpointsGuards) {
  // No console session: 401 from the router, nothing else runs.
  http::Request anonymous = build("GET", "/api/v1/admin/dist/logs", {}, "");
  Reply signed_out = send(std::move(anonymous));
  EXPECT_EQ(signed_out.code(), 401);

  // A member session is not a console session.
  Reply member = send(build("GET", "/api/v1/admin/dist/stats", {}, signIn(author_, "writer")));
  EXPECT_EQ(member.code(), 401);

  // Other methods go through the token check and end as unknown paths, after the audit record.
  Reply no_token = console("dist/logs", "", "POST");
  // The token check comes before the audit record, so the refused POST leaves no trace in acts().
  EXPECT_EQ(no_token.code(), 403);
  EXPECT_TRUE(acts().empty());
  // api() passes the token check, so this request is recorded before it is found to have no
  // handler.
  Reply posted = api("dist/logs");
  EXPECT_EQ(posted.code(), 404);
  EXPECT_EQ(acts(), (std::vector<std::string>{"api:dist/logs"}));

  // HEAD answers as GET does.
  EXPECT_TRUE(console("dist/stats", "", "HEAD").ok());

  // A pending password change leaves only the change itself.
  exec("UPDATE nb_admins SET must_change = 1 WHERE id = " + std::to_string(admin_id_));
  EXPECT_EQ(console("dist/stats").code(), 403);
}

TEST_F(DistAPITest, StatisticsOverAFixedClock) {
  // The window is counted in seconds from now, whatever the server's time zone.
  const char* old_tz = std::getenv("TZ");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  const std::string saved_tz = old_tz ? old_tz : "";
  setenv("TZ", "Asia/Shanghai", 1);
  // Makes the C library take up the new zone at once.
  tzset();
  clock_ = 1'700'000'000;
  const int64_t day = 86400;
  const int64_t post = addPost(author_, board_);

  Reply empty = console("dist/stats");
  ASSERT_TRUE(empty.ok()) << empty.res.body;
  // With no results at all the rate is 0.0, so the division by the number of results must be
  // skipped.
  EXPECT_EQ(empty.body["data"], (Value{{"days", 30},
                                       {"tasks", 0},
                                       {"ok_rate", 0.0},
                                       {"by_platform", Value::array()},
                                       {"fail_top", Value::array()}}));

  // Inside 7 days: 3 ok, 1 failed without a code, 2 failed "timeout", 1 failed "captcha".
  const int64_t recent = addTask(author_, post, "juejin,csdn,cnblogs", clock_ - 2 * day);
  addResult(recent, "juejin", "ok", clock_ - 2 * day);
  addResult(recent, "csdn", "ok", clock_ - 2 * day);
  addResult(recent, "cnblogs", "failed", clock_ - 2 * day, "timeout");
  const int64_t recent2 = addTask(author_, post, "juejin,csdn,oschina", clock_ - day);
  addResult(recent2, "juejin", "OK", clock_ - day, "captcha");  // only "ok" is a success
  addResult(recent2, "csdn", "failed", clock_ - day, "timeout");
  addResult(recent2, "oschina", "ok", clock_ - day);
  // 51cto is not in the task's platform list. It still appears in by_platform below, which is
  // therefore built from the results.
  addResult(recent2, "51cto", "failed", clock_ - day);
  // 60 days ago: one task with one failure; exactly on the 90-day edge: one success.
  const int64_t old = addTask(author_, post, "segmentfault", clock_ - 60 * day);
  addResult(old, "segmentfault", "failed", clock_ - 60 * day, "banned");
  // Lies exactly 90 days back, so it shows whether the edge of the longest window is included.
  const int64_t edge = addTask(author_, post, "juejin", clock_ - 90 * day);
  addResult(edge, "cnblogs", "ok", clock_ - 90 * day);

  Reply week = console("dist/stats", "days=7");
  const Value& data = week.body["data"];
  EXPECT_EQ(data["days"], 7);
  EXPECT_EQ(data["tasks"], 2);
  // Three successes out of seven results; "OK" in capitals is among the four failures.
  EXPECT_DOUBLE_EQ(data["ok_rate"].get<double>(), 3.0 / 7.0);
  // Sorted by platform name, with digits before letters, so 51cto leads. segmentfault is absent
  // because its only result is 60 days old.
  EXPECT_EQ(data["by_platform"], Value::array({
                                     Value{{"platform", "51cto"}, {"ok", 0}, {"fail", 1}},
                                     Value{{"platform", "cnblogs"}, {"ok", 0}, {"fail", 1}},
                                     Value{{"platform", "csdn"}, {"ok", 1}, {"fail", 1}},
                                     Value{{"platform", "juejin"}, {"ok", 1}, {"fail", 1}},
                                     Value{{"platform", "oschina"}, {"ok", 1}, {"fail", 0}},
                                 }));
  // The failure without a code counts against its platform but is not listed here, so the four
  // failures give counts of 2 and 1.
  EXPECT_EQ(data["fail_top"], Value::array({Value{{"code", "timeout"}, {"count", 2}},
                                            Value{{"code", "captcha"}, {"count", 1}}}));

  const struct {
    std::string query;
    int64_t days, tasks;
  } windows[] = {{"days=0", 30, 2},   {"days=91", 30, 2}, {"days=abc", 30, 2},
                 {"days=60", 60, 3},  {"days=90", 90, 4}, {"days=-1", 30, 2}};
  // A value outside 1 to 90 falls back to 30 and is not cut to the nearest limit. The edge is
  // inclusive: 60 days takes in the task created exactly 60 days ago, giving 3, and 90 days the
  // one on its edge, giving 4.
  for (const auto& w : windows) {
    Reply reply = console("dist/stats", w.query);
    EXPECT_EQ(reply.body["data"]["days"], w.days) << w.query;
    EXPECT_EQ(reply.body["data"]["tasks"], w.tasks) << w.query;
  }

  // At most ten error codes, the most frequent first.
  const int64_t many = addTask(author_, post, "", clock_ - 3600);
  // Twelve different codes, each seen once within the last day, so there are more than the list
  // may hold.
  for (int i = 0; i < 12; ++i) {
    addResult(many, "p" + std::to_string(i), "failed", clock_ - 3600, "code" + std::to_string(i));
  }
  Reply top = console("dist/stats", "days=1");
  EXPECT_EQ(top.body["data"]["fail_top"].size(), 10u);

  // A variable that was not set is removed again, because an empty TZ is not the same as none. The
  // second tzset makes the restored zone take effect for later tests in the process.
  if (old_tz) setenv("TZ", saved_tz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace nb::console_test
