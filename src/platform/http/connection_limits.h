#pragma once
// Counts open connections in total and per client address (included by the server only).
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/http/server.h"

namespace nb::http {

class ConnectionLimits {
 public:
  // A counted connection; the count drops when the ticket goes.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(ConnectionLimits* limits, std::string client)
        : limits_(limits), client_(std::move(client)) {}
    Ticket(Ticket&& other) noexcept
        : limits_(std::exchange(other.limits_, nullptr)), client_(std::move(other.client_)) {}
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { release(); }

   private:
    void release();
    ConnectionLimits* limits_ = nullptr;
    std::string client_;  // empty: not counted per client
  };

  explicit ConnectionLimits(const ServerOptions& options);
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  // A ticket for a new connection from `address`, or nothing when a cap is reached. At the
  // total cap the oldest idle keep-alive connection is closed to make room, so a client that
  // holds many idle connections cannot lock everyone else out; without an idle one to close
  // the new connection is refused.
  std::optional<Ticket> admit(const boost::asio::ip::address& address);

  // A keep-alive connection waiting for its next request registers how it can be closed, and
  // leaves the register when its next request begins (or it closes).
  using IdleKey = uint64_t;
  IdleKey enterIdle(std::function<void()> close);
  void leaveIdle(IdleKey key);
  // Closes the connection that has been idle longest; false when none is idle.
  bool closeOldestIdle();

  size_t maxTotal() const { return max_total_; }
  size_t openCount();

 private:
  void release(const std::string& client);
  std::function<void()> takeOldestIdleLocked();

  const size_t max_total_;
  const size_t max_per_client_;
  const ClientPredicate unlimited_client_;
  std::mutex mutex_;
  size_t open_ = 0;
  std::unordered_map<std::string, size_t> per_client_;
  IdleKey next_idle_key_ = 1;
  std::map<IdleKey, std::function<void()>> idle_;  // keys grow: the oldest idle first
};

// The address as the rest of the server names it: IPv4-mapped IPv6 addresses become IPv4.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);

}  // namespace nb::http
