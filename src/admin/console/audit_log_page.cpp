// The audit-log viewer: one day file at a time, newest record first, as a page or as JSON.
#include "admin/audit/audit_log.h"
#include "admin/console/console_detail.h"
#include "core/render/render.h"
#include "core/web/text.h"

namespace nb::console {
namespace {

// Reads one audit-log file and counts the suspicious records among those read. The file comes from
// the query, or is the first one listed when the query gives no usable name. The same lists then
// go out either as JSON, when format=json, or through the page template.
constexpr int kShownRecords = 500;

// Empty lists are written as null.
Value listOrNull(Value list) { return list.empty() ? Value(nullptr) : std::move(list); }

}  // namespace

void pageAdminLogs(App& app, http::Request& req, http::Response& res, Value& data) {
  data["ANav"] = "admin_log";
  data["PageTitle"] = tr(req, "page.admin_logs");
  data["LogRetentionDays"] = kAdminLogRetentionDays;

  std::vector<AdminLogFileInfo> files = ListAdminLogFiles();
  // The requested name passes through SafeAdminLogFileName before it is used to read a file. With
  // nothing requested and no files listed, chosen stays empty.
  std::string chosen = SafeAdminLogFileName(req.queryValue("file"));
  if (chosen.empty() && !files.empty()) chosen = files.front().Name;
  Value file_list = Value::array();
  for (AdminLogFileInfo& file : files) {
    file.Active = file.Name == chosen;
    file_list.push_back(adminLogFileJSON(file));
  }
  Value records = Value::array();
  // Counts within the records read, at most kShownRecords, so in a longer file it is not the total
  // for the day.
  int64_t suspicious = 0;
  for (const AdminLogRecord& record : ReadAdminLogFile(chosen, kShownRecords)) {
    if (record.is_suspicious) ++suspicious;
    records.push_back(adminLogRecordJSON(record));
  }

  if (toLower(req.queryValue("format")) == "json") {
    Value answer{{"success", true},
                 {"data",
                  {{"files", listOrNull(std::move(file_list))},
                   {"current_file", chosen},
                   {"logs", listOrNull(std::move(records))},
                   {"suspicious_count", suspicious},
                   {"retention_days", kAdminLogRetentionDays}}}};
    return res.send(200, "application/json; charset=utf-8", toSafeJSON(answer) + "\n");
  }
  data["LogFiles"] = std::move(file_list);
  data["CurrentLogFile"] = chosen;
  data["AdminLogs"] = std::move(records);
  data["SuspiciousCount"] = suspicious;
  render(app, req, res, "template/default/admin/admin_log.html", std::move(data));
}

}  // namespace nb::console
