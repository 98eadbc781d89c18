#pragma once
// Counts open connections in total and per client address (included by the server only).
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/http/server.h"

namespace nb::http {

// The table of places. A place is one descriptor a client's connection holds: its socket, and
// while it needs one, a file it streams an answer from or spools an upload to. The table's size
// bounds every descriptor clients hold, so the reserve kept for the database, logs, refusals
// and connections still closing is never spent by them.
//
// Who gives up a place at a full table. A newcomer (a new connection, or a file a request
// needs) gets its place by closing one connection, the first of:
//  1. One that does no work, whichever network holds it: a head not whole a second after it
//     began, a connection that has sent nothing a second after it opened, an answer its client
//     has taken less than 1 KiB a second of for five seconds; only then a keep-alive connection
//     idle for a second. Within each, the network holding the most places loses first, then
//     the longest wait.
//  2. For a newcomer whose network holds less than its fair share (the table's size over the
//     networks holding places): a moving answer of the network holding the most places, when
//     that one holds more than its share and at least twice what the newcomer's will.
//  3. A head younger than a second, the network holding the most places first.
//  4. For a newcomer whose network is known: a keep-alive connection idle for less than a
//     second, of the network holding the most places that has one, when that network holds at
//     least two places more than the newcomer's (after the move it holds no fewer than the
//     newcomer's, so networks taking such places from each other come to rest). A request of
//     its client's that has already come is still served.
// Nothing else is ever closed: a request being served, a body arriving, an answer being read.
// A network that lost a head, a silent connection or an unread answer to another's newcomer is
// barred for kBarAfterLoss: its new connections may close only its own idle keep-alives and are
// told busy otherwise, so a flood that reopens whatever is closed cannot close heads in a chain
// (a file its request needs may close any of its own that do no work). A keep-alive closed bars
// no one, and so does any connection a proxy forwards (its header could name anyone).
// A network is an IPv4 address or an IPv6 /48 (the /64s of one site cost nothing); a proxy's
// connection counts against the client its head names, and until then makes room by 1 and 3.
// So a browser's sixth connection at a table full of creeping heads closes the oldest head of
// the network holding the most places and is served; at a table whose every connection works
// it is told busy, unless one network holds far more than its share, or keeps connections idle
// between requests while holding two places more than the browser's.
class ConnectionLimits {
  struct Network;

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

  // Steady-clock nanoseconds; the tests set their own clock.
  using Clock = std::function<uint64_t()>;

  explicit ConnectionLimits(const ServerOptions& options, Clock clock = {});
  ~ConnectionLimits();
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  // A ticket for a new connection from `address`, or nothing when a cap is reached. At the
  // total cap a connection that holds its place without making use of it is closed to make
  // room (see makeRoom); without such a connection the new one is refused.
  std::optional<Ticket> admit(const boost::asio::ip::address& address);
  // A place in the small reserve of descriptors for connections that were refused and are
  // only told so; nothing when the reserve is spent too.
  std::optional<Ticket> admitOverflow();

  // A connection's entry in the table, held for the connection's whole life, with the client
  // network it is counted against and what it waits for. Only the table touches it.
  class Slot {
   public:
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    friend class ConnectionLimits;
    enum class Wait : uint8_t { kNone, kIdle, kHead, kAnswer };
    struct Link {
      Slot* prev = nullptr;
      Slot* next = nullptr;
    };
    Network* network_ = nullptr;
    std::function<void()> close_;
    Wait wait_ = Wait::kNone;
    uint64_t since_ = 0;    // when the wait began
    uint64_t changes_ = 0;  // waits begun or ended so far
    uint64_t picked_at_ = 0;
    int socket_ = -1;  // its socket's descriptor, -1 when not known
    // Of an answer: what its socket held that the client had not taken, and when. Its pace is
    // judged from the first to now: from the wait's beginning, or from the check before last.
    struct Unread {
      uint64_t at = 0;
      size_t bytes = 0;
    };
    Unread unread_from_;
    Unread unread_checked_;
    size_t places_ = 1;  // its socket and the files it holds open
    bool picked_ = false;  // to be closed: its places no longer count in its network
    bool ripe_ = false;    // waited long enough to be closed to make room
    bool used_ = false;    // a request of its own has been served or begun
    bool forwarded_ = false;  // counted against a client a proxy's head named
    bool listed_ = false;
    Link queue_;  // in the table's queue of waits not yet ripe
    Link kept_;   // in its network's list of ripe waits, or of heads not yet ripe
  };

  // `close` is called (from any thread) when the connection is to close; on the connection's
  // own thread it asks closing() whether it still should. `socket` tells how much of an answer
  // its client has taken (see kAnswerFloorBytesPerSec).
  void enlist(Slot& slot, const std::string& network, std::function<void()> close,
              int socket = -1);
  void delist(Slot& slot);
  // The client network changed (a proxy's connection told whom it forwards): the connection
  // counts there from now on, and what it waits for keeps its age. (Its network's list then
  // may hold it after younger ones: it is put at the end, so a move costs O(log n).)
  void moveTo(Slot& slot, const std::string& network);

  // What the connection waits for; each begins now. A connection that waits for nothing (a
  // request being served, a body or an answer moving) is never closed to make room.
  void markIdle(Slot& slot);          // for its next request
  void markHeadWaiting(Slot& slot);   // for the rest of a request's head
  void markAnswerWaiting(Slot& slot); // for its client to read more of the answer
  void markBusy(Slot& slot);          // for nothing

  // One more descriptor the connection holds for a while (a file it streams from or spools
  // to): a place of its own, made at the cap as for a newcomer; false when there is none.
  bool holdExtraPlace(Slot& slot);
  void dropExtraPlace(Slot& slot);

  // On the connection's own thread, once asked to close: true when it still waits as it did
  // when it was picked; otherwise it counts again and the caller hands making room on.
  bool closing(Slot& slot);
  // A connection picked to close that stays open counts in its network again.
  void keepOpen(Slot& slot);

  // Making room at the cap, for no newcomer in particular (steps 1 and 3 of the rule above).
  // False when there is none to close. The choice costs O(log n) in the table's size.
  bool makeRoom();
  // Stopping: closes an idle connection, however briefly idle; false when none is idle.
  bool closeOldestIdle();

  // A connection just opened and about to send its first request is not closed for a newcomer,
  // nor one between two requests of a conversation but by the last step of the rule, for a much
  // lighter network's: its client's next request may already be on its way.
  static constexpr std::chrono::milliseconds kIdleBeforeEviction{1000};
  static constexpr std::chrono::milliseconds kYoungHead{1000};
  // An answer its client reads slowly keeps its place; one it reads nothing of gives it up.
  static constexpr std::chrono::milliseconds kAnswerStallBeforeEviction{5000};
  // An answer whose client has taken this much of it a second since its wait began is moving,
  // though its socket may have had no room for more all the while (a large send buffer makes
  // room only once a third of it has been taken): it is not closed, and its wait begins again.
  static constexpr uint64_t kAnswerFloorBytesPerSec = 1024;
  // A network whose head, silent connection or unread answer was closed to make room closes
  // nobody else's for this long.
  static constexpr std::chrono::milliseconds kBarAfterLoss{10000};

  size_t maxTotal() const { return max_total_; }
  size_t maxOverflow() const { return max_overflow_; }
  size_t openCount();

 private:
  struct Table;
  using Wait = Slot::Wait;

  void release(const std::string& client, bool overflow);
  uint64_t now() const;
  void wait(Slot& slot, Wait wait);
  // Who asks for a place: a new connection of `network` ("" when not known yet: a proxy's),
  // or a file a request of `network` needs.
  struct Newcomer {
    std::string network;
    bool file = false;
  };
  std::function<void()> pickLocked(const Newcomer* newcomer);
  Slot* idleRequestLocked(uint64_t now);
  Slot* overShareAnswerLocked(const Network* own);
  Slot* youngIdleOfHeavierLocked(const Network* own);
  Slot* ownIdleLocked(const Network& own, bool file, uint64_t now);
  bool closingTooManyLocked() const;
  bool barredLocked(const std::string& network, uint64_t now);
  void barLocked(const Network& network, uint64_t now);
  std::function<void()> claimLocked(Slot& slot, bool bar = false);
  bool answerMovingLocked(const Slot& slot, uint64_t now) const;
  void restartWaitLocked(Slot& slot, uint64_t now);
  void listLocked(Slot& slot);
  void unlistLocked(Slot& slot);
  void keepInNetworkLocked(Slot& slot);
  void dropFromNetworkLocked(Slot& slot);
  void countLocked(Slot& slot);
  void uncountLocked(Slot& slot);

  const size_t max_total_;
  const size_t max_overflow_;
  const size_t max_per_client_;
  const ClientPredicate unlimited_client_;
  const Clock clock_;
  std::mutex mutex_;
  size_t open_ = 0;  // places: connections and the extra descriptors they hold
  size_t overflow_open_ = 0;
  std::unordered_map<std::string, size_t> per_client_;
  std::unique_ptr<Table> table_;
  // Barred networks until when, and the bars in the order they end (kept for a network that
  // holds no connection meanwhile too).
  std::unordered_map<std::string, uint64_t> barred_until_;
  std::deque<std::pair<uint64_t, std::string>> bars_;
};

// The address as the rest of the server names it: IPv4-mapped IPv6 addresses become IPv4.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);

// What one client is counted as: an IPv4 address, or the /64 network of an IPv6 one (one IPv6
// client usually holds a whole /64). Takes a plain address.
std::string clientNetwork(const boost::asio::ip::address& address);

// The network the table weighs a client by: an IPv4 address, or the /48 of an IPv6 one (what
// one site is given; its /64s cost an attacker nothing). Takes a plain address.
std::string placeNetwork(const boost::asio::ip::address& address);

}  // namespace nb::http
