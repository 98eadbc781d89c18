#include "posts/counts/live_posts.h"

#include <atomic>

#include "core/db/file_access_changes.h"
#include "core/db/noted_changes.h"
#include "core/db/transaction_end.h"

namespace nb {
namespace {

NotedChanges& changes() {
  static auto* noted = new NotedChanges();  // lives for the whole process
  return *noted;
}

std::atomic<uint64_t> earlier_generation{0};

void advanceEarlier() { earlier_generation.fetch_add(1, std::memory_order_acq_rel); }

// Noted at once and again once the running transaction, if any, has ended.
void noteEarlierPostsChanged() {
  advanceEarlier();
  afterTransactionEnds(advanceEarlier);
}

}  // namespace

void noteLivePostsChanged(int64_t member_id) {
  noteEarlierPostsChanged();
  changes().note(member_id);
  // A post going live or off, or changing boards, opens or closes the files its uses name.
  noteFileAccessChanged();
}

void noteLivePostsAdded(int64_t member_id) {
  changes().note(member_id);
  noteFileAccessWidened();  // a post going live only opens files
}

void noteScheduledPostsLive() {
  noteEarlierPostsChanged();
  noteLivePostsAdded(0);
}

uint64_t earlierLivePostsGeneration() {
  return earlier_generation.load(std::memory_order_acquire);
}

CopyWant livePostsWantFor(int64_t member_id) { return changes().wantFor(member_id); }

CopyWant livePostsAgedWantFor(int64_t member_id) { return changes().agedWantFor(member_id); }

}  // namespace nb
