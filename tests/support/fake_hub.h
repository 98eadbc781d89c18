#pragma once
// A small hub and package server on a loopback port, for tests. Fixed answers by path (any
// status, headers and body; a slow answer; a body cut off after some bytes; a Content-Length
// that lies) and files served with byte ranges, whose next answers can be cut off mid-body.
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nb::testing {

class FakeHub {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    long long content_length = -1;  // -1: the body's real length
    int delay_ms = 0;               // wait before answering
  };

  FakeHub();
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;  // http://127.0.0.1:<port><path>

  void setAnswer(const std::string& path, Answer answer);
  // Serves bytes at the path, honouring "Range: bytes=N-" unless ranges is false.
  void setFile(const std::string& path, std::string bytes, bool ranges = true);
  // The next `count` file answers close the connection after `after_bytes` body bytes.
  void cutNextFileAnswers(int count, size_t after_bytes);
  // Request lines seen, each with its Range header appended (" range=bytes=N-") when sent.
  std::vector<std::string> requests() const;

 private:
  struct File {
    std::string bytes;
    bool ranges = true;
  };
  void serve();
  void handle(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, File> files_;
  int cuts_left_ = 0;
  size_t cut_after_ = 0;
  std::vector<std::string> requests_;
};

}  // namespace nb::testing
