#include "platform/http/connection_limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace nb::http {
namespace {

namespace ip = boost::asio::ip;

constexpr size_t kFallbackMaxConnections = 10000;

// Three quarters of the open-file limit, leaving the rest for database connections, spooled
// uploads and the files being served.
size_t maxConnectionsFor(const ServerOptions& options) {
  if (options.max_connections > 0) return options.max_connections;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kFallbackMaxConnections;
  }
  return std::max<size_t>(16, static_cast<size_t>(limit.rlim_cur) / 4 * 3);
}

// One IPv6 client usually holds a whole /64 network, so that is what is counted.
std::string clientKey(const ip::address& address) {
  if (address.is_v4()) return address.to_string();
  auto bytes = address.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace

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
  if (limits_) limits_->release(client_);
  limits_ = nullptr;
}

ConnectionLimits::ConnectionLimits(const ServerOptions& options)
    : max_total_(maxConnectionsFor(options)),
      max_per_client_(options.max_connections_per_client),
      unlimited_client_(options.unlimited_client) {}

std::optional<ConnectionLimits::Ticket> ConnectionLimits::admit(const ip::address& address) {
  ip::address plain = plainAddress(address);
  bool per_client = max_per_client_ > 0 &&
                    !(unlimited_client_ && unlimited_client_(plain.to_string()));
  std::string client = per_client ? clientKey(plain) : std::string();
  std::lock_guard lock(mutex_);
  if (open_ >= max_total_) return std::nullopt;
  if (per_client) {
    size_t& count = per_client_[client];
    if (count >= max_per_client_) return std::nullopt;
    ++count;
  }
  ++open_;
  return Ticket(this, std::move(client));
}

void ConnectionLimits::release(const std::string& client) {
  std::lock_guard lock(mutex_);
  --open_;
  if (client.empty()) return;
  auto found = per_client_.find(client);
  if (found != per_client_.end() && --found->second == 0) per_client_.erase(found);
}

}  // namespace nb::http
