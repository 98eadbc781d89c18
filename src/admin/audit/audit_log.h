#pragma once
// The console audit log: one JSON line per console page view, API action, sign-in attempt and
// sign-out, in a file per local day under cache/admin_log. Writing never fails a request;
// reading skips whatever it cannot decode; a background task removes day files older than the
// retention period.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "platform/base/background_task.h"
#include "platform/base/json.h"
#include "platform/http/request.h"

namespace nb {

// Day files are kept for this many dates: today and the 14 before it.
inline constexpr int kAdminLogRetentionDays = 15;
// Logged user names and user agents are cut to this many bytes (at a character boundary).
inline constexpr size_t kAdminLogFieldMaxBytes = 256;
// The text that stands in for a secret in a logged query.
inline constexpr std::string_view kRedacted = "***";

struct AdminLogRecord {
  std::string time;  // local "YYYY-MM-DD HH:MM:SS"
  int64_t ts = 0;
  std::string username;
  std::string ip;
  std::string act;
  std::string method;
  std::string path;
  std::string user_agent;
  std::string query;  // raw, percent-encoding kept, secrets replaced by "***"
  bool is_suspicious = false;
};

struct AdminLogFileInfo {
  std::string Name;
  int64_t Size = 0;
  std::chrono::system_clock::time_point ModTime;
  std::string ModTimeStr;  // local "YYYY-MM-DD HH:MM:SS"
  bool Active = false;
};

// The folder of the day files (absolute when it can be resolved).
std::string adminLogDir();
// Points the log at another folder; an empty path restores cache/admin_log.
void setAdminLogDirForTesting(const std::string& dir);

// The raw query with the value of every field named _csrf, or whose name contains "password",
// "secret" or "token" (any case), replaced by "***"; everything else kept as received.
std::string redactQuery(std::string_view raw_query);

// Appends one record (req may be null). Problems are written to the process log only.
void WriteAdminLog(const http::Request* req, const std::string& username, const std::string& act);
// WriteAdminLog with the user name trimmed, or, when that is empty, the name of the request's
// console session.
void logAdminAct(App& app, const http::Request* req, const std::string& username,
                 const std::string& act);

// The line a record is written as (keys in file order, '<' '>' '&' escaped), without the
// line feed; is_suspicious only when true.
std::string adminLogLine(const AdminLogRecord& record);
Value adminLogRecordJSON(const AdminLogRecord& record);
Value adminLogFileJSON(const AdminLogFileInfo& info);

bool MarkAdminLogSuspicious(const AdminLogRecord& record);
std::vector<AdminLogFileInfo> ListAdminLogFiles();
// The last path element of the trimmed name when it is "YYYY-MM-DD.log", else "".
std::string SafeAdminLogFileName(std::string_view name);
// Newest first, at most `limit` records (500 when limit < 1). Lines that are empty, torn,
// undecodable or longer than 1 MiB are skipped.
std::vector<AdminLogRecord> ReadAdminLogFile(std::string_view name, int limit);

// Local midnight of today minus 14 calendar days: day files dated before it are removed.
int64_t firstAdminLogDayToKeep();
// Removes the day files dated before the cut-off; the number removed.
int PruneAdminLogs();
// Prunes at once and then every `interval` (6 hours when zero or less) until the handle goes.
std::unique_ptr<BackgroundTask> StartAdminLogRetention(std::chrono::seconds interval);

}  // namespace nb
