#include "platform/http/body_budget.h"

namespace nb::http {

BodyBudget::Reservation& BodyBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    shares_ = std::move(other.shares_);
    bytes_ = other.bytes_;
  }
  return *this;
}

bool BodyBudget::Reservation::grow(uint64_t more) {
  if (budget_ == nullptr || !budget_->grow(shares_, more)) return false;
  bytes_ += more;
  return true;
}

void BodyBudget::Reservation::release() {
  if (budget_) budget_->release(shares_, bytes_);
  budget_ = nullptr;
}

std::optional<BodyBudget::Reservation> BodyBudget::reserve(uint64_t bytes,
                                                           std::vector<Share> shares) {
  std::lock_guard lock(mutex_);
  if (!fitsLocked(bytes, shares, true)) return std::nullopt;
  addLocked(bytes, shares);
  return Reservation(this, std::move(shares), bytes);
}

uint64_t BodyBudget::held() {
  std::lock_guard lock(mutex_);
  return total_;
}

// A body that grows counts as holding already: only a share's first body may take the part
// kept open.
bool BodyBudget::fitsLocked(uint64_t bytes, const std::vector<Share>& shares, bool first) {
  bool holds_some = !first;
  for (const Share& share : shares) {
    auto found = per_share_.find(share.key);
    const uint64_t held = found == per_share_.end() ? 0 : found->second;
    if (share.cap > 0 && held + bytes > share.cap) return false;
    holds_some = holds_some || held > 0;
  }
  if (max_total_ == 0) return true;
  const uint64_t room = holds_some ? max_total_ - kept_open_ : max_total_;
  return total_ + bytes <= room;
}

void BodyBudget::addLocked(uint64_t bytes, const std::vector<Share>& shares) {
  total_ += bytes;
  for (const Share& share : shares) per_share_[share.key] += bytes;
}

bool BodyBudget::grow(const std::vector<Share>& shares, uint64_t more) {
  std::lock_guard lock(mutex_);
  if (!fitsLocked(more, shares, false)) return false;
  addLocked(more, shares);
  return true;
}

void BodyBudget::release(const std::vector<Share>& shares, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  total_ -= bytes;
  for (const Share& share : shares) {
    auto found = per_share_.find(share.key);
    if (found == per_share_.end()) continue;
    found->second -= bytes;
    if (found->second == 0) per_share_.erase(found);
  }
}

}  // namespace nb::http
