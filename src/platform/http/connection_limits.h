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
  // total cap a connection that holds its place without a request being served is closed to
  // make room (see makeRoom), so that neither a client that holds many idle connections nor one
  // that opens many and sends their heads slowly can lock everyone else out; without such a
  // connection the new one is refused.
  std::optional<Ticket> admit(const boost::asio::ip::address& address);
  // A place in the small reserve of descriptors for connections that were refused and are
  // only told so; nothing when the reserve is spent too.
  std::optional<Ticket> admitOverflow();

  // A connection's place in the register of open connections, held for the connection's whole
  // life, with the client network it is counted against. Going idle, waking up and beginning
  // or finishing a request's head only stamp the entry, so a request takes no lock; finding
  // the connection to close (at the cap, or when stopping) walks the register.
  class Slot {
   public:
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    void markIdle();  // waiting for its next request from now on
    void markBusy();  // a request has begun (or the connection closes)
    // Not marked idle: a request has begun, or the connection was picked to be closed.
    bool markedBusy() const { return idle_since_.load(std::memory_order_acquire) == 0; }
    void markHeadBegun();  // the first byte of a request's head has come
    void markHeadDone();   // the head is whole (or the connection closes)
    // Not marked as within a head: it is done, or the connection was picked to be closed.
    bool headUnmarked() const { return head_since_.load(std::memory_order_acquire) == 0; }

   private:
    friend class ConnectionLimits;
    // Steady-clock nanoseconds, plus one; 0: not idle / not within a head.
    std::atomic<uint64_t> idle_since_{0};
    std::atomic<uint64_t> head_since_{0};
    std::function<void()> close_;
    std::string network_;
    size_t* network_slots_ = nullptr;  // the count it is in; null while picked to close
    Slot* prev_ = nullptr;
    Slot* next_ = nullptr;
    bool listed_ = false;
  };
  // `close` is called (from any thread) when the connection is to close; it must check on the
  // connection's own thread that the connection is still idle, or still within the head it
  // was picked in, and call keepOpen otherwise.
  void enlist(Slot& slot, std::string network, std::function<void()> close);
  void delist(Slot& slot);
  // The client network changed: a proxy's connection told whom it forwards.
  void moveTo(Slot& slot, const std::string& network);
  // A connection picked to close that stays open counts in its network again.
  void keepOpen(Slot& slot);
  // Making room at the cap. Only connections where no request is being served are closed:
  // idle keep-alive connections that have waited kIdleBeforeEviction or longer, and request
  // heads still unfinished. A request whose head is whole (being served, or sending its body,
  // which must keep moving) is never closed for a newcomer. The connection is taken from the
  // client network that holds the most places, so the few networks that fill the table lose
  // their own connections first; within a network an idle connection goes before a head (its
  // client loses no request), the one waiting longest first, and heads before the longest
  // begun. Heads have no age below which they are spared: clients that reopen what is closed
  // at once would otherwise keep every head too young, and a browser's head comes whole in
  // one piece. False when there is none to close.
  bool makeRoom();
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
  struct Pick;
  std::function<void()> takeLocked(std::chrono::nanoseconds min_age, bool heads);
  std::function<void()> take(std::chrono::nanoseconds min_age, bool heads);
  void countLocked(Slot& slot);
  void uncountLocked(Slot& slot);

  const size_t max_total_;
  const size_t max_overflow_;
  const size_t max_per_client_;
  const ClientPredicate unlimited_client_;
  std::mutex mutex_;
  size_t open_ = 0;
  size_t overflow_open_ = 0;
  std::unordered_map<std::string, size_t> per_client_;
  // Enlisted connections per client network, proxied ones by the client they forward.
  std::unordered_map<std::string, size_t> network_slots_;
  Slot* slots_ = nullptr;  // every enlisted connection, idle or busy
};

// The address as the rest of the server names it: IPv4-mapped IPv6 addresses become IPv4.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);

// What one client is counted as: an IPv4 address, or the /64 network of an IPv6 one (one IPv6
// client usually holds a whole /64). Takes a plain address.
std::string clientNetwork(const boost::asio::ip::address& address);

}  // namespace nb::http
