#pragma once
// The figures of the console home page and of the statistics page. Days are calendar days of
// the server's local time zone: their boundaries are computed here and bound into the queries,
// so the database connection's own time zone plays no part.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/json.h"

namespace nb {

// Each page key of `keys` ({"PostCount": "posts", ...}) with its site total as last counted in
// the background (site_totals.h; "…" until then), TotalsCounted and TotalsAgeMinutes.
void injectSiteTotals(Value& data, const Value& keys);

// Unix seconds of today's 00:00:00 local time.
int64_t todayUnixStart();

struct DaySeries {
  Value labels = Value::array();  // "MM-DD", oldest first, ending with today
  Value values = Value::array();  // rows whose time falls on that day
};

// The last `days` days (7 when zero or less, at most 30) of nb_posts, nb_users, nb_reports,
// nb_comments or nb_favorites by created_at or last_login_at (any other column counts by
// created_at); an unknown table gives the one-entry series "-" / 0.
DaySeries daySeriesFilled(std::string_view table, std::string_view column, int days);

// {"labels": [...], "values": [...]}.
std::string chartSeriesJSON(const Value& labels, const Value& values);

// The overview and today's keys, DashReports and DashPosts.
void injectDashboardHome(Value& data);
// ChartPostJSON and ChartRepJSON over `days` days.
void injectDashboardCharts(Value& data, int days);

}  // namespace nb
