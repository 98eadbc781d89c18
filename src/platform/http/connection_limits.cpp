#include "platform/http/connection_limits.h"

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

size_t maxConnectionsFor(const ServerOptions& options) {
  if (options.max_connections > 0) return options.max_connections;
  const auto files = openFileLimit();
  if (!files) return kFallbackMaxConnections;
  const size_t kept = reservedFiles(*files) + overflowFiles(*files);
  return *files > kept + 16 ? *files - kept : 16;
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
  }
  return *this;
}

void ConnectionLimits::Ticket::release() {
  if (limits_) limits_->release(client_, overflow_);
  limits_ = nullptr;
}

// The waits that may be closed to make room, each kind kept apart: idle connections, unfinished
// heads, answers nobody reads. A wait is young until it has lasted its kind's ripening time;
// young waits sit in the table's queues, oldest first, and move to their network's lists as they
// ripen, so finding the one to close never looks at more than the fronts of lists.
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

  // Where a network stands: the most places first, then the longest wait.
  struct Key {
    size_t places = 0;
    uint64_t since = 0;
    Network* network = nullptr;

    bool operator==(const Key&) const = default;
    bool operator<(const Key& other) const {
      if (places != other.places) return places > other.places;
      if (since != other.since) return since < other.since;
      return network < other.network;
    }
  };

  static constexpr size_t kKinds = 3;
  static constexpr size_t kIdle = 0;
  static size_t kindOf(Wait wait) { return static_cast<size_t>(wait) - 1; }
  static uint64_t ripeningOf(size_t kind) {
    using std::chrono::nanoseconds;
    static const std::array<uint64_t, kKinds> kRipening = {
        static_cast<uint64_t>(nanoseconds(kIdleBeforeEviction).count()),
        static_cast<uint64_t>(nanoseconds(kYoungHead).count()),
        static_cast<uint64_t>(nanoseconds(kAnswerStallBeforeEviction).count())};
    return kRipening[kind];
  }

  void index(Network& network);
  void ripen(uint64_t now);
  void join(Slot& slot, const std::string& name);
  void leave(Slot& slot);

  std::unordered_map<std::string, std::unique_ptr<Network>> networks;
  std::array<Queue, kKinds> young;
  // The networks holding ripe waits of each kind, and those holding young heads.
  std::array<std::set<Key>, kKinds> ripe;
  std::set<Key> young_heads;
};

struct ConnectionLimits::Network {
  std::string name;
  size_t slots = 0;   // connections counted against it, those picked to close too
  size_t places = 0;  // the places of those not picked
  std::array<Table::Kept, Table::kKinds> ripe;
  Table::Kept young_heads;
  // Its keys in the table's indexes (ripe ones by kind, then young heads).
  std::array<std::optional<Table::Key>, Table::kKinds + 1> keys;
};

void ConnectionLimits::Table::index(Network& network) {
  for (size_t i = 0; i <= kKinds; ++i) {
    std::set<Key>& set = i < kKinds ? ripe[i] : young_heads;
    const Kept& list = i < kKinds ? network.ripe[i] : network.young_heads;
    std::optional<Key> key;
    if (!list.empty()) key = Key{network.places, list.first->since_, &network};
    std::optional<Key>& held = network.keys[i];
    if (held == key) continue;
    if (held) set.erase(*held);
    if (key) set.insert(*key);
    held = key;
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

void ConnectionLimits::Table::ripen(uint64_t now) {
  for (size_t kind = 0; kind < kKinds; ++kind) {
    const uint64_t ripening = ripeningOf(kind);
    Queue& queue = young[kind];
    while (!queue.empty() && queue.first->since_ + ripening <= now) {
      Slot& slot = *queue.first;
      queue.remove(slot);
      Network& network = *slot.network_;
      if (slot.wait_ == Wait::kHead) network.young_heads.remove(slot);
      network.ripe[kind].pushBack(slot);
      slot.ripe_ = true;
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
  bool per_client = max_per_client_ > 0 &&
                    !(unlimited_client_ && unlimited_client_(plain.to_string()));
  std::string client = per_client ? clientNetwork(plain) : std::string();
  std::function<void()> close;  // called once the lock is let go
  {
    std::lock_guard lock(mutex_);
    if (per_client) {
      auto held = per_client_.find(client);
      if (held != per_client_.end() && held->second >= max_per_client_) return std::nullopt;
    }
    if (open_ >= max_total_) {
      // A proxy's newcomer is counted by its client once its head names it: not known yet.
      std::optional<size_t> own;
      if (per_client) own = placesOfLocked(client);
      close = pickLocked(true, own);
      if (!close) return std::nullopt;
    }
    if (per_client) ++per_client_[client];
    ++open_;
  }
  // The closed connection gives its places back when it ends, a moment later; until then the
  // total is above the cap, which the descriptors kept in reserve absorb.
  if (close) close();
  return Ticket(this, std::move(client));
}

std::optional<ConnectionLimits::Ticket> ConnectionLimits::admitOverflow() {
  std::lock_guard lock(mutex_);
  if (overflow_open_ >= max_overflow_) return std::nullopt;
  ++overflow_open_;
  return Ticket(this, std::string(), true);
}

// A slot is in the lists while it is enlisted, not picked and waits for something: in the
// queue of its kind while young, in its network's ripe list of the kind once ripe, and a young
// head also in its network's list of young heads.
void ConnectionLimits::listLocked(Slot& slot) {
  if (slot.wait_ == Wait::kNone) return;
  slot.ripe_ = false;
  table_->young[Table::kindOf(slot.wait_)].pushBack(slot);
  keepInNetworkLocked(slot);
}

void ConnectionLimits::unlistLocked(Slot& slot) {
  if (slot.wait_ == Wait::kNone) return;
  if (!slot.ripe_) table_->young[Table::kindOf(slot.wait_)].remove(slot);
  dropFromNetworkLocked(slot);
}

// A ripe wait, or a young head, is kept in its network's list of its kind.
void ConnectionLimits::keepInNetworkLocked(Slot& slot) {
  if (slot.wait_ == Wait::kNone) return;
  Network& network = *slot.network_;
  if (slot.ripe_) {
    network.ripe[Table::kindOf(slot.wait_)].pushBack(slot);
  } else if (slot.wait_ == Wait::kHead) {
    network.young_heads.pushBack(slot);
  } else {
    return;
  }
  table_->index(network);
}

void ConnectionLimits::dropFromNetworkLocked(Slot& slot) {
  if (slot.wait_ == Wait::kNone) return;
  Network& network = *slot.network_;
  if (slot.ripe_) {
    network.ripe[Table::kindOf(slot.wait_)].remove(slot);
  } else if (slot.wait_ == Wait::kHead) {
    network.young_heads.remove(slot);
  } else {
    return;
  }
  table_->index(network);
}

void ConnectionLimits::countLocked(Slot& slot) {
  slot.network_->places += slot.places_;
  table_->index(*slot.network_);
}

void ConnectionLimits::uncountLocked(Slot& slot) {
  slot.network_->places -= slot.places_;
  table_->index(*slot.network_);
}

void ConnectionLimits::enlist(Slot& slot, const std::string& network, std::function<void()> close) {
  std::lock_guard lock(mutex_);
  if (slot.listed_) return;
  table_->join(slot, network);
  slot.close_ = std::move(close);
  slot.listed_ = true;
  slot.picked_ = false;
  slot.since_ = now();
  countLocked(slot);
  listLocked(slot);
}

void ConnectionLimits::delist(Slot& slot) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_) return;
  if (!slot.picked_) {
    unlistLocked(slot);
    uncountLocked(slot);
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
  if (slot.wait_ == Wait::kNone && wait == Wait::kNone) return;
  ++slot.changes_;
  if (!slot.picked_) unlistLocked(slot);
  slot.wait_ = wait;
  slot.since_ = now();
  if (!slot.picked_) listLocked(slot);
}

void ConnectionLimits::markIdle(Slot& slot) { wait(slot, Wait::kIdle); }
void ConnectionLimits::markHeadWaiting(Slot& slot) { wait(slot, Wait::kHead); }
void ConnectionLimits::markAnswerWaiting(Slot& slot) { wait(slot, Wait::kAnswer); }
void ConnectionLimits::markBusy(Slot& slot) { wait(slot, Wait::kNone); }

bool ConnectionLimits::holdExtraPlace(Slot& slot) {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    if (!slot.listed_) return false;
    if (open_ >= max_total_) {
      // Weighed as a newcomer of its network: a lone client's download may make room.
      close = pickLocked(true, slot.network_->places - std::min<size_t>(slot.network_->places, 1));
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

bool ConnectionLimits::closing(Slot& slot) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_) return false;
  if (slot.picked_ && slot.picked_at_ == slot.changes_) return true;
  if (slot.picked_) {
    slot.picked_ = false;
    slot.since_ = now();
    countLocked(slot);
    listLocked(slot);
  }
  return false;
}

void ConnectionLimits::keepOpen(Slot& slot) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_ || !slot.picked_) return;
  slot.picked_ = false;
  slot.since_ = now();
  countLocked(slot);
  listLocked(slot);
}

// The picked connection leaves the lists and no longer counts in its network, so that it is
// not picked twice; it may still wait on (closing() tells).
std::function<void()> ConnectionLimits::claimLocked(Slot& slot) {
  unlistLocked(slot);
  uncountLocked(slot);
  slot.picked_ = true;
  slot.picked_at_ = slot.changes_;
  return slot.close_;
}

size_t ConnectionLimits::placesOfLocked(const std::string& network) {
  auto found = table_->networks.find(network);
  return found == table_->networks.end() ? 0 : found->second->places;
}

// A newcomer whose network holds `newcomer_places` may close an idle connection of any
// network, but a head or an answer only of a network holding more places than its own will:
// networks that fill the table gain nothing by closing each other's requests, and their
// newcomers are told busy instead (after their head, which the refusal waits for). A newcomer
// from a network holding no place may close any, or many networks of one place each would
// lock everyone out.
std::function<void()> ConnectionLimits::pickLocked(bool young_heads,
                                                   std::optional<size_t> newcomer_places) {
  Table& table = *table_;
  const auto may_lose_request = [&](const Table::Key& key) {
    return !newcomer_places || *newcomer_places == 0 || key.places > *newcomer_places + 1;
  };
  table.ripen(now());
  const Table::Key* best = nullptr;
  size_t best_kind = 0;
  for (size_t kind = 0; kind < Table::kKinds; ++kind) {
    if (table.ripe[kind].empty()) continue;
    const Table::Key& top = *table.ripe[kind].begin();
    bool better = best == nullptr || top.places > best->places;
    if (!better && top.places == best->places) {
      const bool idle = kind == Table::kIdle;
      const bool best_idle = best_kind == Table::kIdle;
      better = idle != best_idle ? idle : top.since < best->since;
    }
    if (better) {
      best = &top;
      best_kind = kind;
    }
  }
  if (best != nullptr && (best_kind == Table::kIdle || may_lose_request(*best))) {
    return claimLocked(*best->network->ripe[best_kind].first);
  }
  const auto& idle = table.ripe[Table::kIdle];
  if (!idle.empty()) return claimLocked(*idle.begin()->network->ripe[Table::kIdle].first);
  if (best == nullptr && young_heads && !table.young_heads.empty() &&
      may_lose_request(*table.young_heads.begin())) {
    return claimLocked(*table.young_heads.begin()->network->young_heads.first);
  }
  return {};
}

bool ConnectionLimits::makeRoom() {
  std::function<void()> close;
  {
    std::lock_guard lock(mutex_);
    close = pickLocked(true);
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
    if (!table.ripe[Table::kIdle].empty()) {
      close = claimLocked(*table.ripe[Table::kIdle].begin()->network->ripe[Table::kIdle].first);
    } else if (!table.young[Table::kIdle].empty()) {
      close = claimLocked(*table.young[Table::kIdle].first);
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
