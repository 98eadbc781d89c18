#include "posts/counts/pinned_lists.h"

#include <atomic>

namespace nb {
namespace {

std::atomic<uint64_t> generation{0};

}  // namespace

void notePinnedListsChanged() { generation.fetch_add(1, std::memory_order_acq_rel); }

uint64_t pinnedListsGeneration() { return generation.load(std::memory_order_acquire); }

}  // namespace nb
