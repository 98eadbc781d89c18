#include "platform/http/connection_limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

namespace nb::http {
namespace {

namespace ip = boost::asio::ip;

constexpr size_t kFallbackMaxConnections = 10000;
// Descriptors kept out of the connection cap for database connections, spooled uploads, the
// files being served and logs: a quarter of the limit, at least 64, at most 4,096.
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
  }
  return *this;
}

void ConnectionLimits::Ticket::release() {
  if (limits_) limits_->release(client_, overflow_);
  limits_ = nullptr;
}

ConnectionLimits::ConnectionLimits(const ServerOptions& options)
    : max_total_(maxConnectionsFor(options)),
      max_overflow_(maxOverflowFor(options)),
      max_per_client_(options.max_connections_per_client),
      unlimited_client_(options.unlimited_client) {}

std::optional<ConnectionLimits::Ticket> ConnectionLimits::admit(const ip::address& address) {
  ip::address plain = plainAddress(address);
  bool per_client = max_per_client_ > 0 &&
                    !(unlimited_client_ && unlimited_client_(plain.to_string()));
  std::string client = per_client ? clientNetwork(plain) : std::string();
  std::function<void()> close_idle;  // called once the lock is let go
  {
    std::lock_guard lock(mutex_);
    if (per_client) {
      auto held = per_client_.find(client);
      if (held != per_client_.end() && held->second >= max_per_client_) return std::nullopt;
    }
    if (open_ >= max_total_) {
      close_idle = takeLocked(kIdleBeforeEviction, true);
      if (!close_idle) return std::nullopt;
    }
    if (per_client) ++per_client_[client];
    ++open_;
  }
  // The closed connection gives its count back when it ends, a moment later; until then the
  // total is one above the cap, which the descriptors kept in reserve absorb.
  if (close_idle) close_idle();
  return Ticket(this, std::move(client));
}

std::optional<ConnectionLimits::Ticket> ConnectionLimits::admitOverflow() {
  std::lock_guard lock(mutex_);
  if (overflow_open_ >= max_overflow_) return std::nullopt;
  ++overflow_open_;
  return Ticket(this, std::string(), true);
}

namespace {

uint64_t stampNow() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) +
         1;
}

}  // namespace

void ConnectionLimits::Slot::markIdle() {
  idle_since_.store(stampNow(), std::memory_order_release);
}

void ConnectionLimits::Slot::markBusy() { idle_since_.store(0, std::memory_order_release); }

void ConnectionLimits::Slot::markHeadBegun() {
  head_since_.store(stampNow(), std::memory_order_release);
}

void ConnectionLimits::Slot::markHeadDone() { head_since_.store(0, std::memory_order_release); }

void ConnectionLimits::countLocked(Slot& slot) {
  if (slot.network_slots_ != nullptr) return;
  slot.network_slots_ = &network_slots_[slot.network_];
  ++*slot.network_slots_;
}

void ConnectionLimits::uncountLocked(Slot& slot) {
  if (slot.network_slots_ == nullptr) return;
  if (--*slot.network_slots_ == 0) network_slots_.erase(slot.network_);
  slot.network_slots_ = nullptr;
}

void ConnectionLimits::enlist(Slot& slot, std::string network, std::function<void()> close) {
  std::lock_guard lock(mutex_);
  if (slot.listed_) return;
  slot.close_ = std::move(close);
  slot.network_ = std::move(network);
  countLocked(slot);
  slot.prev_ = nullptr;
  slot.next_ = slots_;
  if (slots_) slots_->prev_ = &slot;
  slots_ = &slot;
  slot.listed_ = true;
}

void ConnectionLimits::delist(Slot& slot) {
  slot.markBusy();
  slot.markHeadDone();
  std::lock_guard lock(mutex_);
  if (!slot.listed_) return;
  uncountLocked(slot);
  if (slot.prev_) slot.prev_->next_ = slot.next_;
  if (slot.next_) slot.next_->prev_ = slot.prev_;
  if (slots_ == &slot) slots_ = slot.next_;
  slot.prev_ = slot.next_ = nullptr;
  slot.listed_ = false;
}

void ConnectionLimits::moveTo(Slot& slot, const std::string& network) {
  std::lock_guard lock(mutex_);
  if (!slot.listed_ || slot.network_ == network) return;
  const bool counted = slot.network_slots_ != nullptr;
  uncountLocked(slot);
  slot.network_ = network;
  if (counted) countLocked(slot);
}

void ConnectionLimits::keepOpen(Slot& slot) {
  std::lock_guard lock(mutex_);
  if (slot.listed_) countLocked(slot);
}

std::function<void()> ConnectionLimits::take(std::chrono::nanoseconds min_age, bool heads) {
  std::lock_guard lock(mutex_);
  return takeLocked(min_age, heads);
}

bool ConnectionLimits::makeRoom() {
  std::function<void()> close = take(kIdleBeforeEviction, true);
  if (!close) return false;
  close();
  return true;
}

bool ConnectionLimits::closeOldestIdle() {
  std::function<void()> close = take(std::chrono::nanoseconds::zero(), false);
  if (!close) return false;
  close();
  return true;
}

size_t ConnectionLimits::openCount() {
  std::lock_guard lock(mutex_);
  return open_;
}

// A connection that may be closed, and what it is weighed by.
struct ConnectionLimits::Pick {
  Slot* slot = nullptr;
  size_t network_slots = 0;
  bool idle = false;
  uint64_t since = 0;

  bool before(const Pick& other) const {
    if (other.slot == nullptr) return true;
    if (network_slots != other.network_slots) return network_slots > other.network_slots;
    if (idle != other.idle) return idle;
    return since < other.since;
  }
};

// The connection picked is claimed (its idle or head stamp cleared) so that it is not picked
// twice, and no longer counts in its network; one that wakes up or finishes its head while it
// is being claimed is left alone and another is looked for. Only connections idle since
// `min_age` ago or longer are taken, and heads (of any age) when `heads` is set.
std::function<void()> ConnectionLimits::takeLocked(std::chrono::nanoseconds min_age, bool heads) {
  const uint64_t now = stampNow();
  const uint64_t age = static_cast<uint64_t>(min_age.count());
  const uint64_t latest = now > age ? now - age : 0;
  while (true) {
    Pick best;
    for (Slot* slot = slots_; slot != nullptr; slot = slot->next_) {
      if (slot->network_slots_ == nullptr) continue;
      const size_t network_slots = *slot->network_slots_;
      const uint64_t idle = slot->idle_since_.load(std::memory_order_acquire);
      const uint64_t head = heads ? slot->head_since_.load(std::memory_order_acquire) : 0;
      if (idle != 0 && idle <= latest) {
        Pick pick{slot, network_slots, true, idle};
        if (pick.before(best)) best = pick;
      } else if (head != 0) {
        Pick pick{slot, network_slots, false, head};
        if (pick.before(best)) best = pick;
      }
    }
    if (best.slot == nullptr) return {};
    auto& stamp = best.idle ? best.slot->idle_since_ : best.slot->head_since_;
    uint64_t expected = best.since;
    if (stamp.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
      uncountLocked(*best.slot);
      return best.slot->close_;
    }
  }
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
