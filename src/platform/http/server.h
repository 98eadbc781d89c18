#pragma once
// The HTTP/1.1 server: asynchronous I/O threads plus a bounded pool of worker threads that run
// handlers (which may block on the database). Idle keep-alive connections never hold a worker.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/error.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb::http {

using Handler = std::function<void(Request&, Response&)>;
// Picks the requests whose handling never waits (static files, fixed answers): those run on the
// I/O thread that read them, saving the hand-off to a worker and back.
using InlinePredicate = std::function<bool(const Request&)>;

struct ServerOptions {
  std::string host = "0.0.0.0";
  int port = 8383;                           // 0 picks a free port (see Server::port())
  int io_threads = 0;                        // 0: hardware concurrency, at most 4
  int worker_threads = 0;                    // 0: 4 x hardware concurrency, at least 16
  size_t max_queued_requests = 4096;         // beyond this, answer 503 at once
  size_t max_header_bytes = 64 * 1024;       // beyond: 431
  size_t max_body_bytes = 64 * 1024 * 1024;  // beyond: 413 without reading the body
  // Timeouts of 0 or less fall back to these defaults: the server never waits for ever.
  // A started request's head must arrive within this; after that, each read of its body gets
  // this long again, so a large upload that keeps moving is not cut off.
  int read_timeout_sec = 30;
  int idle_timeout_sec = 75;  // keep-alive connection with no request
  int write_timeout_sec = 60;
  InlinePredicate answers_inline;  // empty: every request goes to the worker pool
};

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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nb::http
