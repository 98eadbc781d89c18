/*
 * Holds byte counts in total and per client under one mutex: reserve() adds to both or to neither,
 * and the Reservation it hands out subtracts the same amount when it is destroyed or assigned
 * over, so the budget must outlive its reservations.
 */
#include "platform/http/spool_budget.h"

namespace nb::http {

SpoolBudget::Reservation& SpoolBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    // The source is left with no budget, so its destructor gives nothing back a second time.
    budget_ = std::exchange(other.budget_, nullptr);
    client_ = std::move(other.client_);
    bytes_ = other.bytes_;
  }
  return *this;
}

void SpoolBudget::Reservation::release() {
  if (budget_) budget_->release(client_, bytes_);
  budget_ = nullptr;
}

std::optional<SpoolBudget::Reservation> SpoolBudget::reserve(const std::string& client,
                                                             uint64_t bytes) {
  std::lock_guard lock(mutex_);
  uint64_t& held = per_client_[client];
  const bool over_total = max_total_ > 0 && total_ + bytes > max_total_;
  const bool over_client = max_per_client_ > 0 && held + bytes > max_per_client_;
  if (over_total || over_client) {
    // The look-up above created an entry for a new client; a refusal must not leave it behind.
    if (held == 0) per_client_.erase(client);
    return std::nullopt;
  }
  held += bytes;
  total_ += bytes;
  return Reservation(this, client, bytes);
}

void SpoolBudget::release(const std::string& client, uint64_t bytes) {
  std::lock_guard lock(mutex_);
  total_ -= bytes;
  auto found = per_client_.find(client);
  if (found == per_client_.end()) return;
  found->second -= bytes;
  if (found->second == 0) per_client_.erase(found);
}

}  // namespace nb::http
