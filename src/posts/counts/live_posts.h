#pragma once
// Pages keep short-lived copies of which posts are live: the per-board post counts, a board's
// hottest posts and a category's count of recent posts. Every write that makes a post live,
// takes one off, or changes a live post's title, slug or board calls noteLivePostsChanged once
// it is committed, naming the member whose request made it: the copies are read again, and the
// member's own next view is never given a copy read before his write. Writes made outside this
// process still wait for the copies to age out.
#include <cstdint>

#include "core/db/kept_copy.h"

namespace nb {

// `member_id`: the member whose request made the change, 0 for none (a worker, the console).
void noteLivePostsChanged(int64_t member_id);
// The same for writes that only make new posts live (publishing a post as it is written): no
// post counted before changes.
void noteLivePostsAdded(int64_t member_id);
// The same for scheduled posts going live: posts written before, not live until now.
void noteScheduledPostsLive();
// Grows with every change noted except new posts going live: a count of the live posts up to
// some id stays true while it holds.
uint64_t earlierLivePostsGeneration();
// What a view of `member_id` (0: a guest) asks of a copy of the live posts.
CopyWant livePostsWantFor(int64_t member_id);
// For a copy read again only when it ages, or for the member's own next view after his change.
CopyWant livePostsAgedWantFor(int64_t member_id);

}  // namespace nb
