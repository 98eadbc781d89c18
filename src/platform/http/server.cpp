#include "platform/http/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/log.h"
#include "platform/http/connection.h"
#include "platform/http/overflow.h"

namespace nb::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
constexpr auto kAcceptAfterIdleCloseDelay = std::chrono::milliseconds(2);
constexpr auto kDrainPollInterval = std::chrono::milliseconds(20);
// A refused connection whose request line has not come yet may be held (one at a time for each
// accepting thread; accepting goes on) until its request line comes or this time passes, so
// that it is told busy in the form its path asks for. Every other one is told at once.
constexpr auto kRefusedWait = std::chrono::milliseconds(250);
constexpr auto kRefusedPoll = std::chrono::milliseconds(2);

size_t hardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// Static files and other inline answers are served on the I/O threads, so there is one per core.
size_t ioThreadCount(const ServerOptions& options) {
  if (options.io_threads > 0) return static_cast<size_t>(options.io_threads);
  return std::min<size_t>(hardwareThreads(), 16);
}

// Every waiting listener wakes for each new connection and all but one find it taken, so three
// in eight I/O threads share the accepting: enough that a flood's reopens and their refusals do
// not queue everyone behind one thread, few enough that the wake-ups cost less than they save.
size_t acceptingThreadCount(size_t io_threads) {
  return std::clamp<size_t>(io_threads * 3 / 8, 1, io_threads);
}

size_t maxQueuedRequests(const ServerOptions& options) {
  if (options.max_queued_requests > 0) return options.max_queued_requests;
  return 16 * workerThreadCount(options);
}

}  // namespace

size_t workerThreadCount(const ServerOptions& options) {
  if (options.worker_threads > 0) return static_cast<size_t>(options.worker_threads);
  return std::max<size_t>(4 * hardwareThreads(), 16);
}

// One io_context per I/O thread: a connection lives on one thread for its whole life, so its
// handlers need no strand and the threads share no scheduler lock.
std::vector<std::unique_ptr<asio::io_context>> makeIoContexts(size_t count) {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (size_t i = 0; i < count; ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
  return contexts;
}

// A listener accepts connections on its I/O thread; several take from the one listening queue
// (see acceptingThreadCount). A listener's state is touched on its own thread only.
struct Listener {
  explicit Listener(asio::io_context& ioc) : acceptor(ioc), retry_timer(ioc), refused_timer(ioc) {}
  tcp::acceptor acceptor;
  asio::steady_timer retry_timer;
  asio::steady_timer refused_timer;
  std::optional<tcp::socket> refused;  // the one refused connection held for its request line
  std::chrono::steady_clock::time_point refused_since;
};

struct Server::Impl {
  Impl(ServerOptions options, Handler handler)
      : context{std::move(options), std::move(handler), nullptr, nullptr},
        limits(context.options),
        spool(context.options.max_spooled_bytes, context.options.max_spooled_bytes / 4),
        memory(context.options.max_buffered_bytes, context.options.max_buffered_bytes / 4),
        iocs(makeIoContexts(ioThreadCount(context.options))) {
    for (auto& ioc : iocs) work.push_back(asio::make_work_guard(*ioc));
    for (size_t i = 0; i < acceptingThreadCount(iocs.size()); ++i) {
      listeners.push_back(std::make_unique<Listener>(*iocs[i]));
    }
  }

  ~Impl() { shutDown(); }

  Result<tcp::endpoint> endpointToListenOn();
  Error listen();
  error_code shareListeningSocket();
  void start();
  void doAccept(Listener& listener);
  void onAccept(Listener& listener, error_code ec, tcp::socket socket);
  void refuse(Listener& listener, tcp::socket socket);
  void waitForRefused(Listener& listener);
  void answerRefused(tcp::socket socket);
  // Connections are placed on the I/O threads in turn, whichever thread accepted them.
  asio::io_context& nextIoContext() {
    return *iocs[next_ioc.fetch_add(1, std::memory_order_relaxed) % iocs.size()];
  }
  void runIoLoop(asio::io_context& ioc);
  void joinAll();
  void stopGracefully(std::chrono::milliseconds grace);
  void shutDown() {
    for (auto& ioc : iocs) ioc->stop();
    joinAll();
  }

  // Declared first so that it outlives the io_contexts and the connections they destroy.
  ServerContext context;
  ConnectionLimits limits;
  BodyBudget spool;
  BodyBudget memory;
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::atomic<size_t> next_ioc{0};
  std::vector<std::unique_ptr<Listener>> listeners;  // one per I/O thread, the first bound
  std::unique_ptr<WorkerPool> pool;
  std::vector<std::thread> io_threads;
  std::mutex lifecycle_mutex;
  bool listening = false;
  bool started = false;
  int bound_port = 0;
};

Result<tcp::endpoint> Server::Impl::endpointToListenOn() {
  const auto& options = context.options;
  std::string host = options.host.empty() ? "0.0.0.0" : options.host;
  if (options.port < 0 || options.port > 65535) {
    return Error(fmt::format("listen tcp {}:{}: invalid port", host, options.port));
  }
  auto port = static_cast<unsigned short>(options.port);
  error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (!ec) return tcp::endpoint(address, port);
  tcp::resolver resolver(*iocs.front());
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec || results.empty()) {
    return Error(
        fmt::format("listen tcp {}:{}: {}", host, options.port, ec ? ec.message() : "no address"));
  }
  return results.begin()->endpoint();
}

Error Server::Impl::listen() {
  std::lock_guard lock(lifecycle_mutex);
  if (listening) return {};
  auto endpoint = endpointToListenOn();
  if (!endpoint) return endpoint.error();
  error_code ec;
  tcp::acceptor& acceptor = listeners.front()->acceptor;
  auto fail = [&](std::string_view step) {
    error_code ignored;
    for (auto& listener : listeners) listener->acceptor.close(ignored);
    return Error(fmt::format("listen tcp {}:{}: {}: {}", context.options.host, context.options.port,
                             step, ec.message()));
  };
  if (acceptor.open(endpoint->protocol(), ec)) return fail("socket");
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec)) return fail("setsockopt");
  if (acceptor.bind(*endpoint, ec)) return fail("bind");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen");
  if ((ec = shareListeningSocket())) return fail("listen");
  bound_port = acceptor.local_endpoint(ec).port();
  listening = true;
  return {};
}

// The other listeners take duplicates of the bound socket: one listening queue that each of
// them takes from. (Sockets of their own bound with SO_REUSEPORT would let a second server
// started on the same port take half the connections without a word.)
error_code Server::Impl::shareListeningSocket() {
  tcp::acceptor& bound = listeners.front()->acceptor;
  error_code ec;
  const auto protocol = bound.local_endpoint(ec).protocol();
  if (ec) return ec;
  for (size_t i = 1; i < listeners.size(); ++i) {
    const int fd = ::fcntl(bound.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return error_code(errno, boost::system::system_category());
    listeners[i]->acceptor.assign(protocol, fd, ec);
    if (ec) {
      ::close(fd);
      return ec;
    }
  }
  return {};
}

void Server::Impl::start() {
  if (auto err = listen()) {
    nb::logf("{}", err.message());
    return;
  }
  std::lock_guard lock(lifecycle_mutex);
  if (started) return;
  started = true;
  pool = std::make_unique<WorkerPool>(workerThreadCount(context.options),
                                      maxQueuedRequests(context.options));
  context.pool = pool.get();
  context.limits = &limits;
  context.spool = &spool;
  context.memory = &memory;
  for (auto& listener : listeners) {
    Listener* own = listener.get();
    asio::post(own->acceptor.get_executor(), [this, own] { doAccept(*own); });
  }
  for (auto& ioc : iocs) io_threads.emplace_back([this, &ioc] { runIoLoop(*ioc); });
}

void Server::Impl::doAccept(Listener& listener) {
  listener.acceptor.async_accept(nextIoContext(), [this, &listener](error_code ec,
                                                                    tcp::socket socket) {
    onAccept(listener, ec, std::move(socket));
  });
}

void Server::Impl::onAccept(Listener& listener, error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;
  if (ec) {
    // Usually out of file descriptors: make room by closing the longest idle keep-alive
    // connection, and wait a little rather than spin.
    const bool out_of_files = ec == asio::error::no_descriptors || ec.value() == ENFILE;
    auto delay = kAcceptRetryDelay;
    if (out_of_files && limits.makeRoom()) {
      delay = kAcceptAfterIdleCloseDelay;  // the closing connection frees its descriptor
    } else {
      nb::logf("http: accept error: {}; retrying in {}ms", ec.message(), delay.count());
    }
    listener.retry_timer.expires_after(delay);
    listener.retry_timer.async_wait([this, &listener](error_code wait_ec) {
      if (!wait_ec) doAccept(listener);
    });
    return;
  }
  error_code peer_ec;
  auto peer = socket.remote_endpoint(peer_ec);
  auto ticket = peer_ec ? std::nullopt : limits.admit(peer.address());
  if (!ticket) {
    refuse(listener, std::move(socket));
    doAccept(listener);
    return;
  }
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  std::make_shared<Connection>(std::move(socket), context, std::move(*ticket))->start();
  doAccept(listener);
}

// A connection beyond the caps whose request line has come is told 503 from a small reserve of
// descriptors, in the form its path asks for; with that spent, at once from what it has sent so
// far. One that has sent nothing yet takes none of the reserve (a flood of silent connections
// would spend it): it is held a short while for its request line, in the one place its
// listener keeps for that; a newer one takes the place, and the one held before, which has
// waited longer and still not sent its line, is told at once.
void Server::Impl::refuse(Listener& listener, tcp::socket socket) {
  if (requestLineArrived(socket)) {
    answerRefused(std::move(socket));
    return;
  }
  if (listener.refused) refuseAtOnce(std::move(*listener.refused), context);
  listener.refused.emplace(std::move(socket));
  listener.refused_since = std::chrono::steady_clock::now();
  waitForRefused(listener);
}

void Server::Impl::answerRefused(tcp::socket socket) {
  if (auto overflow = limits.admitOverflow()) {
    answerOverflow(std::move(socket), context, std::move(*overflow));
  } else {
    refuseAtOnce(std::move(socket), context);
  }
}

void Server::Impl::waitForRefused(Listener& listener) {
  listener.refused_timer.expires_after(kRefusedPoll);
  listener.refused_timer.async_wait([this, &listener](error_code ec) {
    std::optional<tcp::socket>& refused = listener.refused;
    if (ec || !refused) return;
    if (requestLineArrived(*refused)) {
      answerRefused(std::move(*refused));
    } else if (std::chrono::steady_clock::now() - listener.refused_since >= kRefusedWait) {
      refuseAtOnce(std::move(*refused), context);
    } else {
      waitForRefused(listener);
      return;
    }
    refused.reset();
  });
}

void Server::Impl::runIoLoop(asio::io_context& ioc) {
  while (true) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      nb::logf("http: I/O thread error: {}", e.what());
    }
  }
}

void Server::Impl::joinAll() {
  std::lock_guard lock(lifecycle_mutex);
  for (auto& thread : io_threads) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
  if (pool) pool->stop();
}

void Server::Impl::stopGracefully(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  context.draining.store(true);
  for (auto& listener : listeners) {
    Listener* own = listener.get();
    asio::post(own->acceptor.get_executor(), [own] {
      error_code ignored;
      own->acceptor.close(ignored);
      own->retry_timer.cancel();
      own->refused_timer.cancel();
      own->refused.reset();
    });
  }
  // A connection that went idle just as draining began is caught on a later round.
  while (limits.openCount() > 0 && std::chrono::steady_clock::now() < deadline) {
    while (limits.closeOldestIdle()) {
    }
    std::this_thread::sleep_for(kDrainPollInterval);
  }
  if (limits.openCount() > 0) {
    nb::logf("http: {} connection(s) still busy after {} ms; stopping anyway",
             limits.openCount(), grace.count());
  }
  shutDown();
}

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() = default;

Error Server::listen() { return impl_->listen(); }

int Server::port() const { return impl_->bound_port; }

void Server::run() {
  impl_->start();
  impl_->joinAll();
}

void Server::start() { impl_->start(); }

void Server::stop() { impl_->shutDown(); }

void Server::stopGracefully(std::chrono::milliseconds grace) { impl_->stopGracefully(grace); }

Server::BodyBytes Server::bodyBytesHeld() const {
  return BodyBytes{impl_->spool.held(), impl_->memory.held()};
}

}  // namespace nb::http
