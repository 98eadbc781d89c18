#include "posts/counts/pinned_lists.h"

#include "core/db/noted_changes.h"

namespace nb {
namespace {

NotedChanges& changes() {
  static auto* noted = new NotedChanges();  // lives for the whole process
  return *noted;
}

}  // namespace

void notePinnedListsChanged(int64_t member_id) { changes().note(member_id); }

CopyWant pinnedListsWantFor(int64_t member_id) { return changes().wantFor(member_id); }

}  // namespace nb
