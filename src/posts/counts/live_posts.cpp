#include "posts/counts/live_posts.h"

#include "core/db/file_access_changes.h"
#include "core/db/noted_changes.h"

namespace nb {
namespace {

NotedChanges& changes() {
  static auto* noted = new NotedChanges();  // lives for the whole process
  return *noted;
}

}  // namespace

void noteLivePostsChanged(int64_t member_id) {
  changes().note(member_id);
  // A post going live or off, or changing boards, opens or closes the files its uses name.
  noteFileAccessChanged();
}

void noteLivePostsAdded(int64_t member_id) {
  changes().note(member_id);
  noteFileAccessWidened();  // a post going live only opens files
}

CopyWant livePostsWantFor(int64_t member_id) { return changes().wantFor(member_id); }

CopyWant livePostsAgedWantFor(int64_t member_id) { return changes().agedWantFor(member_id); }

}  // namespace nb
