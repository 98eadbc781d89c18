#include "core/db/file_access_changes.h"

#include <atomic>

#include "core/db/transaction_end.h"

namespace nb {
namespace {

std::atomic<uint64_t> generation{0};
std::atomic<uint64_t> narrowed{0};

void advance() { generation.fetch_add(1, std::memory_order_acq_rel); }

void advanceBoth() {
  narrowed.fetch_add(1, std::memory_order_acq_rel);
  advance();
}

}  // namespace

void noteFileAccessChanged() {
  // A reader between this write and its commit still reads the rows as they were; what it
  // keeps is dropped again once the transaction has ended.
  advanceBoth();
  afterTransactionEnds(advanceBoth);
}

void noteFileAccessWidened() {
  advance();
  afterTransactionEnds(advance);
}

uint64_t fileAccessGeneration() { return generation.load(std::memory_order_acquire); }

uint64_t fileAccessNarrowedGeneration() { return narrowed.load(std::memory_order_acquire); }

}  // namespace nb
