#include "platform/http/overflow.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "platform/http/wire_response.h"

namespace nb::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// An overflow connection costs a descriptor, a small buffer and a timer, and only briefly.
constexpr size_t kHeadLimit = 16 * 1024;
constexpr size_t kReadChunk = 4096;
constexpr auto kHeadTime = std::chrono::seconds(3);
constexpr auto kWriteTime = std::chrono::seconds(5);
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr size_t kDrainBytes = 64 * 1024;

enum class HeadState { kPartial, kWhole, kUnreadable };

// The request of a whole head in `received`. The parser stops after the head: a body that may
// follow is not looked at (a buffer body keeps nothing of it, whatever length it declares).
HeadState parseHead(std::string_view received, const std::string& remote_addr,
                    Request& request) {
  beast_http::request_parser<beast_http::buffer_body> parser;
  parser.header_limit(static_cast<uint32_t>(kHeadLimit));
  error_code ec;
  parser.put(asio::buffer(received.data(), received.size()), ec);
  if (!parser.is_header_done()) {
    return ec && ec != beast_http::error::need_more ? HeadState::kUnreadable : HeadState::kPartial;
  }
  request = requestOfHeader(parser.get(), remote_addr);
  takeTarget(request);
  return HeadState::kWhole;
}

// The request of a head cut short whose request line has come whole: its method and target
// tell which busy answer it asks for (the API's envelope, a page's 503) even without its
// fields. False when no such line is there.
bool parseRequestLine(std::string_view received, const std::string& remote_addr,
                      Request& request) {
  const size_t line_end = received.find('\n');
  if (line_end == std::string_view::npos) return false;
  std::string_view line = received.substr(0, line_end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const size_t first_space = line.find(' ');
  const size_t last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || first_space == last_space) return false;
  const std::string_view version = line.substr(last_space + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  const std::string head = std::string(line) + "\r\n\r\n";
  beast_http::request_parser<beast_http::buffer_body> parser;
  error_code ec;
  parser.put(asio::buffer(head.data(), head.size()), ec);
  if (ec || !parser.is_header_done()) return false;
  request = requestOfHeader(parser.get(), remote_addr);
  return takeTarget(request);
}

bool headEnds(std::string_view received) {
  return received.find("\r\n\r\n") != std::string_view::npos ||
         received.find("\n\n") != std::string_view::npos;
}

class OverflowConnection : public std::enable_shared_from_this<OverflowConnection> {
 public:
  OverflowConnection(tcp::socket socket, const ServerContext& context,
                     ConnectionLimits::Ticket ticket)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        context_(context),
        ticket_(std::move(ticket)),
        remote_addr_(formatPeer(socket_)) {}

  void start() {
    startTimer(kHeadTime);
    readHead();
  }

 private:
  enum class Phase { kReading, kWriting, kDraining, kDone };

  // One deadline for each phase; a deadline that passes after its phase ended does nothing.
  void startTimer(std::chrono::steady_clock::duration after) {
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), phase = phase_](error_code ec) {
      if (!ec && self->phase_ == phase) self->onDeadline();
    });
  }

  void onDeadline() {
    if (phase_ == Phase::kReading) {
      head_time_over_ = true;
      error_code ignored;
      socket_.cancel(ignored);  // the pending read ends and answers
      return;
    }
    finish();
  }

  void readHead() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](error_code ec, size_t bytes) {
                              self->onHeadBytes(ec, bytes);
                            });
  }

  // A client that leaves without a word is not answered; any other is, once its head is whole,
  // cannot be read, grows beyond the limit or has taken too long.
  void onHeadBytes(error_code ec, size_t bytes) {
    received_.append(chunk_.data(), bytes);
    if (ec && !head_time_over_ && received_.empty()) {
      finish();
      return;
    }
    if (!ec && !head_time_over_ && received_.size() < kHeadLimit && !headEnds(received_)) {
      readHead();
      return;
    }
    answer();
  }

  void answer() {
    phase_ = Phase::kWriting;
    reply_ = overflowAnswer(context_, received_, remote_addr_);
    received_.clear();
    startTimer(kWriteTime);
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](error_code ec, size_t) {
                        if (ec) {
                          self->finish();
                          return;
                        }
                        self->drain();
                      });
  }

  // Closing with unread bytes would reset the connection and could destroy the answer before
  // the client reads it: so stop sending, read and drop a little, then close.
  void drain() {
    phase_ = Phase::kDraining;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    startTimer(kDrainTime);
    drainSome();
  }

  void drainSome() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](error_code ec, size_t bytes) {
                              self->drained_ += bytes;
                              if (ec || self->drained_ >= kDrainBytes) {
                                self->finish();
                                return;
                              }
                              self->drainSome();
                            });
  }

  void finish() {
    if (phase_ == Phase::kDone) return;
    phase_ = Phase::kDone;
    timer_.cancel();
    error_code ignored;
    socket_.close(ignored);
    ticket_ = ConnectionLimits::Ticket();  // the place is free as soon as the socket is
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  const ServerContext& context_;
  ConnectionLimits::Ticket ticket_;
  std::string remote_addr_;
  Phase phase_ = Phase::kReading;
  bool head_time_over_ = false;
  std::array<char, kReadChunk> chunk_{};
  std::string received_;
  std::string reply_;
  size_t drained_ = 0;
};

}  // namespace

std::string overflowAnswer(const ServerContext& context, std::string_view received,
                           const std::string& remote_addr) {
  Request request;
  HeadState state = parseHead(received, remote_addr, request);
  if (state == HeadState::kPartial && parseRequestLine(received, remote_addr, request)) {
    state = HeadState::kWhole;
  }
  const bool whole = state == HeadState::kWhole;
  Response res = whole ? busyAnswerFor(context, request) : busyAnswer();
  res.file.reset();  // the answer is sent in one piece
  AnswerContext answer_context;
  answer_context.head = whole && request.method == "HEAD";
  answer_context.version = whole && request.http_version == 10 ? 10 : 11;
  answer_context.keep_alive = false;
  WireAnswer wire = makeWireAnswer(std::move(res), answer_context);
  return wire.head + wire.body;
}

void answerOverflow(tcp::socket socket, const ServerContext& context,
                    ConnectionLimits::Ticket ticket) {
  std::make_shared<OverflowConnection>(std::move(socket), context, std::move(ticket))->start();
}

bool requestLineArrived(tcp::socket& socket) {
  std::array<char, kReadChunk> peeked{};
  const ssize_t n =
      ::recv(socket.native_handle(), peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;  // the client has gone: nothing more will come
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  return std::string_view(peeked.data(), static_cast<size_t>(n)).find('\n') !=
             std::string_view::npos ||
         static_cast<size_t>(n) == peeked.size();
}

void refuseAtOnce(tcp::socket socket, const ServerContext& context) {
  const int fd = socket.native_handle();
  std::string received;
  std::array<char, kReadChunk> chunk{};
  while (received.size() < kHeadLimit) {
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    received.append(chunk.data(), static_cast<size_t>(n));
  }
  const std::string reply = overflowAnswer(context, received, formatPeer(socket));
  ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace nb::http
