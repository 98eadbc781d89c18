/*
 * A bare TCP client for tests, which sends bytes exactly as given and cuts the received stream
 * into responses. Received bytes collect in pending_, and readResponses takes whole responses off
 * its front, so several answers arriving together are told apart. Failures show as false or as
 * fewer responses than asked for, not as exceptions.
 */
#include "raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace nb::http::testing {
namespace {

// Looks only after line breaks, so the status line is skipped. Returns 0 when the header is
// absent, and the response then counts as having no body.
size_t contentLength(std::string_view head) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    constexpr std::string_view kName = "content-length:";
    if (head.size() - pos >= kName.size() &&
        strncasecmp(head.data() + pos, kName.data(), kName.size()) == 0) {
      // Copied into a string because strtoul needs a terminator; it skips leading spaces and stops
      // at the line end.
      return std::strtoul(std::string(head.substr(pos + kName.size())).c_str(), nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connection leaves fd_ at -1, and later sends then return false.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) close();
}

RawConnection::~RawConnection() { close(); }

RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)) {
  // Without this both objects would close the same descriptor.
  other.fd_ = -1;
}

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. One call may take only part of the bytes, hence the loop.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Returns false alike for a timeout, an error and a closed peer.
bool RawConnection::readMore(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char chunk[16384];
  ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::vector<RawResponse> RawConnection::readResponses(size_t count,
                                                      std::chrono::milliseconds timeout) {
  std::vector<RawResponse> responses;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (responses.size() < count) {
    size_t head_end = pending_.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::string head = pending_.substr(0, head_end);
      size_t length = contentLength(head);
      if (pending_.size() >= head_end + 4 + length) {
        RawResponse r;
        // In HTTP/1.1 200 the code starts at offset 9, after the version and a space.
        r.status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
        r.body = pending_.substr(head_end + 4, length);
        r.head = std::move(head);
        // Bytes beyond this response stay for the next round or the next call.
        pending_.erase(0, head_end + 4 + length);
        responses.push_back(std::move(r));
        continue;
      }
    }
    // The deadline covers all the responses together, so each wait gets only the time left.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readMore(left)) break;
  }
  return responses;
}

bool RawConnection::waitForClose(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    // A reset counts as closed, just like an orderly end.
    if (n <= 0) return true;
    // Data arriving before the close is kept, so readResponses can still return it.
    pending_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace nb::http::testing
