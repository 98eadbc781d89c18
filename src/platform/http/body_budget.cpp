/*
 * Counts the bytes of bodies in flight against one total and against a sum per share. A
 * Reservation remembers its shares and bytes and passes them along when it grows or gives back.
 * One mutex guards the total and the map, and a grow checks the limits before it changes either.
 */
#include "platform/http/body_budget.h"

namespace nb::http {

BodyBudget::Reservation& BodyBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    // Giving back needs the old budget_ and shares_, so it comes before they are overwritten.
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    shares_ = std::move(other.shares_);
    bytes_ = other.bytes_;
  }
  return *this;
}

bool BodyBudget::Reservation::grow(uint64_t more) {
  if (budget_ == nullptr || !budget_->grow(shares_, bytes_, more)) return false;
  bytes_ += more;
  return true;
}

void BodyBudget::Reservation::release() {
  if (budget_ && bytes_ > 0) budget_->release(shares_, bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

uint64_t BodyBudget::held() {
  std::lock_guard lock(mutex_);
  return total_;
}

// `own` is what the growing body holds already: a body may take the part kept open only while
// none of its shares holds another body's bytes.
bool BodyBudget::fitsLocked(uint64_t more, uint64_t own, const std::vector<Share>& shares) {
  bool holds_others = false;
  for (const Share& share : shares) {
    auto found = per_share_.find(share.key);
    const uint64_t held = found == per_share_.end() ? 0 : found->second;
    if (share.cap > 0 && held + more > share.cap) return false;
    holds_others = holds_others || held > own;
  }
  if (max_total_ == 0) return true;
  // With a total of 100 and 20 kept open, a body whose share holds another body's bytes is refused
  // once the total would pass 80; otherwise the limit is 100.
  const uint64_t room = holds_others ? max_total_ - kept_open_ : max_total_;
  return total_ + more <= room;
}

bool BodyBudget::grow(const std::vector<Share>& shares, uint64_t own, uint64_t more) {
  std::lock_guard lock(mutex_);
  if (!fitsLocked(more, own, shares)) return false;
  total_ += more;
  for (const Share& share : shares) per_share_[share.key] += more;
  return true;
}

void BodyBudget::release(const std::vector<Share>& shares, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  total_ -= bytes;
  for (const Share& share : shares) {
    auto found = per_share_.find(share.key);
    if (found == per_share_.end()) continue;
    found->second -= bytes;
    // Dropping shares at zero keeps the map from growing with every key once seen.
    if (found->second == 0) per_share_.erase(found);
  }
}

}  // namespace nb::http
