// Honest clients for bench/conn_attack.sh, each kind from addresses of its own (127.200.k.n):
//   browsers  a page on a keep-alive connection, then five more requests on five new
//             connections at once, a second apart
//   guests    one request on a connection of its own, five times a second
//   readers   a keep-alive connection asked for a page every three seconds (idle in between);
//             closed by the server meanwhile, it is opened again, as a browser does
// Runs for `seconds` and prints, per kind, the requests answered 200, those answered busy
// (503), those that failed (refused, reset, no answer within 5 s) and the latency of those
// answered. With SHARED=1 in the environment they all come from 127.200.9.9 (one address
// behind which many people share, as behind a carrier's NAT).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_connect.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int port = 0;
std::atomic<bool> running{true};

enum class Outcome { kOk, kBusy, kFailed };

struct Tally {
  std::mutex mutex;
  long ok = 0;
  long busy = 0;
  long failed = 0;
  std::vector<double> latencies_ms;

  void add(Outcome outcome, Clock::duration took) {
    std::lock_guard lock(mutex);
    if (outcome == Outcome::kOk) {
      ++ok;
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    } else if (outcome == Outcome::kBusy) {
      ++busy;
    } else {
      ++failed;
    }
  }

  void print(const char* kind) {
    std::lock_guard lock(mutex);
    std::sort(latencies_ms.begin(), latencies_ms.end());
    const auto at = [&](double q) {
      if (latencies_ms.empty()) return 0.0;
      return latencies_ms[std::min(latencies_ms.size() - 1,
                                   static_cast<size_t>(q * latencies_ms.size()))];
    };
    const long all = ok + busy + failed;
    std::printf("%-9s %6ld requests  answered %5.1f%%  busy %5ld  failed %5ld  p50 %7.1f ms  "
                "p99 %7.1f ms\n",
                kind, all, all == 0 ? 0.0 : 100.0 * ok / all, busy, failed, at(0.5), at(0.99));
  }
};

int connectFrom(uint32_t address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (nb::bench::connectFromLoopback(fd, address, port) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one answer (its head and Content-Length bytes of body); nothing read at all is told
// apart, for a keep-alive connection the server closed meanwhile.
Outcome readAnswer(int fd, bool& nothing_read) {
  std::string got;
  char buffer[16384];
  size_t head_end = std::string::npos;
  size_t wanted = 0;
  nothing_read = true;
  while (true) {
    if (head_end == std::string::npos) {
      head_end = got.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const size_t length_at = got.find("Content-Length: ");
        const size_t length = length_at == std::string::npos || length_at > head_end
                                  ? 0
                                  : std::strtoul(got.c_str() + length_at + 16, nullptr, 10);
        wanted = head_end + 4 + length;
      }
    }
    if (head_end != std::string::npos && got.size() >= wanted) break;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return Outcome::kFailed;
    nothing_read = false;
    got.append(buffer, static_cast<size_t>(n));
  }
  if (got.starts_with("HTTP/1.1 200")) return Outcome::kOk;
  if (got.starts_with("HTTP/1.1 503")) return Outcome::kBusy;
  return Outcome::kFailed;
}

std::string request(bool keep_alive) {
  return std::string("GET /static/site.css HTTP/1.1\r\nHost: bench\r\n") +
         (keep_alive ? "" : "Connection: close\r\n") + "\r\n";
}

// One request on a connection of its own.
Outcome once(uint32_t address) {
  const int fd = connectFrom(address);
  if (fd < 0) return Outcome::kFailed;
  bool nothing_read = false;
  const Outcome outcome = sendAll(fd, request(false)) ? readAnswer(fd, nothing_read)
                                                      : Outcome::kFailed;
  ::close(fd);
  return outcome;
}

void browse(uint32_t address, Tally& tally) {
  while (running) {
    const auto start = Clock::now();
    const int page = connectFrom(address);
    bool nothing_read = false;
    Outcome outcome = page >= 0 && sendAll(page, request(true)) ? readAnswer(page, nothing_read)
                                                                : Outcome::kFailed;
    tally.add(outcome, Clock::now() - start);
    if (outcome == Outcome::kOk) {
      std::vector<std::thread> burst;
      for (int i = 0; i < 5; ++i) {
        burst.emplace_back([address, &tally] {
          const auto begun = Clock::now();
          const Outcome one = once(address);
          tally.add(one, Clock::now() - begun);
        });
      }
      for (auto& thread : burst) thread.join();
    }
    if (page >= 0) ::close(page);
    std::this_thread::sleep_for(milliseconds(1000));
  }
}

void guest(uint32_t address, Tally& tally) {
  while (running) {
    const auto start = Clock::now();
    const Outcome outcome = once(address);
    tally.add(outcome, Clock::now() - start);
    std::this_thread::sleep_for(milliseconds(200));
  }
}

void read(uint32_t address, Tally& tally) {
  int fd = -1;
  while (running) {
    const auto start = Clock::now();
    Outcome outcome = Outcome::kFailed;
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool reused = fd >= 0;
      if (fd < 0) fd = connectFrom(address);
      bool nothing_read = false;
      outcome = fd >= 0 && sendAll(fd, request(true)) ? readAnswer(fd, nothing_read)
                                                       : Outcome::kFailed;
      if (outcome == Outcome::kOk) break;
      if (fd >= 0) ::close(fd);
      fd = -1;
      if (!(reused && nothing_read)) break;  // a closed keep-alive is retried once, anew
    }
    tally.add(outcome, Clock::now() - start);
    std::this_thread::sleep_for(milliseconds(3000));
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <port> <browsers> <guests> <readers> <seconds>\n", argv[0]);
    return 2;
  }
  port = std::atoi(argv[1]);
  const int counts[] = {std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4])};
  const char* shared = std::getenv("SHARED");
  const bool one_address = shared != nullptr && std::string_view(shared) == "1";
  Tally tallies[3];
  void (*kinds[])(uint32_t, Tally&) = {browse, guest, read};
  std::vector<std::thread> threads;
  for (uint32_t kind = 0; kind < 3; ++kind) {
    for (int i = 0; i < counts[kind]; ++i) {
      const uint32_t address = one_address ? (127u << 24) | (200u << 16) | (9u << 8) | 9u
                                           : (127u << 24) | (200u << 16) | (kind << 8) | (1u + i);
      threads.emplace_back(kinds[kind], address, std::ref(tallies[kind]));
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[5])));
  running = false;
  for (auto& thread : threads) thread.join();
  tallies[0].print("browsers");
  tallies[1].print("guests");
  tallies[2].print("readers");
  return 0;
}
