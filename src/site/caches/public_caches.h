#pragma once
// Short-lived copies of what nearly every public page shows: the enabled navigation rows and
// the newest sticky announcement. Each is refilled at most every 45 seconds, or on the next
// read after the console drops it. Readers always get copies.
#include <chrono>
#include <functional>
#include <optional>

#include "core/db/database.h"

namespace nb {

// id, title, url, target, icon of the nb_nav_items rows with status 1, in display order.
Rows cachedNavRows();
void InvalidatePublicNavCache();

// id and title of the newest announcement with status 1 and sticky 1, or nothing.
std::optional<Row> cachedStickyAnnounce();
void InvalidateStickyAnnounceCache();

// Replaces the monotonic clock the caches age by; an empty function restores the real one.
void setPublicCacheClockForTesting(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace nb
