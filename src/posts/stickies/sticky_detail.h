#pragma once
// Helpers shared by the files of this folder only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/database.h"
#include "platform/http/response.h"

namespace nb {
struct StickyResult;
}

namespace nb::sticky_detail {

// A decimal integer with an optional sign, nothing else; nullopt when it does not fit.
std::optional<int64_t> parseInt64(std::string_view text);

// now + hours * 3600, or nullopt when that does not fit in 64 bits.
std::optional<int64_t> endAfterHours(int64_t start, int64_t hours);

// The pin columns read by the pin rule: active when sticky is 1, the end is 0 or later than
// `now_sec` and the scope is "board", "global" or empty. The scope comes back with empty
// read as "board", or empty when not active.
std::string activeStickyScope(int64_t sticky, std::string_view scope, int64_t until,
                              int64_t now_sec);

// "sticky = 1 AND (sticky_until = 0 OR sticky_until > ?)" for the column prefix, e.g. "p.".
std::string activePinSQL(std::string_view column_prefix);

// The envelope of a pin change: its data and message, or its error code and message.
void answerStickyResult(http::Response& res, const nb::StickyResult& result);

// expireStickyPosts, logging only when `debug` is on.
int64_t expireEndedPins(bool debug);

// The console's list: pinned live posts, filtered by stored scope ("board" or "global"; any
// other text: no filter), by board (above 0), and to pins ending within a week; at most 200.
Rows listConsoleStickyPosts(std::string_view scope, int64_t board_id, bool expiring);

}  // namespace nb::sticky_detail
