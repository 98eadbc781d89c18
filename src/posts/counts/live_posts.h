#pragma once
// Pages keep short-lived copies of which posts are live: the per-board post counts, a board's
// hottest posts and a category's count of recent posts. Every write that makes a post live,
// takes one off, or changes a live post's title, slug or board calls noteLivePostsChanged once
// it is committed, naming the member whose request made it: the copies are read again, and the
// member's own next view is never given a copy read before his write (a trash or a restore of
// one post notes a shift instead, below, and noteLivePostsShifted). Writes made outside this
// process still wait for the copies to age out.
#include <cstdint>
#include <optional>
#include <vector>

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

// A trash or a restore of one post moves its board's count by one, where any other change of the
// live posts has them counted again. The write notes its shift around it:
// beginLivePostShift inside its transaction before the status write, and, once the transaction
// has ended, endLivePostShift with what was committed, or abandonLivePostShift when that cannot
// be told. Shifts of different posts may overlap; a shift that overlaps another of the same post,
// or any other noted change, ends as unknown.
struct LivePostShift {
  int64_t post_id = 0;
  int64_t board_id = 0;
  int64_t delta = 0;  // +1: the post went live; -1: it went off
};
// The ticket the shift's end names.
uint64_t beginLivePostShift(int64_t post_id);
// `shift`: the committed move, nothing when no live post changed (the write changed no row, or
// was rolled back). The views are told by the write itself (noteLivePostsShifted).
void endLivePostShift(uint64_t ticket, const std::optional<LivePostShift>& shift);
void abandonLivePostShift(uint64_t ticket);

// Where the live posts stood: the generation as earlierLivePostsGeneration, and whether no shift
// was in flight. A count begun while one is may or may not see its write: it is kept for no one.
struct LivePostsMark {
  uint64_t generation = 0;
  bool settled = false;
};
LivePostsMark livePostsMark();
// The shifts committed after generation `from` up to `to`, in order, when every change noted
// between them was a shift and the record still reaches back to `from`; nothing otherwise.
std::optional<std::vector<LivePostShift>> livePostShiftsBetween(uint64_t from, uint64_t to);
// What noteLivePostsChanged tells the copies of the live posts and the member's next view, for a
// write whose changes were all noted as shifts: the kept counts move by them instead.
void noteLivePostsShifted(int64_t member_id);

// What a view of `member_id` (0: a guest) asks of a copy of the live posts.
CopyWant livePostsWantFor(int64_t member_id);
// For a copy read again only when it ages, or for the member's own next view after his change.
CopyWant livePostsAgedWantFor(int64_t member_id);

}  // namespace nb
