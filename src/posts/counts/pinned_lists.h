#pragma once
// Feed pages show the featured posts and the site-wide pins from a short-lived copy. Every
// write that can change those lists (featuring, pinning, a post's status, title, body or
// board) calls notePinnedListsChanged, naming the member whose request made it: the copies are
// read again, and that member's own next view is never given a copy read before his write.
#include <cstdint>

#include "core/db/kept_copy.h"

namespace nb {

// `member_id`: the member whose request made the change, 0 for none (a worker, the console).
void notePinnedListsChanged(int64_t member_id);
// What a view of `member_id` (0: a guest) asks of a copy of the lists.
CopyWant pinnedListsWantFor(int64_t member_id);

}  // namespace nb
