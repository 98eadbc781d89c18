#include "platform/http/connection_limits.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>

namespace nb::http {
namespace {

namespace ip = boost::asio::ip;

constexpr size_t kFallbackMaxConnections = 10000;
// Descriptors kept out of the table for database connections, logs, the files the workers read
// while they answer and the server's own: a quarter of the limit, at least 64, at most 4,096.
constexpr size_t kMinReservedFiles = 64;
constexpr size_t kMaxReservedFiles = 4096;

size_t reservedFiles(size_t limit) {
  return std::clamp(limit / 4, kMinReservedFiles, kMaxReservedFiles);
}

// The soft limit of open files; nothing when there is none.
std::optional<size_t> openFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<size_t>(limit.rlim_cur);
}

// Refused connections are told so from a small reserve of their own, a quarter as large as
// the one kept for the database and files, and taken from the connections' share, so that
// neither ever takes what the other needs.
size_t overflowFiles(size_t limit) { return reservedFiles(limit) / 4; }

// Connections closed to make room hold their descriptors a moment beyond the cap, up to as
// many as the refusals' reserve (closingTooManyLocked): they get a reserve of that size too, so
// that closing, refused and the database's descriptors at their peak together stay within the
// limit.
size_t maxConnectionsFor(const ServerOptions& options) {
  if (options.max_connections > 0) return options.max_connections;
  const auto files = openFileLimit();
  if (!files) return kFallbackMaxConnections;
  const size_t kept = reservedFiles(*files) + 2 * overflowFiles(*files);
  return *files > kept + 16 ? *files - kept : 16;
}

// What a socket holds that its client has not taken yet (sent or not); 0 when unknown.
size_t unreadBy(int socket) {
  int queued = 0;
  if (socket < 0 || ::ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<size_t>(queued);
}

size_t maxOverflowFor(const ServerOptions& options) {
  if (options.max_overflow_connections > 0) return options.max_overflow_connections;
  return overflowFiles(openFileLimit().value_or(kFallbackMaxConnections));
}

}  // namespace

std::string clientNetwork(const ip::address& address) {
  if (address.is_v4()) return address.to_string();
  auto bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return ip::address_v6(bytes).to_string() + "/64";
}

std::string placeNetwork(const ip::address& address) {
  if (address.is_v4()) return address.to_string();
  auto bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 6, bytes.end(), 0);
  return ip::address_v6(bytes).to_string() + "/48";
}

ip::address plainAddress(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

ConnectionLimits::Ticket& ConnectionLimits::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    limits_ = std::exchange(other.limits_, nullptr);
    client_ = std::move(other.client_);
    overflow_ = other.overflow_;
    owes_token_back_ = other.owes_token_back_;
  }
  return *this;
}

void ConnectionLimits::Ticket::release() {
  if (limits_) limits_->release(client_, overflow_);
  limits_ = nullptr;
}

// The waits that may be closed to make room, each kind kept apart: idle connections, unfinished
// heads, answers and bodies. A wait is young until it has lasted its kind's grace; young waits
// sit in the table's queues, oldest first, and move to their network's lists as they ripen, so
// finding the one to close never looks at more than the fronts of lists.
struct ConnectionLimits::Table {
  template <Slot::Link Slot::*kLink>
  struct List {
    Slot* first = nullptr;
    Slot* last = nullptr;

    bool empty() const { return first == nullptr; }
    void pushBack(Slot& slot) {
      (slot.*kLink) = {last, nullptr};
      if (last != nullptr) {
        (last->*kLink).next = &slot;
      } else {
        first = &slot;
      }
      last = &slot;
    }
    void remove(Slot& slot) {
      Slot::Link& link = slot.*kLink;
      if (link.prev != nullptr) {
        (link.prev->*kLink).next = link.next;
      } else {
        first = link.next;
      }
      if (link.next != nullptr) {
        (link.next->*kLink).prev = link.prev;
      } else {
        last = link.prev;
      }
      link = {};
    }
  };
  using Queue = List<&Slot::queue_>;
  using Kept = List<&Slot::kept_>;

  // Where a network stands in a list: the heaviest first, then the longest wait. What makes a
  // network heavy depends on the list (see keyOf): for waits that do no work, the share of its
  // connections that do none (Table::weightOf), then how many do none, then the fewer it holds
  // that are served; for work, the places of its connections doing work; for young
  // keep-alives, the connections it holds.
  struct Key {
    size_t weight = 0;
    size_t count = 0;
    size_t then = 0;
    uint64_t since = 0;
    Network* network = nullptr;

    bool operator==(const Key&) const = default;
    bool operator<(const Key& other) const {
      if (weight != other.weight) return weight > other.weight;
      if (count != other.count) return count > other.count;
      if (then != other.then) return then > other.then;
      if (since != other.since) return since < other.since;
      return network < other.network;
    }
  };

  // idle, head, answer, body, closing: in the order of Wait
  static constexpr size_t kKinds = 5;
  static constexpr size_t kIdle = 0;
  static constexpr size_t kHead = 1;
  static constexpr size_t kAnswer = 2;
  static constexpr size_t kBody = 3;
  static constexpr size_t kClosing = 4;
  // A network's lists: its ripe waits of each kind, its ripe connections that never sent a
  // request (weighed as heads), then its young heads (connections that have sent nothing yet
  // among them), young answers and bodies (its work) and young keep-alives.
  static constexpr size_t kUnused = kKinds;
  static constexpr size_t kYoungHeads = kKinds + 1;
  static constexpr size_t kYoungWork = kKinds + 2;
  static constexpr size_t kYoungIdle = kKinds + 3;
  static constexpr size_t kLists = kKinds + 4;
  static size_t kindOf(Wait wait) { return static_cast<size_t>(wait) - 1; }
  static uint64_t ripeningOf(size_t kind) {
    using std::chrono::nanoseconds;
    const auto grace = static_cast<uint64_t>(nanoseconds(kGrace).count());
    if (kind == kClosing) return 0;  // it has no more work to do
    return kind == kAnswer ? static_cast<uint64_t>(nanoseconds(kAnswerGrace).count()) : grace;
  }
  static bool sentNothing(const Slot& slot) { return slot.wait_ == Wait::kIdle && !slot.used_; }
  static bool bodyOrAnswer(const Slot& slot) {
    return slot.wait_ == Wait::kAnswer || slot.wait_ == Wait::kBody;
  }
  // A connection does no work while it waits for a head (one that has sent nothing waits for a
  // head of no bytes) or for its client to close, nor once a body or an answer has waited past
  // its grace without being seen to move. It does work while it is served and while a body or
  // an answer is in its grace. A keep-alive between requests does neither.
  static bool doesNoWork(const Slot& slot) {
    return slot.wait_ == Wait::kHead || slot.wait_ == Wait::kClosing || sentNothing(slot) ||
           (bodyOrAnswer(slot) && slot.ripe_);
  }
  static bool doesWork(const Slot& slot) {
    return (slot.wait_ == Wait::kNone && slot.used_) || (bodyOrAnswer(slot) && !slot.ripe_);
  }
  // A body or an answer in its grace that has not been seen to move yet: work by the rule, but
  // weighed with what does none, so that a flood of bodies it resets before their grace ends
  // never weighs less than an office whose connections are served.
  static bool unproven(const Slot& slot) {
    return bodyOrAnswer(slot) && !slot.ripe_ && !slot.proven_;
  }
  // A keep-alive idle for a second: its client has not come back.
  static bool idleLong(const Slot& slot) {
    return slot.wait_ == Wait::kIdle && slot.used_ && slot.ripe_;
  }
  static size_t weightOf(const Network& network);
  static bool mostlyIdle(const Network& network);
  static bool halfIdle(const Network& network);
  static bool heavier(const Network& one, const Network& other);
  static bool lighter(const Network& one, const Network& other);
  // The network list a waiting slot belongs in; nothing for a closing one until the next look
  // ripens it.
  static std::optional<size_t> listOf(const Slot& slot) {
    if (slot.wait_ == Wait::kNone) return std::nullopt;
    if (slot.ripe_) return sentNothing(slot) ? kUnused : kindOf(slot.wait_);
    if (slot.wait_ == Wait::kHead || sentNothing(slot)) return kYoungHeads;
    if (bodyOrAnswer(slot)) return kYoungWork;
    if (slot.wait_ == Wait::kIdle) return kYoungIdle;
    return std::nullopt;
  }
  static Key keyOf(size_t list, Network& network, uint64_t since);

  void index(Network& network);
  void tally(Slot& slot, int sign);
  void ripen(uint64_t now);
  void join(Slot& slot, const std::string& name);
  void leave(Slot& slot);
  Network* find(const std::string& name) const;

  std::unordered_map<std::string, std::unique_ptr<Network>> networks;
  std::array<Queue, kKinds> young;
  // The networks holding waits of each list, by where they stand.
  std::array<std::set<Key>, kLists> indexes;
  // Networks holding a connection that is served or works (one that is not all heads).
  size_t serving_networks = 0;
};

struct ConnectionLimits::Network {
  std::string name;
  size_t slots = 0;        // connections counted against it, those picked to close too
  size_t connections = 0;  // of those, the ones not picked
  size_t useless = 0;      // of those, the ones doing no work (Table::doesNoWork)
  size_t places = 0;       // the places of those: their sockets and the files they hold
  size_t working = 0;      // the places of those doing work (Table::doesWork), files included
  size_t unproven = 0;     // of those at work, the ones not seen to move yet
  size_t idle = 0;         // keep-alives idle for a second (Table::idleLong)
  std::array<Table::Kept, Table::kLists> lists;
  std::array<std::optional<Table::Key>, Table::kLists> keys;  // its keys in the indexes
  // The tokens its newcomers spend closing connections, as of `tokens_at`.
  double tokens = kCloseBurst;
  uint64_t tokens_at = 0;

  bool serves() const { return connections > useless; }
};

// The share of a network's connections that do no work (or have not shown that they do), in
// millionths: a flood's network weighs the most, an office whose connections are served little,
// however many connections each holds.
size_t ConnectionLimits::Table::weightOf(const Network& network) {
  constexpr size_t kWhole = 1000000;
  if (network.connections == 0) return 0;
  return (network.useless + network.unproven) * kWhole / network.connections;
}

// More than half of its connections do no work: a network whose heads may go in their first
// moment for another's newcomer. One whose connections are mostly served (an office, a browser
// whose page came, a guest beside a member's keep-alive) keeps its young heads, but for a
// network holding nothing.
bool ConnectionLimits::Table::mostlyIdle(const Network& network) {
  return 2 * (network.useless + network.unproven) > network.connections;
}

// At least half: a network whose file may take one of its own young heads.
bool ConnectionLimits::Table::halfIdle(const Network& network) {
  return 2 * (network.useless + network.unproven) >= network.connections;
}

// Weighs more: a greater share of its connections does no work, or as great a share and more of
// them.
bool ConnectionLimits::Table::heavier(const Network& one, const Network& other) {
  const size_t ones = weightOf(one);
  const size_t others = weightOf(other);
  if (ones != others) return ones > others;
  return one.useless + one.unproven > other.useless + other.unproven;
}

// Weighs less, or as much and holds fewer places.
bool ConnectionLimits::Table::lighter(const Network& one, const Network& other) {
  const size_t ones = weightOf(one);
  const size_t others = weightOf(other);
  if (ones != others) return ones < others;
  return one.places < other.places;
}

ConnectionLimits::Table::Key ConnectionLimits::Table::keyOf(size_t list, Network& network,
                                                             uint64_t since) {
  if (list == kYoungWork) return {network.working, 0, 0, since, &network};
  if (list == kYoungIdle) return {network.connections, 0, 0, since, &network};
  const size_t weight = weightOf(network);
  // A keep-alive idle for a second: of the network holding the most such keep-alives (clients
  // that have not come back) first.
  if (list == kIdle) return {network.idle, network.connections, 0, since, &network};
  // Waits that do no work: of the heaviest network, then the one serving the fewest (a flood's
  // before a busy office's).
  const size_t doing_none = network.useless + network.unproven;
  const size_t served = network.connections - doing_none;
  return {weight, doing_none, SIZE_MAX - served, since, &network};
}

void ConnectionLimits::Table::index(Network& network) {
  for (size_t i = 0; i < kLists; ++i) {
    const Kept& list = network.lists[i];
    std::optional<Key> key;
    if (!list.empty()) key = keyOf(i, network, list.first->since_);
    std::optional<Key>& held = network.keys[i];
    if (held == key) continue;
    if (held) indexes[i].erase(*held);
    if (key) indexes[i].insert(*key);
    held = key;
  }
}

// What a counted slot adds to its network's weights (sign +1) or takes away (-1).
void ConnectionLimits::Table::tally(Slot& slot, int sign) {
  Network& network = *slot.network_;
  const bool served = network.serves();
  const auto add = [sign](size_t& count, bool counts) {
    if (counts) count = sign > 0 ? count + 1 : count - 1;
  };
  add(network.connections, true);
  add(network.useless, doesNoWork(slot));
  const auto add_places = [&slot, sign](size_t& count) {
    count = sign > 0 ? count + slot.places_ : count - slot.places_;
  };
  add_places(network.places);
  if (doesWork(slot)) add_places(network.working);
  add(network.unproven, unproven(slot));
  add(network.idle, idleLong(slot));
  if (served != network.serves()) {
    serving_networks = network.serves() ? serving_networks + 1 : serving_networks - 1;
  }
}

// A slot is counted against its network from join to leave; a network with no slot goes.
void ConnectionLimits::Table::join(Slot& slot, const std::string& name) {
  auto& held = networks[name];
  if (!held) {
    held = std::make_unique<Network>();
    held->name = name;
  }
  ++held->slots;
  slot.network_ = held.get();
}

void ConnectionLimits::Table::leave(Slot& slot) {
  Network* network = std::exchange(slot.network_, nullptr);
  if (--network->slots == 0) networks.erase(std::string(network->name));
}

ConnectionLimits::Network* ConnectionLimits::Table::find(const std::string& name) const {
  auto found = networks.find(name);
  return found == networks.end() ? nullptr : found->second.get();
}

void ConnectionLimits::Table::ripen(uint64_t now) {
  for (size_t kind = 0; kind < kKinds; ++kind) {
    const uint64_t ripening = ripeningOf(kind);
    Queue& queue = young[kind];
    while (!queue.empty() && queue.first->since_ + ripening <= now) {
      Slot& slot = *queue.first;
      queue.remove(slot);
      Network& network = *slot.network_;
      if (auto young_list = listOf(slot)) network.lists[*young_list].remove(slot);
      tally(slot, -1);
      slot.ripe_ = true;
      tally(slot, +1);
      network.lists[*listOf(slot)].pushBack(slot);
      index(network);
    }
  }
}

ConnectionLimits::ConnectionLimits(const ServerOptions& options, Clock clock)
    : max_total_(maxConnectionsFor(options)),
      max_overflow_(maxOverflowFor(options)),
      max_per_client_(options.max_connections_per_client),
      unlimited_client_(options.unlimited_client),
      clock_(std::move(clock)),
      table_(std::make_unique<Table>()) {}

ConnectionLimits::~ConnectionLimits() = default;

uint64_t ConnectionLimits::now() const {
  if (clock_) return clock_();
  const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_start).count());
}

std::optional<ConnectionLimits::Ticket> ConnectionLimits::admit(const ip::address& address) {
  ip::address plain = plainAddress(address);
  const bool proxy = unlimited_client_ && unlimited_client_(plain.to_string());
  const bool per_client = max_per_client_ > 0 && !proxy;
  const std::string network = placeNetwork(plain);
  std::string client = per_client ? network : std::string();
  Pick pick;  // its closing called once the lock is let go
  {
    std::lock_guard lock(mutex_);
    if (per_client) {
      auto held = per_client_.find(client);
      if (held != per_client_.end() && held->second >= max_per_client_) return std::nullopt;
    }
    if (open_ >= max_total_) {
      if (closingTooManyLocked(network)) return std::nullopt;
      // A proxy's newcomer counts against the proxy until its head names its client.
      const Newcomer newcomer{network, false, proxy};
      pick = pickLocked(&newcomer);
      if (!pick.close) return std::nullopt;
    }
    if (per_client) ++per_client_[client];
    ++open_;
  }
  // The closed connection gives its places back when it ends, a moment later; until then the
  // total is above the cap by its places, counted against this newcomer's network.
  if (pick.close) pick.close();
  Ticket ticket(this, std::move(client));
  ticket.owes_token_back_ = pick.token_owed;
  return ticket;
}

std::optional<ConnectionLimits::Ticket> ConnectionLimits::admitOverflow() {
  std::lock_guard lock(mutex_);
  if (overflow_open_ >= max_overflow_) return std::nullopt;
  ++overflow_open_;
  return Ticket(this, std::string(), true);
}

// A slot is in the lists while it is enlisted, not picked and waits for something: in the
// queue of its kind while young, in its network's ripe list of the kind once ripe, and while
// young, unless it has sent nothing yet, also in its network's list of young heads, answers or
// keep-alives.
void ConnectionLimits::listLocked(Slot& slot) {
  if (slot.wait_ == Wait::kNone) return;
  table_->young[Table::kindOf(slot.wait_)].pushBack(slot);
  keepInNetworkLocked(slot);
}

// The slot counts in its network and waits, young, from now on.
void ConnectionLimits::beginWaitLocked(Slot& slot) {
  slot.ripe_ = false;
  countLocked(slot);
  listLocked(slot);
}

void ConnectionLimits::unlistLocked(Slot& slot) {
  if (slot.wait_ == Wait::kNone) return;
  if (!slot.ripe_) table_->young[Table::kindOf(slot.wait_)].remove(slot);
  dropFromNetworkLocked(slot);
}

// A waiting slot is kept in its network's list of its kind (see Table::listOf).
void ConnectionLimits::keepInNetworkLocked(Slot& slot) {
  const auto list = Table::listOf(slot);
  if (!list) return;
  slot.network_->lists[*list].pushBack(slot);
  table_->index(*slot.network_);
}

void ConnectionLimits::dropFromNetworkLocked(Slot& slot) {
  const auto list = Table::listOf(slot);
  if (!list) return;
  slot.network_->lists[*list].remove(slot);
  table_->index(*slot.network_);
}

void ConnectionLimits::countLocked(Slot& slot) {
  table_->tally(slot, +1);
  table_->index(*slot.network_);
}

void ConnectionLimits::uncountLocked(Slot& slot) {
  table_->tally(slot, -1);
  table_->index(*slot.network_);
}

void ConnectionLimits::enlist(Slot& slot, const std::string& network, std::function<void()> close,
                              int socket, const Ticket* ticket) {
  std::lock_guard lock(mutex_);
  if (slot.listed_) return;
  table_->join(slot, network);
  slot.close_ = std::move(close);
  slot.socket_ = socket;
  slot.owes_token_ = ticket != nullptr && ticket->owesToken();
  slot.listed_ = true;
  slot.picked_ = false;
  slot.since_ = now();
  beginWaitLocked(slot);
}

void ConnectionLimits::delist(Slot& slot) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_) return;
  if (!slot.picked_) {
    unlistLocked(slot);
    uncountLocked(slot);
  } else {
    closingEndedLocked(slot);
  }
  open_ -= slot.places_ - 1;  // the extra places it still held
  slot.places_ = 1;
  slot.wait_ = Wait::kNone;
  slot.listed_ = false;
  table_->leave(slot);
}

void ConnectionLimits::moveTo(Slot& slot, const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_ || slot.network_->name == name) return;
  if (!slot.picked_) {
    dropFromNetworkLocked(slot);
    uncountLocked(slot);
  }
  table_->leave(slot);
  table_->join(slot, name);
  if (!slot.picked_) {
    countLocked(slot);
    keepInNetworkLocked(slot);
  }
}

void ConnectionLimits::wait(Slot& slot, Wait wait) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_) return;
  const bool counted = !slot.picked_;
  if (counted) {
    unlistLocked(slot);
    uncountLocked(slot);
  }
  if (slot.wait_ != Wait::kNone || wait != Wait::kNone) {
    ++slot.changes_;
    slot.since_ = now();
  }
  if (wait == Wait::kNone) slot.used_ = true;
  slot.wait_ = wait;
  slot.proven_ = false;
  if (wait == Wait::kAnswer) {
    slot.unread_from_ = {slot.since_, unreadBy(slot.socket_)};
    slot.unread_checked_ = slot.unread_from_;
  }
  if (wait == Wait::kBody) {
    slot.body_from_ = slot.since_;
    slot.body_bytes_.store(0, std::memory_order_relaxed);
  }
  if (counted) {
    beginWaitLocked(slot);
  }
}

void ConnectionLimits::markIdle(Slot& slot) { wait(slot, Wait::kIdle); }
void ConnectionLimits::markHeadWaiting(Slot& slot) { wait(slot, Wait::kHead); }
void ConnectionLimits::markBodyWaiting(Slot& slot) { wait(slot, Wait::kBody); }
void ConnectionLimits::markAnswerWaiting(Slot& slot) { wait(slot, Wait::kAnswer); }
void ConnectionLimits::markClosing(Slot& slot) { wait(slot, Wait::kClosing); }
void ConnectionLimits::markBusy(Slot& slot) { wait(slot, Wait::kNone); }

void ConnectionLimits::markServed(Slot& slot) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_ || !std::exchange(slot.owes_token_, false)) return;
  Network& network = *slot.network_;
  network.tokens = std::min(kCloseBurst, network.tokens + 1);
}

bool ConnectionLimits::holdExtraPlace(Slot& slot) {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    if (!slot.listed_) return false;
    if (open_ >= max_total_) {
      if (closingTooManyLocked(slot.network_->name)) return false;
      const Newcomer newcomer{slot.network_->name, true};
      close = pickLocked(&newcomer).close;
      if (!close) return false;
    }
    ++open_;
    if (!slot.picked_) uncountLocked(slot);
    ++slot.places_;
    if (!slot.picked_) countLocked(slot);
  }
  if (close) close();
  return true;
}

void ConnectionLimits::dropExtraPlace(Slot& slot) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_ || slot.places_ <= 1) return;
  --open_;
  if (!slot.picked_) uncountLocked(slot);
  --slot.places_;
  if (!slot.picked_) countLocked(slot);
}

bool ConnectionLimits::closesAtOnce(Slot& slot) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_ || !slot.picked_) return true;
  return !(slot.picked_keep_alive_ && slot.picked_at_ != slot.changes_);
}

// The picked connection leaves the lists and no longer counts in its network, so that it is
// not picked twice; its places stay counted, against `closing_for`, until it ends.
std::function<void()> ConnectionLimits::claimLocked(Slot& slot, const std::string& closing_for) {
  slot.picked_keep_alive_ = slot.wait_ == Wait::kIdle && slot.used_;
  unlistLocked(slot);
  uncountLocked(slot);
  slot.picked_ = true;
  slot.picked_at_ = slot.changes_;
  slot.closing_for_ = closing_for;
  ++closings_[closing_for];
  return slot.close_;
}

void ConnectionLimits::closingEndedLocked(Slot& slot) {
  auto found = closings_.find(slot.closing_for_);
  if (found != closings_.end() && --found->second == 0) closings_.erase(found);
  slot.closing_for_.clear();
  slot.picked_ = false;
}

// Over two checks rather than one, so that a client whose window opens in large steps (a
// loopback's) is not taken for stalled between two steps.
bool ConnectionLimits::answerMovingLocked(const Slot& slot, uint64_t now) const {
  const size_t unread = unreadBy(slot.socket_);
  const size_t before = slot.unread_from_.bytes;
  const uint64_t taken = before > unread ? before - unread : 0;
  const uint64_t waited_sec = (now - slot.unread_from_.at) / 1000000000ull;
  return taken > 0 && taken >= kFloorBytesPerSec * waited_sec;
}

// At least the floor for every second since its head ended.
bool ConnectionLimits::bodyMovingLocked(const Slot& slot, uint64_t now) const {
  const uint64_t waited_ms = (now - slot.body_from_) / 1000000ull;
  return slot.body_bytes_.load(std::memory_order_relaxed) >= kFloorBytesPerSec * waited_ms / 1000;
}

// A moving answer's or body's wait begins again, young; an answer's as if its socket had just
// had room, a body's still judged from the end of its head.
void ConnectionLimits::restartWaitLocked(Slot& slot, uint64_t now) {
  unlistLocked(slot);
  uncountLocked(slot);
  slot.since_ = now;
  slot.proven_ = true;
  if (slot.wait_ == Wait::kAnswer) {
    slot.unread_from_ = slot.unread_checked_;
    slot.unread_checked_ = {now, unreadBy(slot.socket_)};
  }
  beginWaitLocked(slot);
}

// A connection closed to make room holds its places until it has ended, a moment later. Those
// closings are counted against the network whose newcomers asked for them, each network with
// closings in flight having an equal part of a reserve as large as the refusals' (at least one
// closing; a network whose connections are served and that holds less than its share, a
// browser fetching a page's files at once, at least half the reserve): a network whose part is
// spent has its newcomers refused rather than close yet another connection, and a network with
// none in flight always has room for one. So a flood closing as fast as it reopens spends only
// its own part, never the room of another network's newcomer; and served floods holding their
// shares together keep to the reserve (one each when more networks than it close at once),
// which the descriptors of connections closing must fit in.
bool ConnectionLimits::closingTooManyLocked(const std::string& network) {
  table_->ripen(now());  // whether a network is served and under its share, as of now
  const size_t reserve = std::max<size_t>(max_overflow_, 1);
  const auto found = closings_.find(network);
  const size_t own = found == closings_.end() ? 0 : found->second;
  const size_t networks = closings_.size() + (own == 0 ? 1 : 0);
  const Network* held = table_->find(network);
  const bool served_under_share = held != nullptr && held->serves() && underShareLocked(held);
  const size_t least = served_under_share ? reserve / 2 : 1;
  return own >= std::max(reserve / networks, least);
}

// A network's share of the table, for a newcomer of `own` (null: a network holding nothing): the
// table's size over the networks that are served or work, the newcomer's among them; at least
// one. Networks that hold nothing but useless waits take no share.
size_t ConnectionLimits::shareLocked(const Network* own) const {
  const bool counted = own != nullptr && own->serves();
  const size_t networks = table_->serving_networks + (counted ? 0 : 1);
  return std::max<size_t>(1, max_total_ / networks);
}

bool ConnectionLimits::underShareLocked(const Network* own) const {
  return (own == nullptr ? 0 : own->places) < shareLocked(own);
}

// Spends one of the network's tokens, when it has one; a network holding no place has all.
bool ConnectionLimits::takeTokenLocked(Network* own, uint64_t now) {
  if (own == nullptr) return true;
  const double seconds = static_cast<double>(now - std::min(now, own->tokens_at)) / 1e9;
  own->tokens = std::min(kCloseBurst, own->tokens + seconds * kClosesPerSecond);
  own->tokens_at = now;
  if (own->tokens < 1) return false;
  own->tokens -= 1;
  return true;
}

// The ripe wait that does no work of the heaviest network, the longest waiting; an answer or a
// body still moving is not it: its wait begins again, young, and the next one is looked at.
ConnectionLimits::Slot* ConnectionLimits::uselessWaitLocked(uint64_t now) {
  while (true) {
    const Table::Key* best = nullptr;
    size_t best_list = 0;
    for (size_t list :
         {Table::kHead, Table::kUnused, Table::kAnswer, Table::kBody, Table::kClosing}) {
      const auto& index = table_->indexes[list];
      if (!index.empty() && (best == nullptr || *index.begin() < *best)) {
        best = &*index.begin();
        best_list = list;
      }
    }
    if (best == nullptr) return nullptr;
    Slot& oldest = *best->network->lists[best_list].first;
    const bool moving = (best_list == Table::kAnswer && answerMovingLocked(oldest, now)) ||
                        (best_list == Table::kBody && bodyMovingLocked(oldest, now));
    if (!moving) return &oldest;
    restartWaitLocked(oldest, now);
  }
}

// A keep-alive idle for a second, of the network holding the most of those. A newcomer of a
// network over its share takes it only from a network at least as heavy as its own, or as heavy
// and holding as many places; else its own network's: a flood whose newcomers are served (their
// tokens come back at once) and that keeps its own keep-alives young by closing them would
// otherwise take a lighter office's keep-alives as fast as it reopens.
ConnectionLimits::Slot* ConnectionLimits::ripeKeepAliveLocked(const Network* own,
                                                              const Newcomer* newcomer) {
  const auto& idle = table_->indexes[Table::kIdle];
  if (idle.empty()) return nullptr;
  const Network& most = *idle.begin()->network;
  // A proxy's newcomer counts against the proxy only until its head names its client.
  const bool bounded =
      newcomer != nullptr && !newcomer->proxy && own != nullptr && !underShareLocked(own);
  if (!bounded || &most == own || !Table::lighter(most, *own)) {
    return most.lists[Table::kIdle].first;
  }
  return own->lists[Table::kIdle].first;
}

// The heaviest network other than `own` holding a young head (or a connection that has sent
// nothing yet) and more connections besides: a network's only connection, a visitor's first,
// keeps its first second.
ConnectionLimits::Network* ConnectionLimits::heaviestWithYoungHeadLocked(const Network* own) const {
  for (const Table::Key& key : table_->indexes[Table::kYoungHeads]) {
    if (key.network != own && key.network->connections > 1) return key.network;
  }
  return nullptr;
}

// A young head for a newcomer of `own`: of the heaviest other network holding one (see
// heaviestWithYoungHeadLocked), when more than half of that network's connections do no work
// (Table::mostlyIdle), it weighs more than the newcomer's and, for a newcomer whose network
// holds its share or more, it holds its share too: a browser's connections in their first
// moment are all heads and weigh like a flood's. A new connection never closes its
// own network's heads (a flood gains nothing by it, and a guest behind a flood's address would
// lose its request); a file a request needs may, when half of its own does no work. For no
// newcomer in particular (`own` null: a closing handed on, or a network holding nothing), as
// for a newcomer of the lightest network. So a browser's heads in their first moment and an
// office's phones are safe from the newcomers of a flood and of their own network.
ConnectionLimits::Slot* ConnectionLimits::youngHeadLocked(Network* own,
                                                           const Newcomer* newcomer) {
  const bool file = newcomer != nullptr && newcomer->file;
  Network* other = heaviestWithYoungHeadLocked(own);
  const auto mayGo = [&](const Network& other) {
    if (!Table::mostlyIdle(other)) return false;
    if (own == nullptr) return newcomer == nullptr || !inFirstMomentLocked(other);
    return Table::heavier(other, *own) && (underShareLocked(own) || !underShareLocked(&other));
  };
  if (other != nullptr && mayGo(*other)) {
    return other->lists[Table::kYoungHeads].first;
  }
  if (file && own != nullptr && Table::halfIdle(*own)) {
    return own->lists[Table::kYoungHeads].first;
  }
  return nullptr;
}

// A browser in its first moment: its page came on a connection now kept alive, and the files
// it asks for are heads on connections of their own, so it weighs like a flood; but it holds
// less than its share, which a flood that keeps its connections alive does not.
bool ConnectionLimits::inFirstMomentLocked(const Network& network) const {
  return !network.lists[Table::kYoungIdle].empty() && underShareLocked(&network);
}

// For a newcomer of a network holding nothing, when no other young head and no young keep-alive
// may go: the heaviest network's young head, whatever that network does, so that no head is
// beyond every newcomer's reach and none outlives work that could be closed in its place.
ConnectionLimits::Slot* ConnectionLimits::anyYoungHeadLocked() {
  Network* other = heaviestWithYoungHeadLocked(nullptr);
  return other == nullptr ? nullptr : other->lists[Table::kYoungHeads].first;
}

// A moving answer or body of the network whose work holds the most places, for a newcomer of
// network `own` (null: one holding nothing) under its share, when that work holds more places
// than its share. The files its connections hold are part of their work.
ConnectionLimits::Slot* ConnectionLimits::workOverShareLocked(const Network* own) {
  const auto& work = table_->indexes[Table::kYoungWork];
  if (work.empty()) return nullptr;
  Network& heaviest = *work.begin()->network;
  if (&heaviest == own || heaviest.working <= shareLocked(own)) return nullptr;
  return heaviest.lists[Table::kYoungWork].first;
}

// A keep-alive connection idle for less than a second, of the network holding the most
// connections that has one, for a newcomer of network `own` (null: one holding nothing) when
// that network holds at least two connections more than the newcomer's: a move that leaves the
// newcomer's network holding no more than the other, so that networks taking each other's
// places come to rest.
ConnectionLimits::Slot* ConnectionLimits::youngIdleOfHeavierLocked(const Network* own) {
  const auto& idle = table_->indexes[Table::kYoungIdle];
  if (idle.empty()) return nullptr;
  Network& heaviest = *idle.begin()->network;
  const size_t newcomers = own == nullptr ? 0 : own->connections;
  if (heaviest.connections < newcomers + 2) return nullptr;
  return heaviest.lists[Table::kYoungIdle].first;
}

// For a file a request of `own` needs when nothing else may go: its own keep-alive idle for
// less than a second.
ConnectionLimits::Slot* ConnectionLimits::ownIdleLocked(const Network& own) {
  return own.lists[Table::kYoungIdle].first;
}

// Whom to close for `newcomer` (null: for no one in particular), by the rule at the head of
// the header; nothing when no one may go.
ConnectionLimits::Pick ConnectionLimits::pickLocked(const Newcomer* newcomer) {
  Table& table = *table_;
  const uint64_t at = now();
  table.ripen(at);
  Network* own = newcomer != nullptr ? table.find(newcomer->network) : nullptr;
  const bool file = newcomer != nullptr && newcomer->file;
  const bool spends = newcomer != nullptr && !file;
  if (spends && !takeTokenLocked(own, at)) return {};
  Step step = Step::kNone;
  const auto tryStep = [&step](Step next, Slot* found) {
    if (found != nullptr) step = next;
    return found;
  };
  Slot* slot = tryStep(Step::kUselessWait, uselessWaitLocked(at));
  if (slot == nullptr) slot = tryStep(Step::kRipeKeepAlive, ripeKeepAliveLocked(own, newcomer));
  if (slot == nullptr) slot = tryStep(Step::kYoungHead, youngHeadLocked(own, newcomer));
  if (slot == nullptr && newcomer != nullptr && own == nullptr) {
    // A keep-alive, whose client's next request is still served, goes before a head on its way
    // from a network mostly served (an office's phone), and that before any work.
    slot = tryStep(Step::kYoungKeepAlive, youngIdleOfHeavierLocked(nullptr));
    if (slot == nullptr) slot = tryStep(Step::kAnyYoungHead, anyYoungHeadLocked());
  }
  if (slot == nullptr && newcomer != nullptr && !newcomer->proxy && underShareLocked(own)) {
    slot = tryStep(Step::kWorkOverShare, workOverShareLocked(own));
    if (slot == nullptr) slot = tryStep(Step::kYoungKeepAlive, youngIdleOfHeavierLocked(own));
  }
  if (slot == nullptr && file && own != nullptr) {
    slot = tryStep(Step::kOwnKeepAlive, ownIdleLocked(*own));
  }
  if (slot == nullptr) {
    if (spends && own != nullptr) own->tokens += 1;  // nothing closed: nothing spent
    return {};
  }
  last_step_ = step;
  // A network past its share that takes another's keep-alive gets no token back when served:
  // it grows at a served network's cost only at the bounded rate, however fast its requests
  // come whole. Taking back its own, or closing what does no work, costs it nothing.
  const bool refunded = spends && !(step == Step::kRipeKeepAlive && slot->network_ != own &&
                                    !newcomer->proxy && !underShareLocked(own));
  const std::string closing_for = newcomer != nullptr ? newcomer->network : std::string();
  return {claimLocked(*slot, closing_for), refunded};
}

ConnectionLimits::Step ConnectionLimits::lastStep() {
  std::lock_guard lock(mutex_);
  return last_step_;
}

bool ConnectionLimits::makeRoom() {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    close = pickLocked(nullptr).close;
  }
  if (!close) return false;
  close();
  return true;
}

bool ConnectionLimits::closeOldestIdle() {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    Table& table = *table_;
    table.ripen(now());
    const size_t list = !table.indexes[Table::kIdle].empty() ? Table::kIdle : Table::kUnused;
    if (!table.indexes[list].empty()) {
      close = claimLocked(*table.indexes[list].begin()->network->lists[list].first, "");
    } else if (!table.young[Table::kIdle].empty()) {
      close = claimLocked(*table.young[Table::kIdle].first, "");
    }
  }
  if (!close) return false;
  close();
  return true;
}

size_t ConnectionLimits::openCount() {
  std::lock_guard lock(mutex_);
  return open_;
}

uint64_t raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

void ConnectionLimits::release(const std::string& client, bool overflow) {
  std::lock_guard lock(mutex_);
  if (overflow) {
    --overflow_open_;
    return;
  }
  --open_;
  if (client.empty()) return;
  auto found = per_client_.find(client);
  if (found != per_client_.end() && --found->second == 0) per_client_.erase(found);
}

}  // namespace nb::http
