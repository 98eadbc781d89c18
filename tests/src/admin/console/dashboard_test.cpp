// The dashboard's figures and day series, and the pages that show them.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "admin/console/dashboard.h"
#include "admin/console/site_totals.h"
#include "core/session/csrf_mask.h"
#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// Checks the dashboard's figures by writing rows with SQL at chosen times and comparing what the
// console reports with counts taken straight from the tables. The fixture's clock drives the
// results: setNow moves it, and the day windows and the age of the totals follow. Home page totals
// come from a stored count, so CountSiteTotals has to run before injectDashboardHome can show
// numbers, while the day series are asked for directly. The remaining tests fetch whole pages as
// the signed-in administrator and look for markers in the HTML.
int64_t localMidnight(int year, int month, int day) {
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2 January 2027 is stored as 127, 0, 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // A negative value lets mktime work out whether daylight saving applies on that date; a fixed 0
  // or 1 could shift the result by an hour in some time zones.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

class DashboardTest : public ConsoleTest {
 protected:
  // The installed function reads clock_ at each call instead of a copy, so a later change to
  // clock_ takes effect without installing it again.
  void setNow(int64_t t) {
    clock_ = t;
    setClockForTesting([this] { return clock_; });
  }
  // What each total counts, read straight from the tables.
  Value countedByHand() {
    // These queries are the independent reference for CountSiteTotals, so a change to what a total
    // counts must be made in both places. SUM over no rows gives NULL, which COALESCE turns into
    // 0.
    return Value{{"users", count("SELECT COUNT(*) FROM nb_users")},
                 {"posts", count("SELECT COUNT(*) FROM nb_posts WHERE status = 1")},
                 {"trash", count("SELECT COUNT(*) FROM nb_posts WHERE status = 0")},
                 {"views",
                  count("SELECT COALESCE(SUM(view_count), 0) FROM nb_posts WHERE status = 1")},
                 {"comments", count("SELECT COUNT(*) FROM nb_comments WHERE status = 1")},
                 {"boards", count("SELECT COUNT(*) FROM nb_boards WHERE status = 1")},
                 {"reports", count("SELECT COUNT(*) FROM nb_reports WHERE status = 0")},
                 {"favorites", count("SELECT COUNT(*) FROM nb_favorites")},
                 {"attach", count("SELECT COUNT(*) FROM nb_attachments WHERE status = 1")}};
  }
};

// Places posts just inside and just outside a seven-day window that crosses the new year, then
// compares the series with the home page figures.
TEST_F(DashboardTest, DaySeriesCountEveryRowOnItsLocalDay) {
  // Ten in the morning on 2 January makes the seven-day window run from 27 December to 2 January.
  setNow(localMidnight(2027, 1, 2) + 10 * 3600);
  const int64_t board = addBoard("b");
  const int64_t hidden_today = addPost(member_id_, board, 0);
  const int64_t live_today = addPost(member_id_, board, 1);
  const int64_t last_year = addPost(member_id_, board, 1);
  const int64_t too_old = addPost(member_id_, board, 1);
  // Both posts fall one minute before the clock, on 01-02. The series counts them both, hidden or
  // not, which gives the final 2.
  exec("UPDATE nb_posts SET created_at = " + std::to_string(clock_ - 60) + " WHERE id IN (" +
       std::to_string(hidden_today) + "," + std::to_string(live_today) + ")");
  // One second past midnight is the near edge of 12-31, so a day boundary that was off would move
  // this post to 12-30.
  exec("UPDATE nb_posts SET created_at = " + std::to_string(localMidnight(2026, 12, 31) + 1) +
       " WHERE id = " + std::to_string(last_year));
  // One second before the window opens, so this post belongs to 12-26 and must add to none of the
  // seven values.
  exec("UPDATE nb_posts SET created_at = " + std::to_string(localMidnight(2026, 12, 27) - 1) +
       " WHERE id = " + std::to_string(too_old));

  DaySeries week = daySeriesFilled("nb_posts", "status", 7);  // an odd column counts by created_at
  EXPECT_EQ(week.labels, Value({"12-27", "12-28", "12-29", "12-30", "12-31", "01-01", "01-02"}));
  EXPECT_EQ(week.values, Value({0, 0, 0, 0, 1, 0, 2}));
  // A length of 0 falls back to 7 days and 90 is cut to 30.
  EXPECT_EQ(daySeriesFilled("nb_posts", "created_at", 0).labels.size(), 7u);
  EXPECT_EQ(daySeriesFilled("nb_posts", "created_at", 90).labels.size(), 30u);
  // A table the series does not accept yields one placeholder point, not an error or an empty
  // chart.
  DaySeries unknown = daySeriesFilled("nb_admins", "created_at", 7);
  EXPECT_EQ(unknown.labels, Value({"-"}));
  EXPECT_EQ(unknown.values, Value({0}));
  // A null label list is written as an empty array, so the chart script still receives a list.
  EXPECT_EQ(chartSeriesJSON(Value(), Value({1})), R"({"labels":[],"values":[1]})");

  Value home;
  // The home page reads the stored totals, so without this count PostCount would still be the "…"
  // placeholder.
  ASSERT_TRUE(CountSiteTotals(*DB()));
  injectDashboardHome(home);
  EXPECT_EQ(home["PostCount"], 3);
  EXPECT_EQ(home["TrashCount"], 1);
  // Only live_today counts here: the hidden post of the same minute is left out, unlike in the day
  // series above.
  EXPECT_EQ(home["TodayPosts"], 1);
  ASSERT_EQ(home["DashPosts"].size(), 3u);
  // The post with the oldest date leads the list because it was added last, so the list does not
  // follow created_at.
  EXPECT_EQ(home["DashPosts"][0]["id"], too_old);
}

// The totals are those of the last count, windows of two ids at a time here, across a gap of
// ids; the pages show them with their age, and "…" before the first count.
TEST_F(DashboardTest, TotalsFollowAddsAndRemovalsAtEachCount) {
  const int64_t start = clock_;  // the session's time: it stays fresh
  setNow(start);
  Value before;
  injectDashboardHome(before);
  EXPECT_EQ(before["PostCount"], "…");
  EXPECT_EQ(before["TotalsCounted"], false);
  EXPECT_TRUE(has(page("/admin", cookieOf(admin_)), en("admin.totals_counting")));

  const int64_t board = addBoard("b");
  const int64_t carol = addUser("carol");
  const int64_t live = addPost(carol, board, 1);
  const int64_t other = addPost(member_id_, board, 1);
  addPost(carol, board, 0);
  // The hidden post gets 7 views as well, but only the two live posts are summed, hence the 14
  // below.
  exec("UPDATE nb_posts SET view_count = 7");
  // The jump to id 9000 leaves a long empty stretch that a count in small id windows has to get
  // across without stopping early.
  exec("UPDATE nb_posts SET id = 9000 WHERE id = " + std::to_string(other));
  const int64_t comment = addComment(carol, live);
  addComment(member_id_, live, 0);
  addReport(carol, "post", live);
  exec("INSERT INTO nb_favorites (user_id, post_id, created_at) VALUES (" + std::to_string(carol) +
       ", " + std::to_string(live) + ", 1)");
  // The last argument sets the window to two ids, so even these few rows need several windows.
  ASSERT_TRUE(CountSiteTotals(*DB(), {}, 2));
  EXPECT_EQ(ReadSiteTotals(*DB()).counts, countedByHand());
  EXPECT_EQ(ReadSiteTotals(*DB()).counts["views"], 14);

  exec("DELETE FROM nb_users WHERE id = " + std::to_string(carol));
  exec("UPDATE nb_posts SET status = 0 WHERE id = " + std::to_string(live));
  exec("DELETE FROM nb_comments WHERE id = " + std::to_string(comment));
  exec("UPDATE nb_reports SET status = 1");
  exec("DELETE FROM nb_favorites");
  // Read after the rows changed but before any new count, so it holds the old figures that the
  // stopped count must leave alone.
  const Value earlier = ReadSiteTotals(*DB()).counts;
  EXPECT_FALSE(CountSiteTotals(*DB(), [] { return false; }));  // stopped: the last count stays
  EXPECT_EQ(ReadSiteTotals(*DB()).counts, earlier);

  // The count is stamped 200 seconds after the start and the page is read at 390 seconds. The 190
  // seconds between them show as 3 whole minutes.
  setNow(start + 3 * 60 + 20);
  ASSERT_TRUE(CountSiteTotals(*DB(), {}, 3));
  EXPECT_EQ(ReadSiteTotals(*DB()).counts, countedByHand());
  setNow(start + 6 * 60 + 30);
  Value home;
  injectDashboardHome(home);
  // Only the post moved to id 9000 is still live, as the other one was hidden above.
  EXPECT_EQ(home["PostCount"], 1);
  EXPECT_EQ(home["TotalsAgeMinutes"], 3);
  http::Response dash = page("/admin", cookieOf(admin_));
  EXPECT_TRUE(has(dash, en("admin.totals_counted") + " 3 " + en("admin.totals_minutes_ago")));
  http::Response stats = page("/admin/stats", cookieOf(admin_));
  EXPECT_TRUE(has(stats, en("admin.totals_counted") + " 3 " + en("admin.totals_minutes_ago")));
}

TEST_F(DashboardTest, PagesRender) {
  const std::string cookie = cookieOf(admin_);
  http::Response dash = page("/admin", cookie);
  EXPECT_EQ(dash.status, 200);
  EXPECT_NE(dash.body.find("NB_ADMIN_CHARTS"), std::string::npos);
  EXPECT_NE(dash.body.find(en("page.admin_dashboard")), std::string::npos);
  // Only the exact text 7days selects the week; the capitals and the missing period must leave its
  // link unmarked.
  for (const char* query : {"period=7days", "period=30days", "period=7DAYS", ""}) {
    http::Response stats = page("/admin/stats", cookie, query);
    EXPECT_EQ(stats.status, 200) << query;
    const bool week = std::string(query) == "period=7days";
    // The pattern joins the end of the link's address to aria-current, so it matches only when
    // that very link is the current one.
    const size_t at = stats.body.find("?period=7days\" aria-current");
    EXPECT_EQ(at != std::string::npos, week) << query;
  }
  for (const char* path : {"/admin/settings", "/admin/password", "/admin/admins",
                           "/admin/product-agreement", "/admin/logs"}) {
    http::Response res = page(path, cookie);
    EXPECT_EQ(res.status, 200) << path << res.body.substr(0, 200);
    const std::string marker = "<meta name=\"csrf-token\" content=\"";
    const size_t at = res.body.find(marker);
    // This has to be fatal, because the position is used below to cut the token out of the page.
    ASSERT_NE(at, std::string::npos) << path;
    const size_t start = at + marker.size();
    // The token runs from the end of the marker to the next double quote.
    const std::string shown = res.body.substr(start, res.body.find('"', start) - start);
    EXPECT_NE(shown, admin_->CSRF) << path;  // carried masked
    EXPECT_TRUE(csrfTokenMatches(shown, admin_->CSRF)) << path;
  }
}

// The agreement's own headings sit under the console's page title, which stays the only h1.
TEST_F(DashboardTest, AgreementHeadingsSitUnderThePageTitle) {
  // The working directory belongs to the whole process, so it is put back before the first ASSERT,
  // which would leave the test at once.
  const std::filesystem::path old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(NB_SOURCE_DIR);  // where the agreement files are found
  http::Response res = page("/admin/product-agreement", cookieOf(admin_));
  std::filesystem::current_path(old_cwd);
  ASSERT_EQ(res.status, 200);
  size_t h1 = 0;
  // Matching "<h1" without the closing bracket also counts headings that carry attributes.
  for (size_t at = res.body.find("<h1"); at != std::string::npos; at = res.body.find("<h1", at + 1)) ++h1;
  EXPECT_EQ(h1, 1u);
  EXPECT_NE(res.body.find("<h2>Product Agreement</h2>"), std::string::npos);
}

}  // namespace
}  // namespace nb::console_test
