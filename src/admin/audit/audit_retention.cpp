// Retention of the console audit log: day files dated before today minus 14 days are removed.
#include <ctime>
#include <filesystem>

#include "admin/audit/audit_log.h"
#include "core/web/clock.h"
#include "platform/base/log.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Used when the caller passes an interval of zero or less.
constexpr std::chrono::hours kDefaultInterval{6};

// Local midnight of "YYYY-MM-DD.log" (exact, case-sensitive), or nothing for any other name or
// an impossible date.
std::optional<int64_t> dayFileMidnight(const std::string& name) {
  // This test must come first: the substr and stoi calls below read fixed positions and would
  // throw if they met no digits there.
  if (SafeAdminLogFileName(name) != name) return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(name.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(name.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(name.substr(8, 2));
  tm.tm_isdst = -1;
  const std::tm asked = tm;
  const std::time_t t = std::mktime(&tm);
  // mktime rolls an impossible date over instead of failing: 2023-02-30 comes back as 2 March, so
  // the month no longer matches what was asked.
  if (t == -1 || tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon ||
      tm.tm_mday != asked.tm_mday) {
    return std::nullopt;
  }
  return static_cast<int64_t>(t);
}

}  // namespace

// Today counts as one of the kept days: with a retention of 3, on the 20th the result is local
// midnight of the 18th.
int64_t firstAdminLogDayToKeep() {
  std::time_t t = static_cast<std::time_t>(now());
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // The day may drop to zero or below; mktime then carries it into the previous month.
  tm.tm_mday -= kAdminLogRetentionDays - 1;
  // Daylight saving may differ between today and the earlier day, so mktime has to work it out
  // afresh.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

int PruneAdminLogs() {
  std::error_code ec;
  fs::directory_iterator it(adminLogDir(), ec);
  if (ec) return 0;
  const int64_t cutoff = firstAdminLogDayToKeep();
  int removed = 0;
  for (const fs::directory_entry& entry : it) {
    std::error_code entry_ec;
    if (entry.is_directory(entry_ec)) continue;
    const std::optional<int64_t> day = dayFileMidnight(entry.path().filename().string());
    // The comparison is strict, so the file of the cutoff day itself stays.
    if (!day || *day >= cutoff) continue;
    if (fs::remove(entry.path(), entry_ec) && !entry_ec) ++removed;
  }
  return removed;
}

std::unique_ptr<BackgroundTask> StartAdminLogRetention(std::chrono::seconds interval) {
  if (interval.count() <= 0) interval = kDefaultInterval;
  const int64_t seconds = interval.count();
  return std::make_unique<BackgroundTask>([seconds](const TaskSleep& sleep) {
    // The body runs before the first sleep, so a pruning pass happens at start; the loop ends once
    // sleep returns false.
    do {
      if (int removed = PruneAdminLogs(); removed > 0) {
        logf("[AdminLog] 已清理 {} 个过期日志（保留 {} 天）", removed, kAdminLogRetentionDays);
      }
    } while (sleep(seconds));
  });
}

}  // namespace nb
