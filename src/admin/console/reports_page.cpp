// The console's report list: open reports first, then handled ones, newest first, at most 200.
#include "admin/console/console_detail.h"
#include "community/member/member.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"

namespace nb::console {
namespace {

// Collects reports status by status into one capped list, joins in the title, slug and id of the
// post concerned, and passes the list through enrichReportRows and inPageLanguage to the template.
// Without a database the page still renders, with an empty list.
constexpr int64_t kMaxReports = 200;
// Open, removed, rejected: each status is read newest first along (status, id).
constexpr int64_t kReportStatuses[] = {0, 1, 2};

Rows loadAdminReports() {
  Rows reports;
  auto db = DB();
  if (!db) return reports;
  for (int64_t status : kReportStatuses) {
    // Later statuses get only the room left: 150 open reports leave 50 rows for status 1, and 200
    // open ones end the loop.
    const int64_t room = kMaxReports - static_cast<int64_t>(reports.size());
    if (room <= 0) break;
    // A comment report takes its title, slug and id from the comment's post. The left joins keep a
    // report whose target is gone, with '' and 0.
    auto rows = db->GetAllPrepared(
        "SELECT r.*, COALESCE(p.title, cp.title, '') AS target_title, "
        "COALESCE(p.slug, cp.slug, '') AS target_slug, "
        "COALESCE(p.id, cp.id, 0) AS target_post_id "
        "FROM nb_reports r "
        "LEFT JOIN nb_posts p ON r.target_type = 'post' AND p.id = r.target_id "
        "LEFT JOIN nb_comments c ON r.target_type = 'comment' AND c.id = r.target_id "
        "LEFT JOIN nb_posts cp ON cp.id = c.post_id "
        "WHERE r.status = ? ORDER BY r.id DESC LIMIT ?",
        {status, room});
    if (!rows) continue;
    for (Row& row : *rows) reports.push_back(std::move(row));
  }
  return enrichReportRows(std::move(reports));
}

}  // namespace

void pageAdminReports(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "reports";
  data["PageTitle"] = tr(req, "page.admin_reports");
  data["Reports"] = inPageLanguage(loadAdminReports(), ResolveLanguage(req));
  render(app, req, res, "template/default/admin/reports.html", std::move(data));
}

}  // namespace nb::console
