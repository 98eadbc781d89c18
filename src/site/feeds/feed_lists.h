#pragma once
// The post lists of the feeds: one listing call each, narrowed by its own condition, and the
// pieces every feed page shares (endless-list settings, side panel, JSON items).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/base/json.h"
#include "platform/http/request.h"

namespace nb {

inline constexpr int64_t kFeedPageSize = 20;

// The boards the member subscribes to, in query order; empty on failure.
std::vector<int64_t> subscribedBoardIDs(int64_t user_id);

// One page of 20 rows each, before the block filter.
Rows listSubscribedFeed(App& app, std::string_view sort, int64_t offset,
                        const std::vector<int64_t>& board_ids);
Rows listGuestFeed(App& app, std::string_view sort, int64_t offset);
Rows listSiteFeed(App& app, std::string_view sort, int64_t offset);  // popular and latest
Rows listBoardFeed(App& app, std::string_view sort, int64_t offset, int64_t board_id);
Rows listTagFeed(App& app, std::string_view sort, int64_t offset, int64_t tag_id);

// Published posts on enabled boards marked featured and not pinned site-wide, in featured
// order, at most the setting featured_max (500 when not positive), decorated like listing
// rows; empty on failure. `viewer`: the member viewing (0: a guest), shown his own last change.
Rows listFeaturedPosts(App& app, int64_t viewer);

// One JSON feed item of a listing row, its board named in `lang`.
Value serializeFeedPost(const Row& row, std::string_view lang);


}  // namespace nb
