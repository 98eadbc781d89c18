#pragma once
// The HTTP/1.1 server: asynchronous I/O threads plus a bounded pool of worker threads that run
// handlers (which may block on the database). Idle keep-alive connections never hold a worker.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::http {

using Handler = std::function<void(Request&, Response&)>;
// Picks the requests whose handling never waits (static files, fixed answers): those run on the
// I/O thread that read them, saving the hand-off to a worker and back.
using InlinePredicate = std::function<bool(const Request&)>;

// What is known of a request once its head has arrived and before any byte of its body is read.
struct RequestHead {
  std::string_view method;
  std::string_view target;  // as sent: raw path and query
  bool multipart = false;   // a multipart/form-data body, parsed as it arrives, files spooled
  std::string_view remote_addr;  // "ip:port" of the peer ("[v6]:port" for IPv6)
  // A header field's first value, "" when absent; empty function: no header is known.
  std::function<std::string_view(std::string_view name)> header;
};
// How a request's body is read, decided from its head before any byte of the body.
struct BodyPolicy {
  // The largest body (at most max_body_bytes): the server answers 413 and closes as soon as the
  // declared or received length goes beyond it.
  uint64_t limit = 0;
  // A multipart body may spool its files to disk, its bytes counted in the spool budget as they
  // arrive. Otherwise the whole body stays in memory, within `limit`, and is counted in the
  // budget of bodies kept in memory.
  bool spool = false;
  // Whom a spooled body is counted against besides its client's network (a member's session),
  // "" for nobody: one holder spools at most spooled_bodies_per_holder times `limit` at once.
  std::string holder;
};
// Asked on the I/O thread with `may_block` false, where it must not wait: a decision that needs
// a blocking look-up (a database) answers nullopt there, and is then asked again on a worker
// thread with `may_block` true, still before the body is read.
using BodyPolicyHook =
    std::function<std::optional<BodyPolicy>(const RequestHead&, bool may_block)>;
// Client addresses the per-client connection cap does not apply to (a reverse proxy in front).
using ClientPredicate = std::function<bool(std::string_view ip)>;
// The address of the client a request's body is counted against (behind a proxy: the forwarded
// client); empty function, or "": the peer's address. An IPv6 client counts by its /64 network.
using HeadClient = std::function<std::string(const RequestHead&)>;
// The 503 of a request the server is too busy for (full queue, spool budget spent, beyond the
// connection caps); runs on an I/O thread, so it must not wait. Empty function: a plain-text
// 503.
using BusyAnswer = std::function<Response(const Request&)>;
// The 413 of a body beyond its limit, from the request's head; empty function: plain text.
using TooLargeAnswer = std::function<Response(const Request&)>;
// The 408 of a body that stopped coming or came too slowly, from the request's head; empty
// function: plain text.
using TimeoutAnswer = std::function<Response(const Request&)>;
// The 400 of a body whose framing cannot be read (a chunk's size line or trailer longer than a
// head may be, a malformed chunk), from the request's head; empty function: plain text.
using BadBodyAnswer = std::function<Response(const Request&)>;

struct ServerOptions {
  std::string host = "0.0.0.0";
  int port = 8383;                           // 0 picks a free port (see Server::port())
  int io_threads = 0;                        // 0: hardware concurrency, at most 16
  int worker_threads = 0;                    // 0: 4 x hardware concurrency, at least 16
  // Requests waiting for a worker: beyond this many, or after waiting this long, a request is
  // answered 503 with Retry-After instead of being run. 0: 16 per worker thread.
  size_t max_queued_requests = 0;
  int max_queue_wait_ms = 5000;
  // Open connections, in total and from one client network (an IPv4 address or an IPv6 /48).
  // The total cap counts places: a connection's socket, and the file an answer streams from or
  // an upload may spool to, for as long as it is held. At the cap a connection that makes no
  // progress (a head not whole within a second, a body or an answer below 1 KiB a second) or
  // idles is closed to make room for a new connection or file, by the rule at the head of
  // connection_limits.h; a file answer with no place is answered busy. A connection beyond the
  // per-client cap, or beyond the total cap with none to close, is an overflow connection: its
  // request head is read (briefly, and only a little of it), answered with the busy answer and
  // the connection closed; it never reaches the handler. Beyond max_overflow_connections as
  // well, a connection is answered from what it has already sent and closed at once.
  // max_connections 0: the open-file limit less a reserve for the database, logs and files
  // workers read (a quarter, 64 to 4,096) and less the overflow reserve; max_overflow_connections
  // 0: a quarter of the first reserve; max_connections_per_client 0: no per-client cap.
  size_t max_connections = 0;
  size_t max_overflow_connections = 0;
  size_t max_connections_per_client = 128;
  ClientPredicate unlimited_client;  // empty: the per-client cap applies to every address
  size_t max_header_bytes = 64 * 1024;       // beyond: 431
  size_t max_body_bytes = 64 * 1024 * 1024;  // upper bound of every body; beyond: 413
  // Each request's body policy; empty: max_body_bytes, multipart files spooled.
  BodyPolicyHook body_policy;
  TooLargeAnswer too_large_answer;
  // Timeouts of 0 or less fall back to these defaults: the server never waits for ever.
  // A started request's head must arrive within read_timeout_sec, with no pause between its
  // bytes of head_stall_sec or longer. Its body must keep moving:
  // in every body_window_sec seconds from the end of the head, at least min_body_bytes_per_sec
  // times body_window_sec bytes of it arrive, or all that was left of it. So a slow upload that
  // keeps moving finishes, while one that stops or trickles (whatever came before) is answered
  // with the timeout answer (408) and closed, its budget given back at once. No single read of
  // the body may wait longer than read_timeout_sec either.
  int read_timeout_sec = 30;
  int head_stall_sec = 5;
  int body_window_sec = 30;
  size_t min_body_bytes_per_sec = 1024;
  TimeoutAnswer timeout_answer;
  BadBodyAnswer bad_body_answer;
  // However fast it keeps moving, a body must be complete this long after its request began.
  int max_body_sec = 600;
  // Multipart bodies the body policy lets spool go to disk as they arrive: the bytes they hold
  // at once (what has arrived, not what they declare) across the server, and from one client
  // network. A quarter of the total is kept for bodies whose client and holder hold no other
  // body. A body that would go beyond is answered 503 and closed. 0: no cap.
  uint64_t max_spooled_bytes = 512ull * 1024 * 1024;
  uint64_t max_spooled_bytes_per_client = 128ull * 1024 * 1024;
  uint64_t spooled_bodies_per_holder = 2;
  // Every other body is kept in memory: the bytes they have sent at once across the server,
  // and from one client network, a quarter of the total kept as for the spool. Beyond, 503.
  uint64_t max_buffered_bytes = 128ull * 1024 * 1024;
  uint64_t max_buffered_bytes_per_client = 32ull * 1024 * 1024;
  HeadClient body_client;
  BusyAnswer busy_answer;
  int idle_timeout_sec = 75;  // keep-alive connection with no request
  int write_timeout_sec = 60;
  InlinePredicate answers_inline;  // empty: every request goes to the worker pool
};

// The worker threads that run requests' handlers under these options.
size_t workerThreadCount(const ServerOptions& options);

// Raises the soft limit of open files to the hard limit (the common default of 1,024 is far
// below what a server with keep-alive connections needs); the soft limit in force after.
uint64_t raiseOpenFileLimit();

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the error says why it could not (address in use, no permission).
  Error listen();
  int port() const;  // the bound port, after listen()
  // Runs until stop(); returns when every thread has ended.
  void run();
  // Starts the threads and returns at once (tests).
  void start();
  void stop();
  // Stops accepting, closes idle keep-alive connections, lets the requests in flight finish
  // (their connections close after the answer) and then stops, waiting at most `grace`.
  // Callable from any thread; run() returns once it is done.
  void stopGracefully(std::chrono::milliseconds grace);

  // Bytes of request bodies held now against the spool budget and the in-memory budget.
  struct BodyBytes {
    uint64_t spooled = 0;
    uint64_t buffered = 0;
  };
  BodyBytes bodyBytesHeld() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nb::http
