#pragma once
// Counts open connections in total and per client address (included by the server only).
#include <boost/asio/ip/address.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
// and connections still closing is never spent by them. A network is an IPv4 address or an IPv6
// /48 (the /64s of one site cost nothing); the per-client cap counts the same networks.
//
// One measure for every wait on a client: progress. A head must be whole a second after it
// began, a connection must send something within a second of opening (until then it is a head
// of no bytes), a body must bring at least the floor (1 KiB a second) from the end of its head
// and an answer's client must take at least the floor from the start of its wait.
//
// Every connection, at every moment, either does work or does none:
//  - no work: a head, young or ripe (a connection that has sent nothing yet among them); a
//    connection that has given its last answer and lingers for its client to close; a body or
//    an answer past its grace (a second; five for an answer, whose socket makes room in large
//    steps) until it is seen to move (then its wait begins again, young).
//  - work: a request being served; a body or an answer in its grace. The files it holds are
//    part of its work.
//  - a keep-alive between two requests does neither.
// A network (an IPv4 address or an IPv6 /48) is weighed by the share of its connections that do
// no work, a body or an answer not yet seen to move counted with them: a flood's network is
// heavy, an office whose fifty connections are served is light, however many each holds. Its share
// is the table's size over the networks holding a connection that works or is kept alive, the
// newcomer's among them (at least one); networks holding nothing but useless waits take none.
//
// At a full table a newcomer (a new connection, or a file a request needs) gets its place by
// closing one connection, the first of:
//  1. A ripe wait that does no work, whatever network holds it: the heaviest network first
//     (among equals the one serving fewer connections), then the longest wait.
//  2. A keep-alive connection idle for a second, of the network holding the most of those first;
//     for a newcomer whose network holds its share or more, only when that network is not
//     lighter than the newcomer's (weighs more, or as much and holds as many places), else the
//     newcomer's own network's. So a flood that is served and churns its own keep-alives young
//     does not take a lighter office's.
//  3. A young head, of the heaviest other network holding one and more connections besides (a
//     network's only connection, a visitor's first, keeps its first second), when more than
//     half of that network's connections do no work and it is heavier than the newcomer's, and,
//     for a newcomer whose network holds its share or more, when that network holds its share
//     too (a file a request needs may take its own network's, when half of it does no work).
//     So a flood's newcomers never close the heads of a lighter network (an office's phones'),
//     of a network under its share (a browser's in its first moment, when all its connections
//     are heads) nor their own network's (a guest's behind the flood's address) in their first
//     moment, and a flood's young heads go before any work.
//     For a newcomer of a network holding nothing, the heads of a network under its share that
//     holds a young keep-alive (a browser in its first moment, its page just come) are not such
//     heads. When no such head may go: a keep-alive
//     idle for less than a second as in step 5, then the young head of the heaviest other
//     network holding one and more connections besides, whatever that network does. So an
//     office's phone whose head comes in pieces goes only when nothing but work may, and no
//     head outlives work.
//  4. For a newcomer whose network holds fewer places than its share: a moving answer or body
//     of the network whose work holds the most places (the files it streams from or spools to
//     are part of its work), when that is more than its share. So a table filled by about as
//     many networks as it has places, each doing work, refuses newcomers.
//  5. For a newcomer whose network holds fewer places than its share: a keep-alive idle
//     for less than a second, of the network holding the most connections that has one, when
//     that network holds at least two more than the newcomer's (so networks taking such places
//     from each other come to rest). A request of its client's that has already come is still
//     served.
// Nothing else is ever closed: a request being served, a body or an answer in its grace, the
// young heads of a network lighter than the newcomer's.
// So every connection that does no work can be closed by some newcomer: a ripe one by any, a
// young head by one of a network holding nothing, but a network's only connection, which waits
// its first second out.
// A network's new connections close others at a bounded rate: each close spends one of its
// network's kCloseBurst tokens, which come back at kClosesPerSecond, and at once when the
// newcomer's request has come whole, unless its network held its share and the connection
// closed was another network's keep-alive. A flood that reopens whatever is closed so churns no
// faster than that, nor does a served one past its share grow at others' cost, while the
// newcomers of a network that is served (a shared address, a browser) spend nothing, and a
// network past its share takes back its own for nothing; a network that loses a connection
// loses nothing else. The tokens are kept with the network's connections and go with the last
// of them. A file a request needs spends no token, and when nothing else may go it closes its
// own network's young keep-alive. A proxy's connection counts against the client its head
// names; until then against the proxy, whose tokens its newcomers spend, and it makes room by
// steps 1 to 3 only.
// A pick holds: the connection picked is closed, at once, or, when its client's next request
// had already begun to come, once that request is answered; until it has ended it is closing
// and its places stay counted, so the table never holds more places than its size plus those
// of the connections closing. Each closing is counted against the network whose newcomer asked
// for it, out of that network's part of a reserve as large as the refusals' (the reserve shared
// by the networks with closings in flight, at least one each, at least half for a network whose
// connections are served and that holds less than its share): a newcomer is refused for
// closings only when its own network's part is spent, so one network's churn never refuses
// another network's newcomer, and networks at their share never close more at once than the
// reserve holds.
// Refused, a newcomer is told busy at once.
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
          overflow_(other.overflow_),
          owes_token_back_(other.owes_token_back_) {}
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { release(); }

    // Its place was made by closing another connection, for a token of its network's that
    // comes back once it is served.
    bool owesToken() const { return owes_token_back_; }

   private:
    friend class ConnectionLimits;
    void release();
    ConnectionLimits* limits_ = nullptr;
    std::string client_;  // empty: not counted per client
    bool overflow_ = false;
    bool owes_token_back_ = false;
  };

  // Steady-clock nanoseconds; the tests set their own clock.
  using Clock = std::function<uint64_t()>;

  explicit ConnectionLimits(const ServerOptions& options, Clock clock = {});
  ~ConnectionLimits();
  ConnectionLimits(const ConnectionLimits&) = delete;
  ConnectionLimits& operator=(const ConnectionLimits&) = delete;

  // A ticket for a new connection from `address`, or nothing when a cap is reached. At the
  // total cap a connection is closed to make room by the rule above; when none may go, the
  // new one is refused.
  std::optional<Ticket> admit(const boost::asio::ip::address& address);
  // A place in the small reserve of descriptors for connections that were refused and are
  // only told so; nothing when the reserve is spent too.
  std::optional<Ticket> admitOverflow();

  // A connection's entry in the table, held for the connection's whole life, with the client
  // network it is counted against and what it waits for. Only the table touches it, but for
  // the body's count, which its connection keeps up to date.
  class Slot {
   public:
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    friend class ConnectionLimits;
    enum class Wait : uint8_t { kNone, kIdle, kHead, kAnswer, kBody, kClosing };
    struct Link {
      Slot* prev = nullptr;
      Slot* next = nullptr;
    };
    Network* network_ = nullptr;
    std::function<void()> close_;
    Wait wait_ = Wait::kNone;
    uint64_t since_ = 0;    // when the wait began, or when a moving one was last looked at
    uint64_t changes_ = 0;  // waits begun or ended so far
    uint64_t picked_at_ = 0;  // changes_ when it was picked
    std::string closing_for_;  // the network whose newcomer it was closed for
    int socket_ = -1;  // its socket's descriptor, -1 when not known
    // Of an answer: what its socket held that the client had not taken, and when. Its pace is
    // judged from the first to now: from the wait's beginning, or from the check before last.
    struct Unread {
      uint64_t at = 0;
      size_t bytes = 0;
    };
    Unread unread_from_;
    Unread unread_checked_;
    // Of a body: when its head ended, and how much of it has come (kept by its connection).
    uint64_t body_from_ = 0;
    std::atomic<uint64_t> body_bytes_{0};
    size_t places_ = 1;  // its socket and the files it holds open
    bool picked_ = false;  // to be closed: its places no longer count in its network
    bool picked_keep_alive_ = false;  // picked as a keep-alive between two requests
    bool ripe_ = false;    // waited long enough to be judged
    bool proven_ = false;  // an answer or a body seen to move since its wait began
    bool used_ = false;    // a request of its own has been served or begun
    bool owes_token_ = false;  // it took its place by closing another; not served yet
    bool listed_ = false;
    Link queue_;  // in the table's queue of waits not yet ripe
    Link kept_;   // in its network's list of ripe waits, or of young heads, work or keep-alives
  };

  // `close` is called (from any thread) when the connection is to close; on the connection's
  // own thread it asks closing() whether it still should. `socket` tells how much of an answer
  // its client has taken (see kFloorBytesPerSec). `ticket` is the one admit gave it.
  void enlist(Slot& slot, const std::string& network, std::function<void()> close,
              int socket = -1, const Ticket* ticket = nullptr);
  void delist(Slot& slot);
  // The client network changed (a proxy's connection told whom it forwards): the connection
  // counts there from now on, and what it waits for keeps its age. (Its network's list then
  // may hold it after younger ones: it is put at the end, so a move costs O(log n).)
  void moveTo(Slot& slot, const std::string& network);

  // What the connection waits for; each begins now. A connection that waits for nothing (a
  // request being served) is never closed to make room.
  void markIdle(Slot& slot);          // for its next request
  void markHeadWaiting(Slot& slot);   // for the rest of a request's head
  void markBodyWaiting(Slot& slot);   // for a request's body, its head just ended
  void markAnswerWaiting(Slot& slot); // for its client to read more of the answer
  void markClosing(Slot& slot);       // for its client to close, its last answer given
  void markBusy(Slot& slot);          // for nothing
  // How much of the body has come so far; any thread, no lock.
  static void noteBodyBytes(Slot& slot, uint64_t received) {
    slot.body_bytes_.store(received, std::memory_order_relaxed);
  }
  // The connection's request has come whole: the place it took was of use, and the token it
  // spent for it comes back.
  void markServed(Slot& slot);

  // One more descriptor the connection holds for a while (a file it streams from or spools
  // to): a place of its own, made at the cap as for a newcomer; false when there is none.
  bool holdExtraPlace(Slot& slot);
  void dropExtraPlace(Slot& slot);

  // On the connection's own thread, once asked to close: true when it closes at once, false
  // when its client's next request began to come after it was picked as a keep-alive (it is
  // answered, then closed). Either way it stays picked until it ends.
  bool closesAtOnce(Slot& slot);

  // Making room when the server is out of descriptors, for no newcomer in particular (steps 1
  // to 3 of the rule above).
  // False when there is none to close. The choice costs O(log n) in the table's size.
  bool makeRoom();
  // Stopping: closes an idle connection, however briefly idle; false when none is idle.
  bool closeOldestIdle();

  // The grace of a head, a body and a connection that has sent nothing yet, and of a
  // keep-alive between two requests of a conversation (its client's next request may already
  // be on its way).
  static constexpr std::chrono::milliseconds kGrace{1000};
  // An answer's: a socket with a large send buffer makes room only once a third of it has been
  // taken, so a client reading at the floor may take a while to show it.
  static constexpr std::chrono::milliseconds kAnswerGrace{5000};
  // What a body must bring, and an answer's client take, a second from the start of its wait.
  static constexpr uint64_t kFloorBytesPerSec = 1024;
  // The tokens a network's newcomers spend to close others' connections.
  static constexpr double kCloseBurst = 32;
  static constexpr double kClosesPerSecond = 2;

  // The step of the rule above by which the last connection was closed to make room.
  enum class Step : uint8_t {
    kNone,
    kUselessWait,      // 1
    kRipeKeepAlive,    // 2
    kYoungHead,        // 3
    kWorkOverShare,    // 4
    kYoungKeepAlive,   // 5
    kAnyYoungHead,     // 3, for a newcomer of a network holding nothing
    kOwnKeepAlive,     // a file's, when nothing else may go
  };
  Step lastStep();

  size_t maxTotal() const { return max_total_; }
  size_t maxOverflow() const { return max_overflow_; }
  size_t openCount();

 private:
  struct Table;
  using Wait = Slot::Wait;

  void release(const std::string& client, bool overflow);
  uint64_t now() const;
  void wait(Slot& slot, Wait wait);
  // Who asks for a place: a new connection of `network`, or a file a request of `network`
  // needs; a proxy's connection, whose client is not known yet, counts against the proxy.
  struct Newcomer {
    std::string network;
    bool file = false;
    bool proxy = false;
  };
  // Whom to close, and whether the token spent for it comes back once the newcomer is served.
  struct Pick {
    std::function<void()> close;
    bool token_owed = false;
  };
  Pick pickLocked(const Newcomer* newcomer);
  Slot* uselessWaitLocked(uint64_t now);
  Slot* ripeKeepAliveLocked(const Network* own, const Newcomer* newcomer);
  Network* heaviestWithYoungHeadLocked(const Network* own) const;
  Slot* youngHeadLocked(Network* own, const Newcomer* newcomer);
  bool inFirstMomentLocked(const Network& network) const;
  Slot* anyYoungHeadLocked();
  Slot* workOverShareLocked(const Network* own);
  Slot* youngIdleOfHeavierLocked(const Network* own);
  Slot* ownIdleLocked(const Network& own);
  size_t shareLocked(const Network* own) const;
  bool underShareLocked(const Network* own) const;
  bool takeTokenLocked(Network* own, uint64_t now);
  bool closingTooManyLocked(const std::string& network);
  std::function<void()> claimLocked(Slot& slot, const std::string& closing_for);
  void closingEndedLocked(Slot& slot);
  bool answerMovingLocked(const Slot& slot, uint64_t now) const;
  bool bodyMovingLocked(const Slot& slot, uint64_t now) const;
  void restartWaitLocked(Slot& slot, uint64_t now);
  void listLocked(Slot& slot);
  void beginWaitLocked(Slot& slot);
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
  // Closings not ended yet, by the network whose newcomer asked for them ("" for none).
  std::unordered_map<std::string, size_t> closings_;
  std::unique_ptr<Table> table_;
  Step last_step_ = Step::kNone;
};

// The address as the rest of the server names it: IPv4-mapped IPv6 addresses become IPv4.
boost::asio::ip::address plainAddress(const boost::asio::ip::address& address);

// What one client's bodies are counted as: an IPv4 address, or the /64 network of an IPv6 one
// (one IPv6 client usually holds a whole /64). Takes a plain address.
std::string clientNetwork(const boost::asio::ip::address& address);

// The network the table and the per-client cap count a client by: an IPv4 address, or the /48
// of an IPv6 one (what one site is given; its /64s cost an attacker nothing). Takes a plain
// address.
std::string placeNetwork(const boost::asio::ip::address& address);

}  // namespace nb::http
