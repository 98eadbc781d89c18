#pragma once
// Bytes of request bodies held at once, in total and per share (a client's network, a member),
// included by the server only. A body holds the bytes that have arrived, taken as they arrive,
// never what its head declares: a head alone costs nothing.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nb::http {

class BodyBudget {
 public:
  // One of the parties a body is counted against, with the most it may hold at once (0: no
  // cap of its own).
  struct Share {
    std::string key;
    uint64_t cap = 0;
  };

  // Bytes held by one body; given back when it goes.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)),
          shares_(std::move(other.shares_)),
          bytes_(other.bytes_) {}
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { release(); }

    // Holds `more` bytes besides; false (and nothing changes) when that goes beyond a cap.
    bool grow(uint64_t more);
    uint64_t bytes() const { return bytes_; }

   private:
    friend class BodyBudget;
    Reservation(BodyBudget* budget, std::vector<Share> shares)
        : budget_(budget), shares_(std::move(shares)) {}
    void release();
    BodyBudget* budget_ = nullptr;
    std::vector<Share> shares_;
    uint64_t bytes_ = 0;
  };

  // A total of 0 is no cap. The last `kept_open` bytes of the total go only to bodies whose
  // shares hold no other body's bytes, so that those who already hold bodies cannot spend it
  // all.
  explicit BodyBudget(uint64_t max_total, uint64_t kept_open = 0)
      : max_total_(max_total), kept_open_(std::min(kept_open, max_total)) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // A body counted against `shares`, holding nothing yet.
  Reservation open(std::vector<Share> shares) { return Reservation(this, std::move(shares)); }
  uint64_t held();

 private:
  bool fitsLocked(uint64_t more, uint64_t own, const std::vector<Share>& shares);
  bool grow(const std::vector<Share>& shares, uint64_t own, uint64_t more);
  void release(const std::vector<Share>& shares, uint64_t bytes);

  const uint64_t max_total_;
  const uint64_t kept_open_;
  std::mutex mutex_;
  uint64_t total_ = 0;
  std::unordered_map<std::string, uint64_t> per_share_;
};

}  // namespace nb::http
