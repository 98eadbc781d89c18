#include "core/db/noted_changes.h"

#include "core/db/transaction_end.h"
#include "core/web/clock.h"

namespace nb {
namespace {

constexpr int64_t kRememberSeconds = 600;
// Below this many members the old writes are left until the map grows past it.
constexpr size_t kForgetFrom = 1024;

}  // namespace

void NotedChanges::note(int64_t member_id) {
  noteNow(member_id);
  // A reader between the write and its commit still reads the rows as they were, under the
  // generation just taken: noting again once the transaction has ended keeps that copy from use.
  if (inTransaction()) afterTransactionEnds([this, member_id] { noteNow(member_id); });
}

void NotedChanges::noteNow(int64_t member_id) {
  const int64_t now_sec = now();
  std::lock_guard lock(mu_);
  const uint64_t generation = generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (member_id <= 0) return;
  if (own_.size() >= kForgetFrom) forgetOld(now_sec);
  own_[member_id] = Own{generation, now_sec};
}

uint64_t NotedChanges::generation() const { return generation_.load(std::memory_order_acquire); }

CopyWant NotedChanges::wantFor(int64_t member_id) const {
  if (member_id <= 0) return CopyWant{generation(), 0};
  std::lock_guard lock(mu_);
  CopyWant want{generation(), 0};
  auto found = own_.find(member_id);
  if (found != own_.end() && now() - found->second.at < kRememberSeconds) {
    want.required = found->second.generation;
  }
  return want;
}

CopyWant NotedChanges::agedWantFor(int64_t member_id) const {
  CopyWant want = wantFor(member_id);
  want.by_age = true;
  return want;
}

void NotedChanges::forgetOld(int64_t now_sec) {
  std::erase_if(own_,
                [&](const auto& entry) { return now_sec - entry.second.at >= kRememberSeconds; });
}

}  // namespace nb
