#include "posts/counts/pinned_lists.h"

#include "core/db/noted_changes.h"

namespace nb {
namespace {

NotedChanges& changes() {
  static auto* noted = new NotedChanges();  // lives for the whole process
  return *noted;
}

}  // namespace

void notePinnedListsChanged() { changes().note(0); }

uint64_t pinnedListsGeneration() { return changes().generation(); }

}  // namespace nb
