#pragma once
// Pages keep short-lived copies of which posts are live: a board's hottest posts and a
// category's count of recent posts. Every write that makes a post live, takes one off, or
// changes a live post's title, slug or board calls noteLivePostsChanged once it is committed,
// and the copies are read again. Writes made outside this process still wait for the copies to
// age out.
#include <cstdint>

namespace nb {

void noteLivePostsChanged();
// Grows by one with each change; a copy read under an older value is not used.
uint64_t livePostsGeneration();

}  // namespace nb
