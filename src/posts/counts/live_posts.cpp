#include "posts/counts/live_posts.h"

#include <atomic>

#include "core/db/file_access_changes.h"

namespace nb {
namespace {

std::atomic<uint64_t> generation{0};

}  // namespace

void noteLivePostsChanged() {
  generation.fetch_add(1, std::memory_order_acq_rel);
  // A post going live or off, or changing boards, opens or closes the files its uses name.
  noteFileAccessChanged();
}

uint64_t livePostsGeneration() { return generation.load(std::memory_order_acquire); }

}  // namespace nb
