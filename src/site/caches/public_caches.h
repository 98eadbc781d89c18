#pragma once
// Short-lived copies of what nearly every public page shows: the enabled navigation rows, the
// side panel's boards and categories, the newest sticky announcement, and the counts and lists
// that would otherwise read every live post on each view. Each is a KeptCopy: read again at
// most every 45 seconds, on the next read after the console drops it, or after a noted change
// of what it shows; one request at a time reads while the others are served the copy they
// have. A failed read is not kept. Readers always get copies.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/db/database.h"

namespace nb {

// id, title, url, target, icon of the nb_nav_items rows with status 1, in display order.
Rows cachedNavRows();
void InvalidatePublicNavCache();

struct FeedAside {
  Rows boards;      // slug, name, post_n: the 8 enabled boards with most recent posts
  Rows categories;  // slug, name: the first 12 enabled categories
};

// post_n counts a board's published posts created at or after `since`; the limit counts only
// when the cache is filled, a fresh cache is returned whatever is asked. Read again when it
// ages, and for the view of a member who changed the live posts since it was read
// (noteLivePostsChanged names him: a writer, or a moderator who took posts off); everyone else
// sees the change within the lifetime.
FeedAside cachedFeedAside(int64_t since, int64_t viewer);
void InvalidateFeedAsideCache();

// id and title of the newest announcement with status 1 and sticky 1, or nothing.
std::optional<Row> cachedStickyAnnounce();
void InvalidateStickyAnnounceCache();

// Live posts (status 1) per board id, whatever the board's own status; a board without live
// posts is absent. Counting reads an index entry of every live post, so the counts are kept
// like the caches above: a publish, a trash or a restore of a post moves them by the post's
// board (beginLivePostShift), and any other change to the live posts (noteLivePostsChanged) or
// a new database handle has them counted again. `viewer` is the member viewing
// (0: a guest): his view is never given counts read before his own last change of the live
// posts, and waits for them when they are being counted.
using BoardPostCounts = std::unordered_map<int64_t, int64_t>;
BoardPostCounts cachedBoardPostCounts(int64_t viewer);
void InvalidateBoardPostCountCache();

// user_id of the board's moderators (nb_board_mods), kept per board like the caches above and
// read again when the database handle changes. A failed read counts as none and is not kept.
using ModeratorIDs = std::unordered_set<int64_t>;
ModeratorIDs cachedBoardModeratorIDs(int64_t board_id);
void InvalidateBoardModeratorCache();

// id, title, slug, score, comment_count, user_id of the board's live posts with the highest
// hot_score (ties: newest first), at most `count`. Kept per board like the moderators, and read
// again after any change to the live posts (noteLivePostsChanged); each count asked is kept on
// its own. `viewer` as for the board counts.
Rows cachedBoardHotPosts(int64_t board_id, int64_t count, int64_t viewer);
void InvalidateBoardHotPostCache();

// The rows of a list that changes only when posts are featured, pinned or changed (writes that
// call notePinnedListsChanged): `read` fills it, and the rows are kept for the lifetime unless
// such a change or a new database handle comes first; each limit is kept on its own. A failed
// read gives none and is not kept. `viewer` as for the board counts.
enum class PinnedList { kFeatured, kGlobalSticky };
using PinnedListRead = std::function<Result<Rows>(Database& db, int64_t limit)>;
Rows cachedPinnedList(PinnedList list, int64_t limit, int64_t viewer, const PinnedListRead& read);

// Live posts created at or after `since` on `board_ids` (a category's enabled boards), kept per
// category and board list like the board counts: counting reads an index entry of every recent
// post. After any change to the live posts (noteLivePostsChanged) the category is counted
// again. A failed count gives 0 and is not kept. `viewer` as for the board counts.
int64_t cachedCategoryRecentPostCount(int64_t category_id, const std::vector<int64_t>& board_ids,
                                      int64_t since, int64_t viewer);

// Subscriptions per board of `board_ids` (a category's enabled boards); a board without any is
// absent. Kept per category and board list like the recent count, and read again after any subscription
// changes (noteSubscriptionsChanged). Counting them in the category's board list would make
// the database cache the per-board subquery in a temporary table on every view. A failed read
// gives none and is not kept. `viewer` as for the board counts.
using BoardSubscriptionCounts = std::unordered_map<int64_t, int64_t>;
BoardSubscriptionCounts cachedCategorySubscriptionCounts(int64_t category_id,
                                                         const std::vector<int64_t>& board_ids,
                                                         int64_t viewer);

}  // namespace nb
