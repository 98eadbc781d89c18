#pragma once
// Counts open connections in total and per client address (included by the server only).
#include <boost/asio/ip/address.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
    Ticket(ConnectionLimits* limits, std::string client, bool overflow = false)
        : limits_(limits), client_(std::move(client)), overflow_(overflow) {}
    Ticket(Ticket&& other) noexcept
        : limits_(std::exchange(other.limits_, nullptr)),
          client_(std::move(other.client_)),
          overflow_(other.overflow_) {}
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { release(); }

   private:
    void release();
    ConnectionLimits* limits_ = nullptr;
    std::string client_;  // empty: not counted per client
    bool overflow_ = false;
  };

  explicit ConnectionLimits(const ServerOptions& options);
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  // A ticket for a new connection from `address`, or nothing when a cap is reached. At the
  // total cap a keep-alive connection that has waited long enough for its next request is
  // closed to make room, so a client that holds many idle connections cannot lock everyone
  // else out; without such a connection the new one is refused.
  std::optional<Ticket> admit(const boost::asio::ip::address& address);
  // A place in the small reserve of descriptors for connections that were refused and are
  // only told so; nothing when the reserve is spent too.
  std::optional<Ticket> admitOverflow();

  // A connection's place in the register of idle keep-alive connections, held for the
  // connection's whole life. Going idle and waking up only stamp the entry, so a request takes
  // no lock; finding the connection idle longest (at the cap, or when stopping) walks the
  // register.
  class IdleEntry {
   public:
    IdleEntry() = default;
    IdleEntry(const IdleEntry&) = delete;
    IdleEntry& operator=(const IdleEntry&) = delete;

    void markIdle();  // waiting for its next request from now on
    void markBusy();  // a request has begun (or the connection closes)
    // Not marked idle: a request has begun, or the connection was picked to be closed.
    bool markedBusy() const { return idle_since_.load(std::memory_order_acquire) == 0; }

   private:
    friend class ConnectionLimits;
    std::atomic<uint64_t> idle_since_{0};  // steady-clock nanoseconds, plus one; 0: busy
    std::function<void()> close_;
    IdleEntry* prev_ = nullptr;
    IdleEntry* next_ = nullptr;
    bool listed_ = false;
  };
  // `close` is called (from any thread) when the idle connection is to close; it must check on
  // the connection's own thread that the connection is still idle and that no byte of a
  // request has arrived.
  void enlist(IdleEntry& entry, std::function<void()> close);
  void delist(IdleEntry& entry);
  // Making room: closes the connection idle longest, if it has waited at least
  // kIdleBeforeEviction; false when none has.
  bool evictIdle();
  // Stopping: closes the connection idle longest, however briefly; false when none is idle.
  bool closeOldestIdle();

  // A connection between two requests of a conversation, or just opened and about to send its
  // first, is not closed for a newcomer: its client's next request may already be on its way.
  static constexpr std::chrono::milliseconds kIdleBeforeEviction{1000};

  size_t maxTotal() const { return max_total_; }
  size_t maxOverflow() const { return max_overflow_; }
  size_t openCount();

 private:
  void release(const std::string& client, bool overflow);
  std::function<void()> takeOldestIdleLocked(std::chrono::nanoseconds min_idle);
  std::function<void()> takeOldestIdle(std::chrono::nanoseconds min_idle);

  const size_t max_total_;
  const size_t max_overflow_;
  const size_t max_per_client_;
  const ClientPredicate unlimited_client_;
  std::mutex mutex_;
  size_t open_ = 0;
  size_t overflow_open_ = 0;
  std::unordered_map<std::string, size_t> per_client_;
  IdleEntry* entries_ = nullptr;  // every enlisted connection, idle or busy
};

// The address as the rest of the server names it: IPv4-mapped IPv6 addresses become IPv4.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);

// What one client is counted as: an IPv4 address, or the /64 network of an IPv6 one (one IPv6
// client usually holds a whole /64). Takes a plain address.
std::string clientNetwork(const boost::asio::ip::address& address);

}  // namespace nb::http
