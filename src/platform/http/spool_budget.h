#pragma once
// Bytes of request bodies being spooled to disk at once, in total and per client (included by
// the server only). A body reserves what it may grow to before its first byte is read.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace nb::http {

class SpoolBudget {
 public:
  // Bytes held by one body; given back when it goes.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(SpoolBudget* budget, std::string client, uint64_t bytes)
        : budget_(budget), client_(std::move(client)), bytes_(bytes) {}
    Reservation(Reservation&& other) noexcept
        : budget_(std::exchange(other.budget_, nullptr)),
          client_(std::move(other.client_)),
          bytes_(other.bytes_) {}
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { release(); }

   private:
    void release();
    SpoolBudget* budget_ = nullptr;
    std::string client_;
    uint64_t bytes_ = 0;
  };

  // A cap of 0 is no cap.
  SpoolBudget(uint64_t max_total, uint64_t max_per_client)
      : max_total_(max_total), max_per_client_(max_per_client) {}
  SpoolBudget(const SpoolBudget&) = delete;
  SpoolBudget& operator=(const SpoolBudget&) = delete;

  // Nothing when the bytes would take the total or the client's share beyond its cap.
  std::optional<Reservation> reserve(const std::string& client, uint64_t bytes);

 private:
  void release(const std::string& client, uint64_t bytes);

  const uint64_t max_total_;
  const uint64_t max_per_client_;
  std::mutex mutex_;
  uint64_t total_ = 0;
  std::unordered_map<std::string, uint64_t> per_client_;
};

}  // namespace nb::http
