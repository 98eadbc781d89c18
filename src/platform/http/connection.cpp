#include "platform/http/connection.h"

#include <strings.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_generator.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <limits>

#include "platform/base/log.h"
#include "platform/http/request_target.h"
#include "platform/http/wire_response.h"

namespace nb::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr size_t kFirstReadSize = 4096;
constexpr size_t kLingerChunk = 64 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);

std::string formatPeer(const asio::ip::tcp::socket& socket) {
  error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) return "";
  auto address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), peer.port());
  return fmt::format("{}:{}", address.to_string(), peer.port());
}

bool expectsContinue(const beast_http::request_parser<RequestBody>::value_type& msg) {
  auto expect = msg[beast_http::field::expect];
  return msg.version() >= 11 && expect.size() == 12 &&
         strncasecmp(expect.data(), "100-continue", 12) == 0;
}

Request buildRequest(beast_http::request<RequestBody>&& msg, std::string remote_addr) {
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.http_version = static_cast<int>(msg.version());
  req.remote_addr = std::move(remote_addr);
  for (const auto& field : msg) {
    req.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  auto& body = msg.body();
  req.body_bytes = body.received;
  req.body = std::move(body.text);
  if (body.multipart) {
    bool complete = body.multipart->finish();
    req.setParsedForm(body.multipart->takeValues(), body.multipart->takeFiles(), !complete);
  }
  return req;
}

// Malformed HTTP, as opposed to the client going away (end of stream, reset, timeout).
bool isParseError(error_code ec) {
  if (ec == beast_http::error::end_of_stream || ec == beast_http::error::partial_message) {
    return false;
  }
  return ec.category() == make_error_code(beast_http::error::bad_target).category();
}

// A timeout of 0 or less would let a silent client hold its connection for ever; such a value
// falls back to the default.
std::chrono::seconds timeout(int configured, int fallback) {
  return std::chrono::seconds(configured > 0 ? configured : fallback);
}

std::chrono::seconds idleTimeout(const ServerOptions& options) {
  return timeout(options.idle_timeout_sec, ServerOptions().idle_timeout_sec);
}

std::chrono::seconds readTimeout(const ServerOptions& options) {
  return timeout(options.read_timeout_sec, ServerOptions().read_timeout_sec);
}

std::chrono::seconds writeTimeout(const ServerOptions& options) {
  return timeout(options.write_timeout_sec, ServerOptions().write_timeout_sec);
}

}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, const ServerContext& context)
    : stream_(std::move(socket)), context_(context) {
  remote_addr_ = formatPeer(stream_.socket());
}

void Connection::start() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->waitForRequest(); });
}

// Between requests the connection costs a pending read and nothing more.
void Connection::waitForRequest() {
  if (buffer_.size() > 0) {  // a pipelined request is already here
    readHeader();
    return;
  }
  stream_.expires_after(idleTimeout(context_.options));
  stream_.async_read_some(
      buffer_.prepare(kFirstReadSize),
      [self = shared_from_this()](error_code ec, size_t bytes) { self->onFirstBytes(ec, bytes); });
}

void Connection::onFirstBytes(error_code ec, size_t bytes) {
  if (ec) {
    close();
    return;
  }
  buffer_.commit(bytes);
  readHeader();
}

void Connection::readHeader() {
  const auto& options = context_.options;
  parser_.emplace();
  parser_->header_limit(static_cast<uint32_t>(
      std::min<size_t>(options.max_header_bytes, std::numeric_limits<uint32_t>::max())));
  parser_->body_limit(options.max_body_bytes);
  stream_.expires_after(readTimeout(options));
  beast_http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](error_code ec, size_t) { self->onHeader(ec); });
}

void Connection::onHeader(error_code ec) {
  if (ec) {
    onReadError(ec);
    return;
  }
  if (parser_->is_done()) {
    dispatch();
    return;
  }
  if (expectsContinue(parser_->get())) {
    sendContinue();
    return;
  }
  readBody();
}

void Connection::sendContinue() {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  stream_.expires_after(writeTimeout(context_.options));
  asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                    [self = shared_from_this()](error_code ec, size_t) {
                      if (ec) {
                        self->close();
                        return;
                      }
                      self->readBody();
                    });
}

// Each read of the body gets the full read timeout, so a large upload that keeps moving is
// never cut off while a stalled one is.
void Connection::readBody() {
  stream_.expires_after(readTimeout(context_.options));
  beast_http::async_read_some(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](error_code ec, size_t) { self->onBodyPart(ec); });
}

void Connection::onBodyPart(error_code ec) {
  if (ec) {
    onReadError(ec);
    return;
  }
  if (parser_->is_done()) {
    dispatch();
    return;
  }
  readBody();
}

void Connection::onReadError(error_code ec) {
  parser_.reset();
  if (ec == beast_http::error::header_limit) {
    answerErrorAndClose(431, "431 request header fields too large");
  } else if (ec == beast_http::error::body_limit) {
    answerErrorAndClose(413, "413 request entity too large");
  } else if (isParseError(ec)) {
    answerErrorAndClose(400, "400 bad request");
  } else {
    close();  // the client went away or stalled: nobody is left to read an answer
  }
}

void Connection::dispatch() {
  auto msg = parser_->release();
  parser_.reset();
  keep_alive_ = msg.keep_alive();
  head_ = msg.method() == beast_http::verb::head;
  version_ = msg.version();
  request_ = buildRequest(std::move(msg), remote_addr_);
  auto target = parseRequestTarget(request_.target);
  if (!target) {
    request_ = Request();
    answerErrorAndClose(400, "400 bad request");
    return;
  }
  request_.raw_path = std::move(target->raw_path);
  request_.path = std::move(target->path);
  request_.raw_query = std::move(target->raw_query);
  stream_.expires_never();
  if (runsInline()) {
    writeAnswer(handle(), keep_alive_);
    return;
  }
  if (!context_.pool->trySubmit([self = shared_from_this()] { self->runHandler(); })) {
    request_ = Request();
    answerErrorAndClose(503, "503 service unavailable");
  }
}

bool Connection::runsInline() const {
  if (!context_.options.answers_inline) return false;
  try {
    return context_.options.answers_inline(request_);
  } catch (...) {
    return false;  // when in doubt, the worker pool
  }
}

// Runs on a worker thread. The connection starts no I/O until the answer is posted back.
void Connection::runHandler() {
  Response res = handle();
  asio::post(stream_.get_executor(), [self = shared_from_this(), res = std::move(res)]() mutable {
    self->writeAnswer(std::move(res), self->keep_alive_);
  });
}

Response Connection::handle() {
  Response res;
  try {
    context_.handler(request_, res);
  } catch (const std::exception& e) {
    nb::logf("http: panic serving {}: {}", remote_addr_, e.what());
    res = plainAnswer(500, "500 internal server error");
  } catch (...) {
    nb::logf("http: panic serving {}: unknown exception", remote_addr_);
    res = plainAnswer(500, "500 internal server error");
  }
  request_ = Request();  // removes spooled upload files now rather than with the next request
  return res;
}

void Connection::writeAnswer(Response res, bool keep_alive) {
  AnswerContext answer{head_, version_, keep_alive};
  auto message = makeWireResponse(std::move(res), answer);
  bool stays_open = message.keep_alive();
  stream_.expires_after(writeTimeout(context_.options));
  beast::async_write(stream_, std::move(message),
                     [self = shared_from_this(), stays_open](error_code ec, size_t) {
                       self->onWritten(ec, stays_open);
                     });
}

void Connection::onWritten(error_code ec, bool keep_alive) {
  if (ec) {
    close();
    return;
  }
  if (!keep_alive) {
    lingerAndClose();
    return;
  }
  waitForRequest();
}

void Connection::answerErrorAndClose(int status, std::string text) {
  head_ = false;
  writeAnswer(plainAnswer(status, std::move(text)), false);
}

// Closing while the client is still sending would reset the connection and could destroy the
// answer before the client reads it; so stop sending, read and drop a little, then close.
void Connection::lingerAndClose() {
  error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  discard_ = std::make_unique<char[]>(kLingerChunk);
  stream_.expires_after(kLingerTime);
  stream_.async_read_some(
      asio::buffer(discard_.get(), kLingerChunk),
      [self = shared_from_this()](error_code ec, size_t) { self->onLingerRead(ec); });
}

void Connection::onLingerRead(error_code ec) {
  if (ec) {
    close();
    return;
  }
  stream_.async_read_some(
      asio::buffer(discard_.get(), kLingerChunk),
      [self = shared_from_this()](error_code ec, size_t) { self->onLingerRead(ec); });
}

void Connection::close() {
  error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.close();
}

}  // namespace nb::http
