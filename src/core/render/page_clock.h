#pragma once
// Times as pages show them, in the server's local zone (the TZ environment variable, else the
// system's zone).
#include <cstdint>
#include <string>

namespace nb {

// "2026-03-05 14:07"; "" for a time of 0 or less (fmtUnix).
std::string formatUnixMinute(int64_t unix_seconds);
// ISO 8601 with the zone's offset, "2026-03-05T14:07:09+08:00", the same moment as the texts
// above for a <time datetime>; "" for a time of 0 or less (isoTime).
std::string formatISOTime(int64_t unix_seconds);
// "2026-03-05 14:07:09" (PageTime).
std::string formatPageTime(int64_t unix_seconds);
// The zone's offset at that time: "GMT+0", "GMT+8", "GMT-5", "GMT+5:30" (PageGMT).
std::string formatPageGMT(int64_t unix_seconds);
// Seconds east of UTC of the zone at that time.
long zoneOffsetSeconds(int64_t unix_seconds);
// The zone's name in the time-zone database ("Asia/Shanghai", "UTC"), for pages whose scripts
// convert times in the site's zone; "" when the name cannot be found.
std::string siteZoneName();
// The year pages print in their copyright line: the release year.
int64_t pageYear(int64_t unix_seconds);

}  // namespace nb
