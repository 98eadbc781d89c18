#pragma once
// A plain TCP client for the tests that need exact bytes on the wire (pipelining, half-sent
// requests, idle connections).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace nb::http::testing {

struct RawResponse {
  int status = 0;
  std::string head;  // status line and header lines
  std::string body;
};

class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Reads until `count` whole responses (framed by Content-Length) have arrived, the peer
  // closes, or `timeout` passes. Responses to HEAD requests cannot be framed this way.
  std::vector<RawResponse> readResponses(
      size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the peer closes the connection within `timeout`; what arrived meanwhile is kept
  // in unread().
  bool waitForClose(std::chrono::milliseconds timeout);
  const std::string& unread() const { return pending_; }
  void close();

 private:
  bool readMore(std::chrono::milliseconds timeout);
  int fd_ = -1;
  std::string pending_;
};

}  // namespace nb::http::testing
