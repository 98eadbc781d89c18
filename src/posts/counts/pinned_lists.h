#pragma once
// Feed pages show the featured posts and the site-wide pins from a short-lived copy. Every
// write that can change those lists (featuring, pinning, a post's status, title, body or
// board) calls notePinnedListsChanged once it is committed, and the copies are read again.
#include <cstdint>

namespace nb {

void notePinnedListsChanged();
// Grows by one with each change; a copy read under an older value is not used.
uint64_t pinnedListsGeneration();

}  // namespace nb
