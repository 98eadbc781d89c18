#pragma once
// The site-fit report as the pages use it: loaded from the live posts of the last 7 or 30 days,
// kept in memory for `site_fit_cache_sec` seconds per window, and the count of distinct live
// commenters per post that the report, the author insights and the feed-pool inspector share.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/app/app.h"
#include "core/db/database.h"
#include "posts/scores/site_fit.h"

namespace nb {

// Post id -> distinct members with a live comment on it; posts without one are absent. An empty
// list reads nothing; a failed read gives nothing for the ids concerned.
std::unordered_map<int64_t, int64_t> uniqueCommentersMap(const std::vector<int64_t>& post_ids);

// A freshly computed report and whether every read behind it succeeded.
struct SiteFitLoad {
  SiteFitResult report;
  bool complete = false;
};

// Loads the window's posts (days 30, else 7) and builds the report.
SiteFitLoad computeSiteFit(App& app, int days);

// The rows of a site-fit read as report input, with their distinct commenters; `complete` turns
// false when a read fails.
std::vector<SiteFitPost> mapSiteFitPosts(App& app, const Rows& rows, bool* complete = nullptr);

// The report for 30 days when given 30, else for 7, from the cache while it is fresh. A report
// whose reads failed is never cached: the last good one is given in its place when there is one.
SiteFitResult getSiteFit(App& app, int days);

// The lifetime of a cached report: `site_fit_cache_sec`, 600 when not an integer of 1 or more.
int64_t siteFitCacheSeconds();

// Empties the cache (tests).
void clearSiteFitCacheForTesting();

}  // namespace nb
