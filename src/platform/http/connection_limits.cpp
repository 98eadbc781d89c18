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
      close_idle = takeOldestIdleLocked(kIdleBeforeEviction);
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

void ConnectionLimits::IdleEntry::markIdle() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  idle_since_.store(static_cast<uint64_t>(ns) + 1, std::memory_order_release);
}

void ConnectionLimits::IdleEntry::markBusy() { idle_since_.store(0, std::memory_order_release); }

void ConnectionLimits::enlist(IdleEntry& entry, std::function<void()> close) {
  std::lock_guard lock(mutex_);
  if (entry.listed_) return;
  entry.close_ = std::move(close);
  entry.prev_ = nullptr;
  entry.next_ = entries_;
  if (entries_) entries_->prev_ = &entry;
  entries_ = &entry;
  entry.listed_ = true;
}

void ConnectionLimits::delist(IdleEntry& entry) {
  entry.markBusy();
  std::lock_guard lock(mutex_);
  if (!entry.listed_) return;
  if (entry.prev_) entry.prev_->next_ = entry.next_;
  if (entry.next_) entry.next_->prev_ = entry.prev_;
  if (entries_ == &entry) entries_ = entry.next_;
  entry.prev_ = entry.next_ = nullptr;
  entry.listed_ = false;
}

std::function<void()> ConnectionLimits::takeOldestIdle(std::chrono::nanoseconds min_idle) {
  std::lock_guard lock(mutex_);
  return takeOldestIdleLocked(min_idle);
}

bool ConnectionLimits::evictIdle() {
  std::function<void()> close_idle = takeOldestIdle(kIdleBeforeEviction);
  if (!close_idle) return false;
  close_idle();
  return true;
}

bool ConnectionLimits::closeOldestIdle() {
  std::function<void()> close_idle = takeOldestIdle(std::chrono::nanoseconds::zero());
  if (!close_idle) return false;
  close_idle();
  return true;
}

size_t ConnectionLimits::openCount() {
  std::lock_guard lock(mutex_);
  return open_;
}

// The entry idle longest is claimed (marked busy) so that it is not picked twice; one that
// wakes up while it is being claimed is left alone and the next longest is looked for. Only
// an entry idle since `min_idle` ago or longer is taken.
std::function<void()> ConnectionLimits::takeOldestIdleLocked(std::chrono::nanoseconds min_idle) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto latest = std::chrono::duration_cast<std::chrono::nanoseconds>(now - min_idle).count();
  while (true) {
    IdleEntry* oldest = nullptr;
    uint64_t oldest_since = 0;
    for (IdleEntry* entry = entries_; entry != nullptr; entry = entry->next_) {
      const uint64_t since = entry->idle_since_.load(std::memory_order_acquire);
      if (since != 0 && (oldest == nullptr || since < oldest_since)) {
        oldest = entry;
        oldest_since = since;
      }
    }
    if (oldest == nullptr || static_cast<int64_t>(oldest_since) - 1 > latest) return {};
    if (oldest->idle_since_.compare_exchange_strong(oldest_since, 0, std::memory_order_acq_rel)) {
      return oldest->close_;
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
