/*
 * A small HTTP server on loopback that stands in for the hub and its package downloads. One thread
 * accepts connections and hands each to a thread of its own, which reads the request head, records
 * it, picks an answer by path, sends it and closes. Tests change answers, files and cuts while the
 * server runs, so mu_ guards these and the request log. An answer can be cut short on purpose to
 * imitate a dropped connection.
 */
#include "fake_hub.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace nb::testing {
namespace {

void sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up early into an error return; otherwise SIGPIPE would end the test process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

FakeHub::FakeHub() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  // The port stays 0, so the system picks a free one and getsockname reads it back. The socket
  // listens before the constructor returns, so url() can be used at once.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(listen_fd_, 16);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeHub::~FakeHub() {
  // The accept loop notices the flag within one 50 ms poll. Joining before the close keeps it from
  // polling a descriptor that is already closed.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string FakeHub::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeHub::setAnswer(const std::string& path, Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[path] = std::move(answer);
}

void FakeHub::setFile(const std::string& path, std::string bytes, bool ranges) {
  std::lock_guard<std::mutex> lock(mu_);
  files_[path] = File{std::move(bytes), ranges};
}

void FakeHub::cutNextFileAnswers(int count, size_t after_bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only answers taken from files_ use up this count; fixed answers and 404s leave it alone.
  cuts_left_ = count;
  cut_after_ = after_bytes;
}

std::vector<std::string> FakeHub::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void FakeHub::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    // A thread per connection keeps an answer with delay_ms from holding up other requests.
    std::thread([this, fd] {
      handle(fd);
      ::close(fd);
    }).detach();
  }
}

void FakeHub::handle(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  const size_t sp1 = line.find(' ');
  const size_t sp2 = line.find(' ', sp1 + 1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The query is dropped for the lookup but stays in the recorded line; without a '?' find gives
  // npos and the whole target is kept.
  const std::string path = target.substr(0, target.find('?'));
  long long range_start = -1;
  std::string lower = head;
  // Header names may come in any case, so the search runs on a lowercase copy.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t range_at = lower.find("\r\nrange: bytes=");
  // 15 is the length of the searched text including its line break. atoll stops at the dash, so
  // "50000-" gives 50000; an end position is ignored.
  if (range_at != std::string::npos) range_start = std::atoll(lower.c_str() + range_at + 15);

  Answer answer;
  bool found = false;
  size_t cut = std::string::npos;
  {
    // The answer is copied under the lock, and the delay and sending happen after it, so a slow
    // client does not block the test's own calls.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(line + (range_start >= 0 ? " range=bytes=" + std::to_string(range_start) + "-" : ""));
    // A fixed answer wins over a file at the same path.
    if (auto it = answers_.find(path); it != answers_.end()) {
      answer = it->second;
      found = true;
    } else if (auto f = files_.find(path); f != files_.end()) {
      found = true;
      const File& file = f->second;
      if (range_start >= 0 && file.ranges &&
          static_cast<size_t>(range_start) <= file.bytes.size()) {
        // For a start of 50000 in a file of 200000 bytes the header reads "bytes
        // 50000-199999/200000". A file set without range support falls through to a 200 with all
        // its bytes.
        answer.status = 206;
        answer.body = file.bytes.substr(static_cast<size_t>(range_start));
        answer.headers.push_back(
            {"Content-Range", "bytes " + std::to_string(range_start) + "-" +
                                  std::to_string(file.bytes.size() - 1) + "/" +
                                  std::to_string(file.bytes.size())});
      } else {
        answer.body = file.bytes;
      }
      answer.headers.push_back({"Accept-Ranges", "bytes"});
      if (cuts_left_ > 0) {
        --cuts_left_;
        cut = cut_after_;
      }
    }
  }
  if (!found) answer = Answer{404, "not found", {}, -1, 0};
  if (answer.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
  // A negative content_length means the real body size; any other value is announced as it is,
  // even if it does not match the body.
  const long long length =
      answer.content_length >= 0 ? answer.content_length : static_cast<long long>(answer.body.size());
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonOf(answer.status) +
                    "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  sendAll(fd, out);
  // The cut counts from the start of this body, not of the file, and Content-Length still names
  // the full length. That is how the client can tell the body ended early.
  sendAll(fd, cut == std::string::npos ? answer.body : answer.body.substr(0, cut));
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace nb::testing
