#include "core/db/subscription_changes.h"

#include <atomic>

namespace nb {
namespace {

std::atomic<uint64_t> generation{0};

}  // namespace

void noteSubscriptionsChanged() { generation.fetch_add(1, std::memory_order_acq_rel); }

uint64_t subscriptionsGeneration() { return generation.load(std::memory_order_acquire); }

}  // namespace nb
