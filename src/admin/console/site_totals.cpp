/*
 * Sums a fixed list of totals over large tables and keeps them in nb_site_totals for cheap
 * reading. A table list gives both the SQL and the set of names: countTable adds up one table
 * window by window into a shared counts object, and storeTotals writes that object once every
 * table has succeeded, so a stopped or failed pass stores nothing. ReadSiteTotals returns the
 * stored figures with their age. The background loop uses that age to choose between waiting and
 * counting.
 */
#include "admin/console/site_totals.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/web/clock.h"
#include "platform/base/background_task.h"
#include "platform/base/log.h"

namespace nb {
namespace {

constexpr auto kPauseBetweenWindows = std::chrono::milliseconds(20);
constexpr int64_t kRetrySec = 60;
constexpr int64_t kIdleShare = 30;  // a pass of 10 s waits 300 s
constexpr int64_t kLongestWaitSec = 3600;

// The name serves as a column alias, a key in the counts object and a row name in nb_site_totals,
// so it must be unique across all tables. Both strings go into the SQL text as they are and must
// stay constants.
struct Total {
  const char* name;
  const char* expression;  // summed over the table's rows
};

struct TableTotals {
  const char* table;
  std::vector<Total> totals;
};

const std::vector<TableTotals>& countedTables() {
  static const std::vector<TableTotals> tables = {
      {"nb_users", {{"users", "1"}}},
      {"nb_posts",
       {{"posts", "status = 1"},
        {"trash", "status = 0"},
        {"views", "IF(status = 1, view_count, 0)"}}},
      {"nb_comments", {{"comments", "status = 1"}}},
      {"nb_boards", {{"boards", "status = 1"}}},
      {"nb_reports", {{"reports", "status = 0"}}},
      {"nb_favorites", {{"favorites", "1"}}},
      {"nb_attachments", {{"attach", "status = 1"}}},
  };
  return tables;
}

// Also defines which names ReadSiteTotals accepts and how many it expects.
Value zeroCounts() {
  Value counts = Value::object();
  for (const TableTotals& table : countedTables()) {
    for (const Total& total : table.totals) counts[total.name] = 0;
  }
  return counts;
}

// In MySQL a comparison is 1 or 0, so SUM(status = 1) counts the matching rows and SUM(1) counts
// all. SUM over no rows is NULL, hence the COALESCE. Without GROUP BY the statement gives one row
// even for an empty window.
std::string windowSQL(const TableTotals& table) {
  std::string sql = "SELECT COUNT(*) AS row_count";
  for (const Total& total : table.totals) {
    sql += fmt::format(", COALESCE(SUM({}), 0) AS {}", total.expression, total.name);
  }
  return sql + fmt::format(" FROM {} WHERE id > ? AND id <= ?", table.table);
}

// The first id above `after`, or nullopt when there is none.
Result<std::optional<int64_t>> nextId(Database& db, const char* table, int64_t after) {
  Result<Value> id = db.GetOnePrepared(fmt::format("SELECT MIN(id) FROM {} WHERE id > ?", table),
                                       {after});
  if (!id) return id.error();
  if (id->is_null()) return std::optional<int64_t>();
  return std::optional<int64_t>(AsInt64(*id));
}

// Walks the table's ids in windows of `step`; a window without rows skips the gap after it.
bool countTable(Database& db, const TableTotals& table, int64_t step, Value& counts,
                const std::function<bool()>& keep_going) {
  Result<Value> last = db.GetOnePrepared(fmt::format("SELECT MAX(id) FROM {}", table.table));
  if (!last) {
    logf("[admin] site totals: {}: {}", table.table, last.error().message());
    return false;
  }
  const int64_t last_id = last->is_null() ? 0 : AsInt64(*last);
  const std::string sql = windowSQL(table);
  // Windows exclude their lower bound, so starting at 0 covers ids from 1. The end was read before
  // the loop, so rows added during the pass cannot keep it running.
  int64_t after = 0;
  while (after < last_id) {
    if (keep_going && !keep_going()) return false;
    Result<Rows> rows = db.GetAllPrepared(sql, {after, after + step});
    if (!rows || rows->empty()) {
      logf("[admin] site totals: {}: {}", table.table, rows ? "no row" : rows.error().message());
      return false;
    }
    const Row& window = rows->front();
    for (const Total& total : table.totals) {
      counts[total.name] = AsInt64(counts[total.name]) + AsInt64(Col(window, total.name));
    }
    after += step;
    // row_count tells a window without rows from one whose rows match no condition. With a step of
    // 10000, if 1 to 10000 is empty and the next id is 50001, `after` becomes 50000 and the next
    // window starts exactly at that row.
    if (AsInt64(Col(window, "row_count")) > 0) continue;
    Result<std::optional<int64_t>> next = nextId(db, table.table, after);
    if (!next) return false;
    if (!*next) break;
    after = **next - 1;
  }
  return true;
}

// Relies on a unique key on name to replace the earlier rows. One statement writes all totals with
// the same time.
bool storeTotals(Database& db, const Value& counts, int64_t at) {
  std::string sql = "INSERT INTO nb_site_totals (name, value, counted_at) VALUES ";
  Args args;
  for (const auto& [name, value] : counts.items()) {
    if (!args.empty()) sql += ", ";
    sql += "(?, ?, ?)";
    args.insert(args.end(), {name, AsInt64(value), at});
  }
  sql += " ON DUPLICATE KEY UPDATE value = VALUES(value), counted_at = VALUES(counted_at)";
  if (Error err = db.ExecSQL(sql, args)) {
    logf("[admin] site totals: store: {}", err.message());
    return false;
  }
  return true;
}

}  // namespace

bool CountSiteTotals(Database& db, const std::function<bool()>& keep_going,
                     int64_t ids_per_statement) {
  // Taken before the first read, so the stored time is never later than the data it describes.
  const int64_t started = now();
  Value counts = zeroCounts();
  for (const TableTotals& table : countedTables()) {
    if (!countTable(db, table, std::max<int64_t>(ids_per_statement, 1), counts, keep_going)) {
      return false;
    }
  }
  return storeTotals(db, counts, started);
}

SiteTotals ReadSiteTotals(Database& db) {
  SiteTotals totals{zeroCounts(), 0};
  Result<Rows> rows = db.GetAllPrepared("SELECT name, value, counted_at FROM nb_site_totals");
  if (!rows) return totals;
  size_t found = 0;
  int64_t oldest = 0;
  for (const Row& row : *rows) {
    const std::string name = AsString(Col(row, "name"));
    if (!totals.counts.contains(name)) continue;
    totals.counts[name] = AsInt64(Col(row, "value"));
    const int64_t at = AsInt64(Col(row, "counted_at"));
    oldest = found == 0 ? at : std::min(oldest, at);
    ++found;
  }
  // If any expected name has no row, counted_at stays 0 and the background loop counts at once,
  // for example after a total is added to the list.
  if (found == totals.counts.size()) totals.counted_at = oldest;
  return totals;
}

std::unique_ptr<BackgroundTask> StartSiteTotalsCount(int64_t min_every_sec) {
  return std::make_unique<BackgroundTask>([min_every_sec](const TaskSleep& sleep) {
    // Each window leaves the disk to the pages for a moment: the pass reads every row.
    const auto keep_going = [&sleep] {
      std::this_thread::sleep_for(kPauseBetweenWindows);
      return sleep(0);
    };
    while (true) {
      std::shared_ptr<Database> db = DB();
      // Stays in force when there is no database or the pass fails.
      int64_t wait = kRetrySec;
      if (db) {
        // Totals counted lately (before a restart) are kept until they are due.
        const int64_t due = ReadSiteTotals(*db).counted_at + min_every_sec;
        const auto started = std::chrono::steady_clock::now();
        if (due > now()) {
          wait = due - now();
        } else if (CountSiteTotals(*db, keep_going)) {
          // A small site is counted again soon; a large one's pass is kept to a small share of
          // the time.
          const auto took = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
          // With a minimum of 60, a pass of 0 s waits 60 s, one of 10 s waits 300 s, and one of
          // 200 s waits 3600 s instead of 6000 s. std::clamp needs min_every_sec to be no more
          // than kLongestWaitSec.
          wait = std::clamp<int64_t>(took * kIdleShare, min_every_sec, kLongestWaitSec);
        }
      }
      if (!sleep(wait)) return;
    }
  });
}

}  // namespace nb
