#pragma once
// One client connection (included by the server's .cpp files only). The connection reads one
// request at a time on its own I/O thread, hands it to the worker pool, writes the answer and only
// then reads the next one, so pipelined requests are answered in order and a connection that
// waits for its next request holds no worker.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/beast_bodies.h"
#include "platform/http/body_budget.h"
#include "platform/http/connection_limits.h"
#include "platform/http/server.h"
#include "platform/http/wire_response.h"
#include "platform/http/worker_pool.h"

namespace nb::http {

struct ServerContext {
  ServerOptions options;
  Handler handler;
  WorkerPool* pool = nullptr;
  ConnectionLimits* limits = nullptr;
  BodyBudget* spool = nullptr;
  BodyBudget* memory = nullptr;  // bodies kept in memory
  // Set when the server is stopping: answers close their connections, idle ones close.
  std::atomic<bool> draining{false};
};

// "ip:port" of the socket's peer ("[v6]:port" for IPv6), "" when it has gone.
std::string formatPeer(const boost::asio::ip::tcp::socket& socket);

// What a request's head tells: method, target, version, peer and header fields. Its path and
// query come from takeTarget.
Request requestOfHeader(const boost::beast::http::request_header<>& head, std::string remote_addr);
// Fills the path and query from the request's target; false when the target is not one.
bool takeTarget(Request& req);

// The options' busy answer for `req`, or the plain 503 when there is none or it fails.
Response busyAnswerFor(const ServerContext& context, const Request& req);

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, const ServerContext& context,
             ConnectionLimits::Ticket ticket);
  ~Connection();
  void start();

 private:
  using Parser = beast_http::request_parser<RequestBody>;

  void waitForRequest();
  enum class Wait { kNone, kIdle, kHead, kAnswer, kBody, kClosing };
  void waitFor(Wait wait);
  bool holdFilePlace();
  void releaseFilePlace();
  bool holdSpoolPlace(const BodyPolicy& policy);
  void releaseSpoolPlace();
  void closeToMakeRoom();
  bool requestWaiting();
  void noteForwardedClient();
  void countAgainst(std::string network);
  void onFirstBytes(error_code ec, size_t bytes);
  void readHeader();
  void parseHeader();
  void onHeaderBytes(error_code ec, size_t bytes);
  void onHeader();
  bool refusedMissingHost();
  bool refusedFraming();
  void decideBodyPolicy();
  RequestHead head() const;
  Request requestOfHead() const;
  void startBody(const BodyPolicy& policy);
  bool refusedBodyLength(uint64_t limit);
  void countBody(const BodyPolicy& policy);
  std::string clientAddress();
  std::string bodyNetwork();
  bool bodyWithinBudget();
  void releaseBody();
  void sendContinue();
  void limitBodyFraming();
  void readBody();
  std::chrono::steady_clock::time_point bodyDeadline();
  void noteBodyArrival();
  void watchBodyDeadline();
  void stopWatchingBody();
  void onBodyDeadline(error_code ec);
  void onBodyPart(error_code ec);
  void answerTimeoutAndClose();
  void onReadError(error_code ec);
  void dispatch();
  bool runsInline() const;
  void runHandler(std::chrono::steady_clock::time_point queued_at);
  bool clientHasGone();
  Response handle();
  void writeAnswer(Response res, bool keep_alive);
  void sendAnswer();
  std::array<boost::asio::const_buffer, 2> unsentBytes() const;
  bool readNextFileChunk();
  void waitUntilWritable();
  void onWritten(error_code ec, bool keep_alive);
  void answerErrorAndClose(int status, std::string text);
  void answerBusyAndClose();
  void answerHeadAndClose(Response res);
  Response tooLargeAnswerFor(const Request& req) const;
  Response timeoutAnswerFor(const Request& req) const;
  Response badBodyAnswerFor(const Request& req) const;
  void lingerAndClose();
  void onLingerRead(error_code ec);
  void close();

  ConnectionLimits::Ticket ticket_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  const ServerContext& context_;
  std::string remote_addr_;
  std::optional<Parser> parser_;
  std::optional<BodyBudget::Reservation> body_reservation_;
  uint64_t body_cap_ = 0;  // the most the body may hold: its declared length, else its limit
  std::chrono::steady_clock::time_point request_started_;
  // While a body is read: when its head was done, when its last bytes came and how many had
  // come by when (the recent arrivals, oldest first). The timer cancels the read once the body
  // has stopped coming or comes too slowly.
  std::chrono::steady_clock::time_point body_started_;
  std::chrono::steady_clock::time_point body_moved_;
  struct Arrival {
    std::chrono::steady_clock::time_point at;
    uint64_t received = 0;
  };
  std::deque<Arrival> body_arrivals_;
  boost::asio::steady_timer body_timer_;
  bool body_watched_ = false;
  bool body_timed_out_ = false;
  Request request_;
  bool keep_alive_ = true;
  bool head_ = false;
  unsigned version_ = 11;
  WireAnswer answer_;   // the answer being written
  size_t answer_sent_ = 0;  // bytes of its head and body already written
  uint64_t file_sent_ = 0;  // bytes of its file range already read into the body
  bool write_deadline_set_ = false;
  std::unique_ptr<char[]> discard_;  // lingering close only
  ConnectionLimits::Slot slot_;
  // What the table knows the connection waits for: its next request (idle), the rest of a
  // head, a body, its client to read more of the answer, or nothing.
  Wait waiting_for_ = Wait::kNone;
  bool owes_token_ = false;  // its place was made by closing another: given back once served
  bool served_ = false;      // a request of its own has come whole
  bool file_place_ = false;   // the answer's file holds a place of its own
  bool spool_place_ = false;  // so does the file the body may be spooled to
  // A proxy's connection (a client the per-client cap does not apply to) is counted against
  // the client it forwards, learnt from each head's fields as they come.
  bool forwards_ = false;
  std::string network_;  // the client network it is counted against
  bool evicting_ = false;  // the wait was cancelled to close the connection
  bool picked_ = false;    // closed to make room: its next answer is its last
  bool serving_ = false;  // a request is in hand, from its dispatch until its answer begins
};

}  // namespace nb::http
