#pragma once
// A loopback TCP relay between a program under test and a real server, which a test can break
// the way a network or a server breaks: `freeze()` stops moving bytes (a hung server: the
// connections stay open and nothing answers), `cut()` closes every relayed connection and
// closes new ones at once (a stopped server), `restore()` relays normally again.
//
// `loseAnswerTo(text)` passes the next message of the program that holds `text` to the server,
// lets the server answer it, and closes the program's connection before the answer reaches it:
// the statement ran, and the program only knows its connection was lost.
//
//   TcpRelay relay("127.0.0.1", mysql_port);   // relay.port() is what the program connects to
//   relay.freeze(); ... relay.restore();
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nb::testing {

class TcpRelay {
 public:
  enum class Mode { kRelay, kFrozen, kCut };

  TcpRelay(const std::string& target_host, int target_port)
      : target_host_(target_host), target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~TcpRelay() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> pumps;
    {
      std::lock_guard lock(mutex_);
      pumps.swap(pumps_);
    }
    for (auto& pump : pumps) pump.join();
    if (listener_ >= 0) ::close(listener_);
  }

  int port() const { return port_; }  // 0 when the relay could not listen
  // Connections the program has opened to the relay so far, whatever became of them.
  int accepted() const { return accepted_; }
  void freeze() { mode_ = Mode::kFrozen; }
  void cut() { mode_ = Mode::kCut; }
  void restore() { mode_ = Mode::kRelay; }
  void loseAnswerTo(std::string text) {
    std::lock_guard lock(mutex_);
    lose_answer_to_ = std::move(text);
  }

 private:
  static constexpr int kPollMs = 20;

  static sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
  }

  int connectTarget() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(target_port_));
    ::inet_pton(AF_INET, target_host_.c_str(), &addr.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  void acceptLoop() {
    while (!stopping_) {
      pollfd watch{listener_, POLLIN, 0};
      if (::poll(&watch, 1, kPollMs) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++accepted_;
      int upstream = mode_ == Mode::kCut ? -1 : connectTarget();
      if (upstream < 0) {
        ::close(client);
        continue;
      }
      std::lock_guard lock(mutex_);
      pumps_.emplace_back([this, client, upstream] { pump(client, upstream); });
    }
  }

  // Moves bytes both ways until either side closes, the relay is cut or it stops. While
  // frozen it reads nothing, so the peers' sends pile up and their reads wait.
  void pump(int client, int upstream) {
    char buffer[16384];
    while (!stopping_ && mode_ != Mode::kCut) {
      if (mode_ == Mode::kFrozen) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        continue;
      }
      pollfd watch[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
      if (::poll(watch, 2, kPollMs) <= 0) continue;
      bool lose_answer = false;
      if (!forward(watch[0], client, upstream, buffer, sizeof buffer, &lose_answer)) break;
      if (lose_answer) {
        awaitAnswer(upstream, buffer, sizeof buffer);
        break;
      }
      if (!forward(watch[1], upstream, client, buffer, sizeof buffer)) break;
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(upstream, SHUT_RDWR);
    ::close(client);
    ::close(upstream);
  }

  // `lose_answer`, for the program's side: set when the bytes held the armed text (disarmed).
  bool forward(const pollfd& watch, int from, int to, char* buffer, size_t size,
               bool* lose_answer = nullptr) {
    if ((watch.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
    ssize_t n = ::recv(from, buffer, size, 0);
    if (n <= 0) return false;
    if (lose_answer != nullptr) {
      std::lock_guard lock(mutex_);
      if (!lose_answer_to_.empty() &&
          std::string_view(buffer, static_cast<size_t>(n)).find(lose_answer_to_) !=
              std::string_view::npos) {
        lose_answer_to_.clear();
        *lose_answer = true;
      }
    }
    for (ssize_t sent = 0; sent < n;) {
      ssize_t m = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
      if (m <= 0) return false;
      sent += m;
    }
    return true;
  }

  // Reads the server's answer (a few seconds at most) and drops it.
  static void awaitAnswer(int upstream, char* buffer, size_t size) {
    pollfd watch{upstream, POLLIN, 0};
    if (::poll(&watch, 1, 5000) > 0) (void)::recv(upstream, buffer, size, 0);
  }

  std::string target_host_;
  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<Mode> mode_{Mode::kRelay};
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex mutex_;
  std::string lose_answer_to_;  // guarded by mutex_
  std::vector<std::thread> pumps_;
  std::thread acceptor_;
};

}  // namespace nb::testing
