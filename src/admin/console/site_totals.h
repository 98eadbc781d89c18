#pragma once
// The site totals of the console home and statistics pages (members, posts, comments, views...).
// Counting them means reading tables that grow with the site, so no page does it: a background
// pass counts them in batches of ids, each statement short whatever the size of the site, and
// stores them with the time of the count in nb_site_totals, which the pages read.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/db/database.h"
#include "platform/base/json.h"

namespace nb {

class BackgroundTask;

// The ids one counting statement covers.
inline constexpr int64_t kSiteTotalsIdsPerStatement = 10000;

// Counts every total afresh and stores them with the current time. False when `keep_going`
// said to stop or a statement failed; the stored totals are then the previous ones.
bool CountSiteTotals(Database& db, const std::function<bool()>& keep_going = {},
                     int64_t ids_per_statement = kSiteTotalsIdsPerStatement);

struct SiteTotals {
  // users, posts, comments, boards, reports, favorites, views, attach, trash: 0 unless counted.
  Value counts;
  int64_t counted_at = 0;  // Unix seconds of the count; 0 while none has been stored
};
SiteTotals ReadSiteTotals(Database& db);

// Counts when the stored totals are `min_every_sec` seconds old (at once when there are none),
// pausing between statements, and again after 30 times as long as the pass took (at least
// `min_every_sec`, at most an hour).
std::unique_ptr<BackgroundTask> StartSiteTotalsCount(int64_t min_every_sec = 60);

}  // namespace nb
