#include "platform/http/connection.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <cerrno>
#include <chrono>
#include <limits>
#include <vector>
#include <utility>

#include "platform/base/log.h"
#include "platform/http/compression.h"
#include "platform/http/request_target.h"
#include "platform/http/wire_response.h"

namespace nb::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr size_t kFirstReadSize = 4096;
constexpr size_t kHeaderReadSize = 4096;
// The most one read of a body asks for.
constexpr size_t kBodyReadSize = 64 * 1024;
constexpr size_t kFileChunkSize = 64 * 1024;
constexpr size_t kLingerChunk = 64 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
// A connection closed to make room holds its places beyond the table's size while it lingers:
// long enough for its last answer to reach a client nearby, no longer.
constexpr auto kPickedLingerTime = std::chrono::milliseconds(500);
// A body takes its budget this much at a time as its bytes arrive (never beyond its length).
constexpr uint64_t kBodyGrowthStep = 16 * 1024;
// Arrivals this close together are noted as one, at the first one's time, which keeps a body's
// record short; a body gains at most this much time by it.
constexpr auto kArrivalGrain = std::chrono::milliseconds(100);

// Bodies of POST, PUT and PATCH that are multipart/form-data are parsed while they arrive.
bool hasMultipartBody(const beast_http::request_parser<RequestBody>::value_type& msg) {
  return takesMultipartBody(msg.method(), msg[beast_http::field::content_type]);
}

enum class Framing { kFine, kBad, kUnsupported };

// Only "chunked" alone frames a request body here. Any other coding, or "chunked" that is not
// the last, leaves the body's end unknown: reading on would take part of it as the next request.
Framing transferCodings(const beast_http::request_parser<RequestBody>::value_type& msg) {
  auto [first, last] = msg.equal_range(beast_http::field::transfer_encoding);
  if (first == last) return Framing::kFine;
  if (msg.version() < 11 || std::next(first) != last) return Framing::kBad;
  std::vector<std::string_view> codings;
  for (auto coding : beast_http::token_list(first->value())) codings.push_back(coding);
  if (codings.empty() || !beast::iequals(codings.back(), "chunked")) return Framing::kBad;
  for (size_t i = 0; i + 1 < codings.size(); ++i) {
    if (beast::iequals(codings[i], "chunked")) return Framing::kBad;
  }
  return codings.size() == 1 ? Framing::kFine : Framing::kUnsupported;
}

bool expectsContinue(const beast_http::request_parser<RequestBody>::value_type& msg) {
  auto expect = msg[beast_http::field::expect];
  return msg.version() >= 11 && expect.size() == 12 &&
         strncasecmp(expect.data(), "100-continue", 12) == 0;
}

Request buildRequest(beast_http::request<RequestBody>&& msg, std::string remote_addr) {
  Request req = requestOfHeader(msg, std::move(remote_addr));
  auto& body = msg.body();
  req.body_bytes = body.received;
  req.body = std::move(body.text);
  if (body.multipart) {
    req.spool_error = body.multipart->spoolError();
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

// The address of "ip:port" ("[v6]:port" for IPv6).
std::string addressOf(const std::string& remote_addr) {
  std::string address = remote_addr.substr(0, remote_addr.rfind(':'));
  if (address.size() > 1 && address.front() == '[') address = address.substr(1, address.size() - 2);
  return address;
}

// The client network of an address (an IPv6 one by its /64); anything else as it stands.
std::string networkOf(const std::string& address) {
  error_code ec;
  auto parsed = asio::ip::make_address(address, ec);
  return ec ? address : clientNetwork(plainAddress(parsed));
}

// The network the table weighs an address by (an IPv6 one by its /48).
std::string placeNetworkOf(const std::string& address) {
  error_code ec;
  auto parsed = asio::ip::make_address(address, ec);
  return ec ? address : placeNetwork(plainAddress(parsed));
}

// The options' answer to a request refused from its head, or the plain one when there is
// none or it fails.
Response refusalFor(const std::function<Response(const Request&)>& answer, const Request& req,
                    int status, std::string text) {
  if (answer) {
    try {
      return answer(req);
    } catch (...) {
    }
  }
  return plainAnswer(status, std::move(text));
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

std::chrono::seconds headStall(const ServerOptions& options) {
  return timeout(options.head_stall_sec, ServerOptions().head_stall_sec);
}

std::chrono::seconds bodyWindow(const ServerOptions& options) {
  return timeout(options.body_window_sec, ServerOptions().body_window_sec);
}

// What a body must bring in every window: the rate floor over the window's length.
uint64_t bodyFloor(const ServerOptions& options) {
  const uint64_t rate = std::max<uint64_t>(options.min_body_bytes_per_sec, 1);
  return rate * static_cast<uint64_t>(bodyWindow(options).count());
}

std::chrono::seconds maxBodyTime(const ServerOptions& options) {
  return timeout(options.max_body_sec, ServerOptions().max_body_sec);
}

std::chrono::seconds writeTimeout(const ServerOptions& options) {
  return timeout(options.write_timeout_sec, ServerOptions().write_timeout_sec);
}

// Nothing when the hook needs to block and may not; a hook that cannot decide admits no body.
std::optional<BodyPolicy> bodyPolicyOf(const ServerOptions& options, const RequestHead& head,
                                       bool may_block) {
  if (!options.body_policy) return BodyPolicy{options.max_body_bytes, true, {}};
  std::optional<BodyPolicy> policy;
  try {
    policy = options.body_policy(head, may_block);
  } catch (...) {
    return BodyPolicy{};
  }
  if (!policy) return may_block ? std::optional<BodyPolicy>(BodyPolicy{}) : std::nullopt;
  policy->limit = std::min<uint64_t>(policy->limit, options.max_body_bytes);
  return policy;
}

}  // namespace

std::string formatPeer(const asio::ip::tcp::socket& socket) {
  error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) return "";
  auto address = plainAddress(peer.address());
  if (address.is_v6()) return fmt::format("[{}]:{}", address.to_string(), peer.port());
  return fmt::format("{}:{}", address.to_string(), peer.port());
}

Request requestOfHeader(const beast_http::request_header<>& head, std::string remote_addr) {
  Request req;
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  req.http_version = static_cast<int>(head.version());
  req.remote_addr = std::move(remote_addr);
  for (const auto& field : head) {
    req.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  return req;
}

bool takeTarget(Request& req) {
  auto target = parseRequestTarget(req.target);
  if (!target) return false;
  req.raw_path = std::move(target->raw_path);
  req.path = std::move(target->path);
  req.raw_query = std::move(target->raw_query);
  return true;
}

Response busyAnswerFor(const ServerContext& context, const Request& req) {
  if (context.options.busy_answer) {
    try {
      return context.options.busy_answer(req);
    } catch (...) {
    }
  }
  return busyAnswer();
}

Connection::Connection(asio::ip::tcp::socket socket, const ServerContext& context,
                       ConnectionLimits::Ticket ticket)
    : ticket_(std::move(ticket)),
      stream_(std::move(socket)),
      context_(context),
      body_timer_(stream_.get_executor()) {
  remote_addr_ = formatPeer(stream_.socket());
  // Answers are written at once where the socket takes them; only a full socket is waited for.
  error_code ignored;
  stream_.socket().non_blocking(true, ignored);
}

Connection::~Connection() {
  if (context_.limits != nullptr) context_.limits->delist(slot_);
}

// Tells the table what the connection waits for from now on. A head or an idle wait keeps the
// time it began; an answer's wait begins again after each piece the client takes.
void Connection::waitFor(Wait wait) {
  if (context_.limits == nullptr || (wait == waiting_for_ && wait != Wait::kAnswer)) return;
  waiting_for_ = wait;
  auto& limits = *context_.limits;
  switch (wait) {
    case Wait::kNone:
      limits.markBusy(slot_);
      break;
    case Wait::kIdle:
      limits.markIdle(slot_);
      break;
    case Wait::kHead:
      limits.markHeadWaiting(slot_);
      break;
    case Wait::kBody:
      limits.markBodyWaiting(slot_);
      break;
    case Wait::kAnswer:
      limits.markAnswerWaiting(slot_);
      break;
    case Wait::kClosing:
      limits.markClosing(slot_);
      break;
  }
}

// An answer streamed from a file holds the file open for as long as its client takes to read
// it: the descriptor takes a place in the table of its own. Also runs on a worker (the
// connection does no I/O meanwhile).
bool Connection::holdFilePlace() {
  if (context_.limits == nullptr || file_place_) return true;
  file_place_ = context_.limits->holdExtraPlace(slot_);
  return file_place_;
}

void Connection::releaseFilePlace() {
  if (std::exchange(file_place_, false)) context_.limits->dropExtraPlace(slot_);
}

// A body that may be spooled to a file takes a place for that file before it is read.
bool Connection::holdSpoolPlace(const BodyPolicy& policy) {
  if (context_.limits == nullptr || spool_place_) return true;
  if (!policy.spool || !hasMultipartBody(parser_->get())) return true;
  spool_place_ = context_.limits->holdExtraPlace(slot_);
  return spool_place_;
}

void Connection::releaseSpoolPlace() {
  if (std::exchange(spool_place_, false)) context_.limits->dropExtraPlace(slot_);
}

void Connection::start() {
  const auto& options = context_.options;
  if (options.unlimited_client && options.body_client) {
    try {
      forwards_ = options.unlimited_client(addressOf(remote_addr_));
    } catch (...) {
    }
  }
  if (context_.limits != nullptr) {
    std::weak_ptr<Connection> weak = weak_from_this();
    auto executor = stream_.get_executor();
    network_ = placeNetworkOf(addressOf(remote_addr_));
    context_.limits->enlist(slot_, network_, [weak, executor] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->closeToMakeRoom();
      });
    }, stream_.socket().native_handle(), &ticket_);
    owes_token_ = ticket_.owesToken();
  }
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->waitForRequest(); });
}

// Between requests the connection costs a pending read and nothing more.
void Connection::waitForRequest() {
  if (context_.draining.load(std::memory_order_relaxed)) {
    close();
    return;
  }
  if (buffer_.size() > 0) {  // a pipelined request is already here
    readHeader();
    return;
  }
  stream_.expires_after(idleTimeout(context_.options));
  waitFor(Wait::kIdle);
  stream_.async_read_some(
      buffer_.prepare(kFirstReadSize),
      [self = shared_from_this()](error_code ec, size_t bytes) { self->onFirstBytes(ec, bytes); });
}

// Runs on the connection's own thread, once the table picked it: the pick holds, so the
// connection ends, its last answer (if any) closing it. A request being served, or one its
// client began to send after it was picked as a keep-alive, is answered first. A keep-alive's
// wait for its next request is cancelled rather than the socket closed, so that bytes the wait
// has already taken are not lost: onFirstBytes decides. Anything else closes at once.
void Connection::closeToMakeRoom() {
  picked_ = true;
  if (serving_) return;
  if (waiting_for_ == Wait::kIdle && served_) {
    evicting_ = true;
    error_code ignored;
    stream_.socket().cancel(ignored);
    return;
  }
  if (!context_.limits->closesAtOnce(slot_)) return;
  close();
}

// Some of a request has arrived and waits in the socket.
bool Connection::requestWaiting() {
  char byte;
  return ::recv(stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// A proxy's connection is counted against the client its head forwards (the proxy when it
// names none), from the fields parsed so far while the head arrives, until its next request's
// head tells otherwise.
void Connection::noteForwardedClient() {
  if (!forwards_ || context_.limits == nullptr) return;
  countAgainst(placeNetworkOf(clientAddress()));
}

void Connection::countAgainst(std::string network) {
  if (network == network_) return;
  network_ = std::move(network);
  context_.limits->moveTo(slot_, network_);
}

// The table still takes the connection as idle until it knows what comes: a head to wait for,
// or a request to serve.
void Connection::onFirstBytes(error_code ec, size_t bytes) {
  if (std::exchange(evicting_, false)) {
    if (bytes == 0 && !requestWaiting()) {
      close();
      return;
    }
    waitFor(Wait::kNone);  // a request has come: it is answered, then the connection closes
    ec = {};
  }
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
  buffer_.max_size(std::numeric_limits<size_t>::max());  // the parser bounds a head itself
  parser_->header_limit(static_cast<uint32_t>(
      std::min<size_t>(options.max_header_bytes, std::numeric_limits<uint32_t>::max())));
  parser_->body_limit(options.max_body_bytes);  // lowered for this request once its head is read
  request_started_ = std::chrono::steady_clock::now();
  parseHeader();
}

// A head that has arrived whole is parsed at once, without a round through the event loop;
// only a head still on its way is waited for: the whole of it within the read timeout, and
// each of its bytes within the head stall time of the one before, so a head that stops
// coming gives its place back long before the read timeout.
void Connection::parseHeader() {
  bool parsed_some = false;  // the request line or fields
  while (buffer_.size() > 0 && !parser_->is_header_done()) {
    error_code ec;
    size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    parsed_some = parsed_some || used > 0;
    if (ec == beast_http::error::need_more) break;
    if (ec) {
      onReadError(ec);
      return;
    }
  }
  if (parser_->is_header_done()) {
    onHeader();
    return;
  }
  if (parsed_some) noteForwardedClient();
  waitFor(Wait::kHead);
  const auto& options = context_.options;
  stream_.expires_at(std::min(request_started_ + readTimeout(options),
                              std::chrono::steady_clock::now() + headStall(options)));
  stream_.async_read_some(
      buffer_.prepare(kHeaderReadSize),
      [self = shared_from_this()](error_code ec, size_t bytes) { self->onHeaderBytes(ec, bytes); });
}

void Connection::onHeaderBytes(error_code ec, size_t bytes) {
  if (ec == asio::error::eof) {
    ec = parser_->got_some() ? beast_http::error::partial_message
                             : beast_http::error::end_of_stream;
  }
  if (ec) {
    onReadError(ec);
    return;
  }
  buffer_.commit(bytes);
  parseHeader();
}

void Connection::onHeader() {
  waitFor(Wait::kNone);
  noteForwardedClient();
  if (refusedMissingHost() || refusedFraming()) return;
  if (parser_->is_done()) {
    dispatch();
    return;
  }
  decideBodyPolicy();
}

// The body's policy comes from the head alone, on this thread when the hook can decide without
// waiting, otherwise on a worker. Either way no byte of the body is read before it is known.
void Connection::decideBodyPolicy() {
  if (auto policy = bodyPolicyOf(context_.options, head(), false)) {
    startBody(*policy);
    return;
  }
  // The connection starts no I/O until the decision is posted back, so the worker may read
  // the parsed head.
  const bool submitted = context_.pool->trySubmit([self = shared_from_this()] {
    BodyPolicy policy = *bodyPolicyOf(self->context_.options, self->head(), true);
    asio::post(self->stream_.get_executor(), [self, policy] { self->startBody(policy); });
  });
  if (!submitted) answerHeadAndClose(busyAnswerFor(context_, requestOfHead()));
}

RequestHead Connection::head() const {
  const auto& msg = parser_->get();
  return RequestHead{msg.method_string(), msg.target(), hasMultipartBody(msg), remote_addr_,
                     [&msg](std::string_view name) -> std::string_view {
                       auto found = msg.find(name);
                       if (found == msg.end()) return {};
                       return {found->value().data(), found->value().size()};
                     }};
}

// What the head tells of the request, for an answer given before its body is read.
Request Connection::requestOfHead() const {
  Request req = requestOfHeader(parser_->get(), remote_addr_);
  takeTarget(req);
  return req;
}

void Connection::startBody(const BodyPolicy& policy) {
  if (refusedBodyLength(policy.limit)) return;
  if (!holdSpoolPlace(policy)) {
    answerHeadAndClose(busyAnswerFor(context_, requestOfHead()));
    return;
  }
  countBody(policy);
  parser_->body_limit(policy.limit);
  parser_->get().body().may_spool = policy.spool;
  stream_.expires_never();  // the body's own deadline watches it from here
  body_started_ = std::chrono::steady_clock::now();
  body_moved_ = body_started_;
  body_arrivals_.assign(1, {body_started_, 0});
  waitFor(Wait::kBody);
  limitBodyFraming();
  watchBodyDeadline();
  if (expectsContinue(parser_->get())) {
    sendContinue();
    return;
  }
  readBody();
}

// HTTP/1.1 requires exactly one Host field (RFC 9112, section 3.2).
bool Connection::refusedMissingHost() {
  const auto& msg = parser_->get();
  if (msg.version() < 11 || msg.count(beast_http::field::host) == 1) return false;
  parser_.reset();
  answerErrorAndClose(400, "400 bad request");
  return true;
}

bool Connection::refusedFraming() {
  switch (transferCodings(parser_->get())) {
    case Framing::kFine:
      return false;
    case Framing::kBad:
      parser_.reset();
      answerErrorAndClose(400, "400 bad request");
      return true;
    case Framing::kUnsupported:
      parser_.reset();
      answerErrorAndClose(501, "501 not implemented");
      return true;
  }
  return false;
}

// A declared length beyond the limit is refused before any body byte is read; a chunked body
// is cut off as soon as it goes beyond.
bool Connection::refusedBodyLength(uint64_t limit) {
  auto declared = parser_->content_length();
  if (!declared || *declared <= limit) return false;
  onReadError(beast_http::error::body_limit);
  return true;
}

// A body is counted as its bytes arrive: a multipart body that may spool in the spool budget,
// against its client's network and its holder; any other body, which stays in memory, in the
// budget of bodies in memory, against its client's network. So neither one client nor all of
// them together can fill the disk or the memory with bodies in flight, and a head that
// declares a large body but sends little holds little.
void Connection::countBody(const BodyPolicy& policy) {
  const bool spools = policy.spool && hasMultipartBody(parser_->get());
  BodyBudget* budget = spools ? context_.spool : context_.memory;
  body_cap_ = parser_->content_length().value_or(policy.limit);
  if (budget == nullptr) return;
  const auto& options = context_.options;
  std::vector<BodyBudget::Share> shares;
  if (spools) {
    shares.push_back({"client " + bodyNetwork(), options.max_spooled_bytes_per_client});
    if (!policy.holder.empty()) {
      const uint64_t holder_cap =
          std::max<uint64_t>(options.spooled_bodies_per_holder, 1) * policy.limit;
      shares.push_back({"holder " + policy.holder, holder_cap});
    }
  } else {
    shares.push_back({"client " + bodyNetwork(), options.max_buffered_bytes_per_client});
  }
  body_reservation_ = budget->open(std::move(shares));
}

// The client the body is counted against: the hook's client, else the peer.
std::string Connection::clientAddress() {
  std::string client;
  if (context_.options.body_client) {
    try {
      client = context_.options.body_client(head());
    } catch (...) {
      client.clear();
    }
  }
  return client.empty() ? addressOf(remote_addr_) : client;
}

std::string Connection::bodyNetwork() { return networkOf(clientAddress()); }

// A body holds at least as much of its budget as it has sent, taken a step at a time.
bool Connection::bodyWithinBudget() {
  if (!body_reservation_) return true;
  const uint64_t received = parser_->get().body().received;
  const uint64_t held = body_reservation_->bytes();
  if (received <= held) return true;
  const uint64_t steps = (received + kBodyGrowthStep - 1) / kBodyGrowthStep;
  const uint64_t wanted = std::max(std::min(steps * kBodyGrowthStep, body_cap_), received);
  return body_reservation_->grow(wanted - held);
}

// Also runs on a worker (after the handler), where the body's timer is long stopped and is
// not touched.
void Connection::releaseBody() {
  releaseSpoolPlace();
  body_reservation_.reset();
  body_cap_ = 0;
  body_timed_out_ = false;
  stopWatchingBody();
}

void Connection::stopWatchingBody() {
  if (!std::exchange(body_watched_, false)) return;
  body_timer_.cancel();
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
                      self->stream_.expires_never();
                      self->readBody();
                    });
}

// A body must bring the floor, or the rest of it, in every window: the deadline is one window
// after the arrival of the earliest byte still needed for the floor, counted back from what has
// arrived. Before the floor has arrived that is one window after the head. So what came early
// buys no silence later, and a remainder smaller than the floor still has to come within a
// window. A body that stalls for the read timeout ends even with time left, and every body ends
// within the whole-request bound.
std::chrono::steady_clock::time_point Connection::bodyDeadline() {
  const auto& options = context_.options;
  const uint64_t received = parser_ ? parser_->get().body().received : 0;
  const uint64_t floor = bodyFloor(options);
  while (body_arrivals_.size() > 1 && body_arrivals_.front().received + floor <= received) {
    body_arrivals_.pop_front();
  }
  const auto oldest_needed = body_arrivals_.empty() ? body_started_ : body_arrivals_.front().at;
  const auto moving = oldest_needed + bodyWindow(options);
  const auto stalled = body_moved_ + readTimeout(options);
  return std::min({moving, stalled, request_started_ + maxBodyTime(options)});
}

// Keeps when the body's bytes came, as far back as its deadline needs.
void Connection::noteBodyArrival() {
  const uint64_t received = parser_->get().body().received;
  ConnectionLimits::noteBodyBytes(slot_, received);
  if (body_arrivals_.empty()) body_arrivals_.push_back({body_started_, 0});
  if (received == body_arrivals_.back().received) return;
  if (body_moved_ - body_arrivals_.back().at < kArrivalGrain && body_arrivals_.size() > 1) {
    body_arrivals_.back().received = received;
    return;
  }
  body_arrivals_.push_back({body_moved_, received});
}

// One wait for the earliest deadline; when it ends the deadline is worked out again from what
// has arrived meanwhile, so the reads themselves never touch the timer.
void Connection::watchBodyDeadline() {
  body_watched_ = true;
  body_timer_.expires_at(bodyDeadline());
  body_timer_.async_wait([weak = weak_from_this()](error_code ec) {
    if (auto self = weak.lock()) self->onBodyDeadline(ec);
  });
}

void Connection::onBodyDeadline(error_code ec) {
  if (ec || !body_watched_ || !parser_) return;
  if (std::chrono::steady_clock::now() < bodyDeadline()) {
    watchBodyDeadline();
    return;
  }
  // The read in flight ends with operation_aborted; onBodyPart answers.
  body_timed_out_ = true;
  error_code ignored;
  stream_.socket().cancel(ignored);
}

// Body bytes are taken as they are parsed, so what waits in the buffer during a body is the
// framing of a chunked one: a chunk's size line with its extensions, or the trailer fields. They
// bring no body bytes, so no window bounds them; the buffer holds at most a head's worth of them
// besides one read, and a longer line is answered 400.
void Connection::limitBodyFraming() {
  buffer_.max_size(std::max(buffer_.size(), context_.options.max_header_bytes) + kBodyReadSize);
}

void Connection::readBody() {
  beast_http::async_read_some(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](error_code ec, size_t) { self->onBodyPart(ec); });
}

void Connection::onBodyPart(error_code ec) {
  const bool done = !ec && parser_->is_done();
  if (body_timed_out_ && !done) {
    waitFor(Wait::kNone);
    answerTimeoutAndClose();
    return;
  }
  if (ec) {
    onReadError(ec);
    return;
  }
  body_moved_ = std::chrono::steady_clock::now();
  noteBodyArrival();
  if (!bodyWithinBudget()) {
    waitFor(Wait::kNone);
    answerHeadAndClose(busyAnswerFor(context_, requestOfHead()));
    return;
  }
  if (done) {
    waitFor(Wait::kNone);
    stopWatchingBody();
    dispatch();
    return;
  }
  readBody();
}

// The 408 goes out at once and the budget the body held comes back with it; the client that
// stopped sending may still read the answer.
void Connection::answerTimeoutAndClose() {
  answerHeadAndClose(timeoutAnswerFor(requestOfHead()));
}

void Connection::onReadError(error_code ec) {
  waitFor(Wait::kNone);
  if (ec == beast_http::error::body_limit && parser_) {
    answerHeadAndClose(tooLargeAnswerFor(requestOfHead()));
    return;
  }
  // A body whose framing cannot be read is answered in the form its request asks for.
  std::optional<Request> body_head;
  if (parser_ && parser_->is_header_done() && isParseError(ec)) body_head = requestOfHead();
  parser_.reset();
  releaseBody();
  if (ec == beast_http::error::header_limit) {
    answerErrorAndClose(431, "431 request header fields too large");
  } else if (ec == beast_http::error::body_limit) {
    answerErrorAndClose(413, "413 request entity too large");
  } else if (isParseError(ec) && body_head) {
    answerHeadAndClose(badBodyAnswerFor(*body_head));
  } else if (isParseError(ec)) {
    answerErrorAndClose(400, "400 bad request");
  } else {
    close();  // the client went away or stalled: nobody is left to read an answer
  }
}

void Connection::dispatch() {
  served_ = true;
  serving_ = true;
  if (std::exchange(owes_token_, false) && context_.limits != nullptr) {
    context_.limits->markServed(slot_);
  }
  auto msg = parser_->release();
  parser_.reset();
  keep_alive_ = msg.keep_alive();
  head_ = msg.method() == beast_http::verb::head;
  version_ = msg.version();
  request_ = buildRequest(std::move(msg), remote_addr_);
  if (!takeTarget(request_)) {
    request_ = Request();
    releaseBody();
    answerErrorAndClose(400, "400 bad request");
    return;
  }
  stream_.expires_never();
  if (runsInline()) {
    writeAnswer(handle(), keep_alive_);
    return;
  }
  auto queued_at = std::chrono::steady_clock::now();
  if (!context_.pool->trySubmit(
          [self = shared_from_this(), queued_at] { self->runHandler(queued_at); })) {
    answerBusyAndClose();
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
// Work nobody waits for any more is skipped: the client has gone, or the request has waited
// so long that its client has most likely given up (it is told to come back later).
void Connection::runHandler(std::chrono::steady_clock::time_point queued_at) {
  if (clientHasGone()) {
    request_ = Request();
    releaseBody();
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
    return;
  }
  auto waited = std::chrono::steady_clock::now() - queued_at;
  if (waited > std::chrono::milliseconds(std::max(context_.options.max_queue_wait_ms, 1))) {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->answerBusyAndClose(); });
    return;
  }
  Response res = handle();
  asio::post(stream_.get_executor(), [self = shared_from_this(), res = std::move(res)]() mutable {
    self->writeAnswer(std::move(res), self->keep_alive_);
  });
}

// The connection does no I/O while its request waits for a worker, so peeking at the socket
// from the worker is safe: an orderly close or a reset means nobody will read the answer.
bool Connection::clientHasGone() {
  char byte;
  ssize_t n = ::recv(stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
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
  // A HEAD answer sends none of the file: it needs no place for it.
  if (res.file && !head_ && !holdFilePlace()) res = busyAnswerFor(context_, request_);
  compressAnswer(request_, res);
  request_ = Request();  // removes spooled upload files now rather than with the next request
  releaseBody();
  return res;
}

void Connection::writeAnswer(Response res, bool keep_alive) {
  serving_ = false;
  keep_alive = keep_alive && !picked_ && !context_.draining.load(std::memory_order_relaxed);
  answer_ = makeWireAnswer(std::move(res), AnswerContext{head_, version_, keep_alive});
  answer_sent_ = 0;
  file_sent_ = 0;
  write_deadline_set_ = false;
  if (!answer_.file) releaseFilePlace();  // a HEAD, or the file is gone
  if (answer_.file && !readNextFileChunk()) {
    close();
    return;
  }
  sendAnswer();
}

// Writes as much as the socket takes now, head and body in one system call, and waits for the
// socket only when it is full. A file answer goes out a chunk at a time.
void Connection::sendAnswer() {
  while (true) {
    auto unsent = unsentBytes();
    if (asio::buffer_size(unsent) == 0) {
      if (!answer_.file || file_sent_ == answer_.file->length) break;
      if (!readNextFileChunk()) {
        close();
        return;
      }
      continue;
    }
    error_code ec;
    size_t written = stream_.socket().write_some(unsent, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      waitUntilWritable();
      return;
    }
    if (ec == asio::error::interrupted) continue;
    if (ec) {
      close();
      return;
    }
    answer_sent_ += written;
  }
  bool keep_alive = answer_.keep_alive;
  answer_ = WireAnswer();
  releaseFilePlace();
  onWritten({}, keep_alive);
}

std::array<asio::const_buffer, 2> Connection::unsentBytes() const {
  asio::const_buffer head = asio::buffer(answer_.head);
  asio::const_buffer body = asio::buffer(answer_.body);
  const size_t head_sent = std::min(answer_sent_, head.size());
  return {head + head_sent, body + (answer_sent_ - head_sent)};
}

// Replaces the body with the next piece of the file range; the head, if still unsent, goes
// out together with the first piece. False when the file shrank or could not be read: the
// promised length can no longer be kept.
bool Connection::readNextFileChunk() {
  const FileRange& file = *answer_.file;
  const size_t head_left = answer_.head.size() - std::min(answer_sent_, answer_.head.size());
  answer_.head.erase(0, answer_.head.size() - head_left);
  answer_sent_ = 0;
  const size_t want = static_cast<size_t>(std::min<uint64_t>(file.length - file_sent_,
                                                             kFileChunkSize));
  answer_.body.resize(want);
  ssize_t n;
  do {
    n = ::pread(*file.fd, answer_.body.data(), want, static_cast<off_t>(file.offset + file_sent_));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  answer_.body.resize(static_cast<size_t>(n));
  file_sent_ += static_cast<uint64_t>(n);
  return true;
}

// The write timeout covers the whole answer, however many waits it takes; an answer the
// socket takes at once never sets it.
void Connection::waitUntilWritable() {
  if (!write_deadline_set_) {
    stream_.expires_after(writeTimeout(context_.options));
    write_deadline_set_ = true;
  }
  waitFor(Wait::kAnswer);
  stream_.async_write_some(unsentBytes(), [self = shared_from_this()](error_code ec, size_t n) {
    if (ec) {
      self->close();
      return;
    }
    self->answer_sent_ += n;
    self->sendAnswer();
  });
}

void Connection::onWritten(error_code ec, bool keep_alive) {
  if (ec) {
    close();
    return;
  }
  if (!keep_alive || picked_) {
    lingerAndClose();
    return;
  }
  waitForRequest();
}

void Connection::answerErrorAndClose(int status, std::string text) {
  head_ = false;
  writeAnswer(plainAnswer(status, std::move(text)), false);
}

// Uses the request (its path, its language) and then lets it go, spooled files with it.
void Connection::answerBusyAndClose() {
  Response res = busyAnswerFor(context_, request_);
  request_ = Request();
  releaseBody();
  head_ = false;
  writeAnswer(std::move(res), false);
}

// An answer decided from the head alone; the body, read or not, is dropped with the parser.
void Connection::answerHeadAndClose(Response res) {
  parser_.reset();
  releaseBody();
  head_ = false;
  writeAnswer(std::move(res), false);
}

Response Connection::timeoutAnswerFor(const Request& req) const {
  return refusalFor(context_.options.timeout_answer, req, 408, "408 request timeout");
}

Response Connection::badBodyAnswerFor(const Request& req) const {
  return refusalFor(context_.options.bad_body_answer, req, 400, "400 bad request");
}

Response Connection::tooLargeAnswerFor(const Request& req) const {
  return refusalFor(context_.options.too_large_answer, req, 413, "413 request entity too large");
}

// Closing while the client is still sending would reset the connection and could destroy the
// answer before the client reads it; so stop sending, read and drop a little, then close.
// It does no more work meanwhile: at a full table it is closed at once to make room.
void Connection::lingerAndClose() {
  waitFor(Wait::kClosing);
  error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  discard_ = std::make_unique<char[]>(kLingerChunk);
  stream_.expires_after(picked_ ? kPickedLingerTime : kLingerTime);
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
  stopWatchingBody();
  answer_.file.reset();  // the file's descriptor goes now (a write in flight uses only memory)
  releaseFilePlace();
  error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.close();
  // Its descriptor is gone: its place is free now rather than once the handlers still queued
  // for it have run, which a flood's churn can delay long enough to keep newcomers out.
  if (context_.limits != nullptr) context_.limits->delist(slot_);
  ticket_ = {};
}

}  // namespace nb::http
