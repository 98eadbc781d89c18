#include "posts/counts/live_posts.h"

#include <atomic>

namespace nb {
namespace {

std::atomic<uint64_t> generation{0};

}  // namespace

void noteLivePostsChanged() { generation.fetch_add(1, std::memory_order_acq_rel); }

uint64_t livePostsGeneration() { return generation.load(std::memory_order_acquire); }

}  // namespace nb
