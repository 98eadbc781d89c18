// A site started with few open files (about 160 places) that trusts no proxy, so every loopback
// address is a client network of its own, as a visitor's address on the open network is. Floods
// from many such networks fill its table the way they would from the open network, and the
// visitors of another network are still served:
//  - a browser opening a thread, its page on one connection and five of its files on five more,
//    among 100 networks of two creeping request heads each, and beside two addresses of bodies
//    or of connections that never send a byte;
//  - a member's slow upload among 100 networks of two creeping heads;
//  - guests reading a thread and its large picture while one address holds 100 slow readers of
//    that picture;
//  - one shared address (kept-alive readers, phones that send each head in two pieces, a guest
//    every second) among networks of creeping heads.
// The floods bind distinct 127.x.y.z addresses, open again at once what the site closes, and
// each stops by itself. Each case prints what it
// measured, and asserts the outcome the table's rules decide, not how fast: a loaded machine
// only makes the answers slower.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr rlim_t kServerOpenFiles = 256;
// However loaded the machine, an answer the site gives comes within this.
constexpr auto kAnswerWithin = seconds(10);
// No flood outlives this, whatever becomes of its test.
constexpr auto kFloodBound = seconds(150);

// ---- Addresses and connections -----------------------------------------------------------

// 127.b.c.d, in network order.
in_addr_t loopback(uint32_t b, uint32_t c, uint32_t d) {
  return htonl((127u << 24) | (b << 16) | (c << 8) | d);
}
// The n-th of many client networks under 127.b: 127.b.0.1, 127.b.0.2, …
in_addr_t nthNetwork(uint32_t b, uint32_t n) { return loopback(b, n / 250, 1 + n % 250); }

// The honest visitors' address, a network of its own.
const in_addr_t kVisitors = loopback(0, 0, 1);

// A TCP connection to the site from `from`; -1 when none could be made. A non-blocking one
// may still be connecting. A receive window of 0 leaves the system's.
int connectFrom(in_addr_t from, int port, bool nonblocking = false, int receive_window = 0) {
  const int fd =
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  if (receive_window > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_window, sizeof(receive_window));
  }
  const timeval connect_within{5, 0};  // a blocking connect's bound
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connect_within, sizeof(connect_within));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = from;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0 &&
       !(nonblocking && errno == EINPROGRESS))) {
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

std::string getRequest(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

// ---- Answers -----------------------------------------------------------------------------

// An HTTP/1.1 answer taken as its bytes come: its head kept, its body (framed by Content-Length
// or in chunks) only counted.
class AnswerReader {
 public:
  // Takes the next bytes; true once the answer is whole.
  bool take(const char* data, size_t n) {
    while (n > 0 && !whole_) {
      const size_t used = head_done_ ? takeBody(data, n) : takeHead(data, n);
      data += used;
      n -= used;
    }
    return whole_;
  }
  // The connection closed: an answer without framing ends here.
  void closed() { whole_ = whole_ || (head_done_ && until_close_); }

  bool whole() const { return whole_; }
  bool began() const { return !head_.empty(); }
  int status() const { return head_.size() > 12 ? std::atoi(head_.c_str() + 9) : 0; }
  uint64_t bodyBytes() const { return body_bytes_; }

 private:
  enum class Chunk { kSizeLine, kData, kDataEnd, kTrailer };

  size_t takeHead(const char* data, size_t n) {
    const size_t before = head_.size();
    head_.append(data, n);
    const size_t end = head_.find("\r\n\r\n");
    if (end == std::string::npos) return n;
    head_.resize(end + 2);
    head_done_ = true;
    const std::string length = field("content-length");
    chunked_ = field("transfer-encoding").find("chunked") != std::string::npos;
    until_close_ = !chunked_ && length.empty();
    remaining_ = std::strtoull(length.c_str(), nullptr, 10);
    whole_ = !chunked_ && !until_close_ && remaining_ == 0;
    return end + 4 - before;
  }

  size_t takeBody(const char* data, size_t n) {
    if (until_close_) {
      body_bytes_ += n;
      return n;
    }
    if (!chunked_ || chunk_ == Chunk::kData) {
      const size_t used = static_cast<size_t>(std::min<uint64_t>(remaining_, n));
      remaining_ -= used;
      body_bytes_ += used;
      if (remaining_ == 0) {
        if (chunked_) chunk_ = Chunk::kDataEnd;
        whole_ = !chunked_;
      }
      return used;
    }
    return takeChunkFraming(*data);
  }

  // One byte of a chunk's size line, the line end after its data, or the trailer.
  size_t takeChunkFraming(char c) {
    line_ += c;
    if (!line_.ends_with("\r\n")) return 1;
    if (chunk_ == Chunk::kSizeLine) {
      remaining_ = std::strtoull(line_.c_str(), nullptr, 16);
      chunk_ = remaining_ == 0 ? Chunk::kTrailer : Chunk::kData;
    } else if (chunk_ == Chunk::kDataEnd) {
      chunk_ = Chunk::kSizeLine;
    } else {
      whole_ = line_ == "\r\n";  // the empty line after the last chunk
    }
    line_.clear();
    return 1;
  }

  std::string field(const char* name) const {
    const std::string wanted = std::string("\r\n") + name + ":";
    for (size_t at = head_.find("\r\n"); at != std::string::npos; at = head_.find("\r\n", at + 2)) {
      if (strncasecmp(head_.c_str() + at, wanted.c_str(), wanted.size()) != 0) continue;
      const size_t start = head_.find_first_not_of(' ', at + wanted.size());
      return head_.substr(start, head_.find("\r\n", start) - start);
    }
    return "";
  }

  std::string head_;
  bool head_done_ = false;
  bool chunked_ = false;
  bool until_close_ = false;
  bool whole_ = false;
  uint64_t remaining_ = 0;
  uint64_t body_bytes_ = 0;
  Chunk chunk_ = Chunk::kSizeLine;
  std::string line_;
};

// One request on one connection and what became of it.
struct Exchange {
  int fd = -1;
  std::string path;
  AnswerReader answer;
  bool closed = false;  // the connection closed before the answer was whole
  Clock::time_point asked;
  Clock::duration took{};

  bool settled() const { return closed || answer.whole(); }
  bool answered() const { return answer.whole() && answer.status() == 200; }
  std::string outcome() const {
    if (answer.whole()) return std::to_string(answer.status());
    if (closed) return answer.began() ? "cut" : "closed";
    return "no answer";
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Asks for `path` on a new connection from `from` (the connection stays open until closed).
Exchange ask(in_addr_t from, int port, const std::string& path) {
  Exchange exchange;
  exchange.path = path;
  exchange.asked = Clock::now();
  exchange.fd = connectFrom(from, port);
  if (exchange.fd < 0 || !sendAll(exchange.fd, getRequest(path))) exchange.closed = true;
  return exchange;
}

// Reads the answers of `exchanges` together until each is settled or `deadline` passes.
void settle(std::vector<Exchange*> exchanges, Clock::time_point deadline) {
  char chunk[65536];
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<Exchange*> owners;
    for (Exchange* exchange : exchanges) {
      if (exchange->settled() || exchange->fd < 0) continue;
      waiting.push_back(pollfd{exchange->fd, POLLIN, 0});
      owners.push_back(exchange);
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (waiting.empty() || left.count() <= 0) return;
    if (::poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) <= 0) continue;
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      Exchange& exchange = *owners[i];
      const ssize_t n = ::recv(exchange.fd, chunk, sizeof(chunk), 0);
      if (n > 0 && exchange.answer.take(chunk, static_cast<size_t>(n))) {
        exchange.took = Clock::now() - exchange.asked;
      } else if (n <= 0) {
        exchange.answer.closed();
        exchange.closed = !exchange.answer.whole();
        exchange.took = Clock::now() - exchange.asked;
      }
    }
  }
}

void settle(Exchange& exchange) { settle({&exchange}, exchange.asked + kAnswerWithin); }

// What became of a set of requests.
struct Tally {
  int asked = 0;
  int answered = 0;
  int busy = 0;    // 503
  int closed = 0;  // closed (or cut off) without an answer
  int late = 0;    // no answer within kAnswerWithin
  int other = 0;
  std::vector<double> seconds;  // of the answered ones

  void add(const Exchange& exchange) {
    ++asked;
    if (exchange.answered()) {
      ++answered;
      seconds.push_back(std::chrono::duration<double>(exchange.took).count());
    } else if (exchange.answer.whole()) {
      ++(exchange.answer.status() == 503 ? busy : other);
    } else {
      ++(exchange.closed ? closed : late);
    }
  }
  // answered / asked >= percent / 100
  bool atLeast(int percent) const { return answered * 100 >= asked * percent; }

  std::string summary() {
    std::sort(seconds.begin(), seconds.end());
    char line[320];
    std::snprintf(line, sizeof(line),
                  "%d of %d answered (%.1f %%): %d told busy, %d closed unanswered, %d without "
                  "an answer within %lld s, %d otherwise; answered in %.3f s median, %.3f s at "
                  "the 90th percentile, %.3f s at most",
                  answered, asked, asked ? 100.0 * answered / asked : 0.0, busy, closed, late,
                  static_cast<long long>(kAnswerWithin.count()), other, percentile(0.5),
                  percentile(0.9), seconds.empty() ? 0.0 : seconds.back());
    return line;
  }

 private:
  double percentile(double p) const {
    if (seconds.empty()) return 0;
    return seconds[std::min(seconds.size() - 1, static_cast<size_t>(p * seconds.size()))];
  }
};

// ---- Floods ------------------------------------------------------------------------------

// What each connection of a flood sends:
//  - creeping heads: a request line, then one byte of a header every two seconds, never
//    ending the head;
//  - silent connections: nothing; each is reset 0.95 s after it connected, before a second
//    has passed, and opened again at once;
//  - lazy bodies: a whole head of a guest's comment whose one byte of body is due 28 s later;
//  - slow bodies: a whole head declaring 180,000 bytes of body, which come at 1,100 a second;
//  - lingering connections: a stylesheet asked for with "Connection: close", its answer read
//    whole, and the connection never closed by the client.
// A connection the server closes (or tells busy) is opened again at once, as a real flood's
// is; creeping heads may wait a second instead.
enum class FloodKind { kCreepingHeads, kSilent, kLazyBodies, kSlowBodies, kLingering };
enum class Reopen { kAtOnce, kAfterASecond };

std::string nameOf(FloodKind kind) {
  switch (kind) {
    case FloodKind::kCreepingHeads:
      return "creeping heads";
    case FloodKind::kSilent:
      return "silent connections reset at 0.95 s";
    case FloodKind::kLazyBodies:
      return "lazy one-byte bodies";
    case FloodKind::kSlowBodies:
      return "bodies at 1,100 B/s";
    case FloodKind::kLingering:
      return "answers read after \"Connection: close\", never closed";
  }
  return "";
}

// `per_network` connections of `kind` from each of `networks` networks under 127.b.
class Flood {
 public:
  Flood(int port, uint32_t b, int networks, int per_network,
        FloodKind kind = FloodKind::kCreepingHeads, Reopen reopen = Reopen::kAtOnce)
      : port_(port),
        b_(b),
        networks_(networks),
        kind_(kind),
        reopen_(reopen),
        slots_(networks * per_network) {
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() { stop(); }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  void stop() {
    if (stopping_.exchange(true)) return;
    thread_.join();
    for (Slot& slot : slots_) closeSlot(slot, Clock::now());
  }
  int size() const { return static_cast<int>(slots_.size()); }
  int opened() const { return opened_.load(); }
  int held() const { return held_.load(); }      // connected and creeping now
  int busy() const { return busy_.load(); }      // told busy
  int closed() const { return closed_.load(); }  // closed by the server otherwise
  // Once every head was opened and the server closed or refused some: the table is full.
  bool filledTheTable() const { return opened() >= size() && busy() + closed() > 0; }
  std::string summary() const {
    return std::to_string(networks_) + " networks x " + std::to_string(slots_.size() / networks_) +
           " " + nameOf(kind_) + ": " + std::to_string(opened()) + " opened, " +
           std::to_string(held()) +
           " held now, " + std::to_string(busy()) + " told busy, " + std::to_string(closed()) +
           " closed by the site";
  }

 private:
  static constexpr auto kByteEvery = seconds(2);
  static constexpr auto kSilentFor = milliseconds(950);
  static constexpr auto kLazyByteAfter = seconds(28);
  static constexpr auto kSlowPieceEvery = milliseconds(100);
  static constexpr size_t kSlowPiece = 110;
  static constexpr size_t kSlowBody = 180000;
  static constexpr auto kNever = seconds(3600);

  struct Slot {
    int fd = -1;
    bool connecting = false;
    Clock::time_point next;  // the next byte, or the reopening
  };

  void open(Slot& slot, size_t index, Clock::time_point now) {
    slot.fd = connectFrom(nthNetwork(b_, static_cast<uint32_t>(index % networks_)), port_, true);
    if (slot.fd < 0) {
      slot.next = now + seconds(1);
      return;
    }
    ++opened_;
    slot.connecting = true;
  }

  void closeSlot(Slot& slot, Clock::time_point now) {
    if (slot.fd >= 0 && !slot.connecting) --held_;
    if (slot.fd >= 0) ::close(slot.fd);
    slot.fd = -1;
    slot.connecting = false;
    slot.next = now + (reopen_ == Reopen::kAfterASecond ? seconds(1) : milliseconds(0));
  }

  // Closed with a reset, as a client that gives up does.
  void resetSlot(Slot& slot, Clock::time_point now) {
    const linger reset{1, 0};
    ::setsockopt(slot.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    closeSlot(slot, now);
  }

  // What a connection sends first, and then a piece at a time, every how often.
  std::string opening() const {
    const std::string head =
        "POST /api/v1/comment HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
    switch (kind_) {
      case FloodKind::kCreepingHeads:
        return "GET /latest HTTP/1.1\r\n";
      case FloodKind::kSilent:
        return "";
      case FloodKind::kLazyBodies:
        return head + "1\r\n\r\n";
      case FloodKind::kSlowBodies:
        return head + std::to_string(kSlowBody) + "\r\n\r\n";
      case FloodKind::kLingering:
        return "GET /static/css/site.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    }
    return "";
  }
  std::string piece() const {
    return kind_ == FloodKind::kSlowBodies ? std::string(kSlowPiece, 'x') : std::string("x");
  }
  Clock::duration pieceEvery() const {
    switch (kind_) {
      case FloodKind::kCreepingHeads:
        return kByteEvery;
      case FloodKind::kSilent:
        return kSilentFor;
      case FloodKind::kLazyBodies:
        return kLazyByteAfter;
      case FloodKind::kSlowBodies:
        return kSlowPieceEvery;
      case FloodKind::kLingering:
        return kNever;
    }
    return kByteEvery;
  }

  void creep(Slot& slot, Clock::time_point now) {
    if (slot.connecting || now < slot.next) return;
    if (kind_ == FloodKind::kSilent) {
      resetSlot(slot, now);
      return;
    }
    const std::string bytes = piece();
    if (::send(slot.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
        errno != EAGAIN) {
      ++closed_;
      closeSlot(slot, now);
      return;
    }
    slot.next = now + pieceEvery();
  }

  // The connection became writable (connected) or readable (answered or closed).
  void heard(Slot& slot, short revents, Clock::time_point now) {
    if (slot.connecting && (revents & POLLOUT)) {
      int error = 0;
      socklen_t size = sizeof(error);
      ::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      if (error != 0 || !sendAll(slot.fd, opening())) {
        closeSlot(slot, now);
        return;
      }
      slot.connecting = false;
      ++held_;
      slot.next = now + pieceEvery();
      return;
    }
    char chunk[4096];
    const ssize_t n = ::recv(slot.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) return;
    const bool refused =
        n > 0 && std::string_view(chunk, static_cast<size_t>(n)).starts_with("HTTP/1.1 503");
    if (kind_ == FloodKind::kLingering && n > 0 && !refused) return;  // reads, never closes
    if (refused) {
      ++busy_;
    } else {
      ++closed_;
    }
    closeSlot(slot, now);
  }

  void run() {
    const auto ends = Clock::now() + kFloodBound;
    while (!stopping_ && Clock::now() < ends) {
      const auto now = Clock::now();
      for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (slot.fd < 0 && now >= slot.next) open(slot, i, now);
        if (slot.fd >= 0) creep(slot, now);
      }
      std::vector<pollfd> waiting;
      std::vector<Slot*> owners;
      for (Slot& slot : slots_) {
        if (slot.fd < 0) continue;
        waiting.push_back(pollfd{slot.fd, static_cast<short>(slot.connecting ? POLLOUT : POLLIN), 0});
        owners.push_back(&slot);
      }
      if (::poll(waiting.data(), waiting.size(), 50) <= 0) continue;
      for (size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i].revents != 0) heard(*owners[i], waiting[i].revents, Clock::now());
      }
    }
  }

  const int port_;
  const uint32_t b_;
  const int networks_;
  const FloodKind kind_;
  const Reopen reopen_;
  std::vector<Slot> slots_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> opened_{0};
  std::atomic<int> held_{0};
  std::atomic<int> busy_{0};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// `count` connections from one address, each reading a large file at about 1,300 bytes a
// second, and asking again on a new connection before the server's 60 s limit on writing one
// answer ends it. One the server closes or refuses is opened again a second later.
class SlowReaders {
 public:
  SlowReaders(int port, in_addr_t from, int count, std::string path)
      : port_(port), from_(from), path_(std::move(path)), readers_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~SlowReaders() { stop(); }
  SlowReaders(const SlowReaders&) = delete;
  SlowReaders& operator=(const SlowReaders&) = delete;

  void stop() {
    if (stopping_.exchange(true)) return;
    thread_.join();
    for (Reader& reader : readers_) closeReader(reader, Clock::now());
  }
  int reading() const { return reading_.load(); }  // answers being read now
  int busy() const { return busy_.load(); }
  int closed() const { return closed_.load(); }
  std::string summary() const {
    return std::to_string(readers_.size()) + " slow readers from one address: " +
           std::to_string(asked_.load()) + " answers asked for, " + std::to_string(busy()) +
           " told busy, " + std::to_string(closed()) + " closed by the site";
  }

 private:
  static constexpr double kBytesPerSecond = 1300;
  static constexpr int kReceiveWindow = 8192;
  static constexpr auto kReopenAfter = seconds(1);

  struct Reader {
    int fd = -1;
    AnswerReader answer;
    bool counted = false;  // among reading()
    double budget = 0;     // bytes it may take now
    Clock::time_point since;  // opened, or closed
  };

  // Each asks again after 40 to 55 s, so the readers do not all ask at once.
  static Clock::duration lifeOf(size_t index) {
    return seconds(40) + milliseconds(1500) * static_cast<int>(index % 10);
  }

  void open(Reader& reader, Clock::time_point now) {
    reader = Reader{};
    reader.since = now;
    reader.fd = connectFrom(from_, port_, false, kReceiveWindow);
    if (reader.fd < 0 || !sendAll(reader.fd, getRequest(path_))) {
      closeReader(reader, now);
      return;
    }
    ++asked_;
  }

  void closeReader(Reader& reader, Clock::time_point now) {
    if (reader.fd >= 0) ::close(reader.fd);
    if (reader.counted) --reading_;
    reader.fd = -1;
    reader.counted = false;
    reader.since = now;
  }

  void read(Reader& reader, Clock::duration elapsed, Clock::time_point now) {
    reader.budget = std::min(2 * kBytesPerSecond,
                             reader.budget + kBytesPerSecond *
                                                 std::chrono::duration<double>(elapsed).count());
    if (reader.budget < 1) return;
    char chunk[4096];
    const size_t want = std::min(sizeof(chunk), static_cast<size_t>(reader.budget));
    const ssize_t n = ::recv(reader.fd, chunk, want, MSG_DONTWAIT);
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      ++closed_;
      closeReader(reader, now);
      return;
    }
    reader.budget -= static_cast<double>(n);
    reader.answer.take(chunk, static_cast<size_t>(n));
    if (reader.answer.status() == 503) {
      ++busy_;
      closeReader(reader, now);
    } else if (reader.answer.status() == 200 && !reader.counted) {
      reader.counted = true;
      ++reading_;
    }
  }

  void run() {
    const auto ends = Clock::now() + kFloodBound;
    auto last = Clock::now();
    while (!stopping_ && Clock::now() < ends) {
      const auto now = Clock::now();
      const auto elapsed = now - last;
      last = now;
      for (size_t i = 0; i < readers_.size(); ++i) {
        Reader& reader = readers_[i];
        if (reader.fd >= 0 && now - reader.since > lifeOf(i)) closeReader(reader, now);
        if (reader.fd < 0 && now - reader.since >= kReopenAfter) open(reader, now);
        if (reader.fd >= 0) read(reader, elapsed, now);
      }
      // Woken early only by a reader the server closed.
      std::vector<pollfd> waiting;
      for (const Reader& reader : readers_) waiting.push_back(pollfd{reader.fd, POLLRDHUP, 0});
      if (::poll(waiting.data(), waiting.size(), 50) <= 0) continue;
      for (size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i].revents != 0) hungUp(readers_[i], Clock::now());
      }
    }
  }

  // The server closed the connection, though the reader has not taken all that came on it:
  // told busy, when its answer's head says so, or its answer cut off.
  void hungUp(Reader& reader, Clock::time_point now) {
    char chunk[4096];
    while (!reader.answer.whole() && reader.answer.status() == 0) {
      const ssize_t n = ::recv(reader.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (n <= 0) break;
      reader.answer.take(chunk, static_cast<size_t>(n));
    }
    ++(reader.answer.status() == 503 ? busy_ : closed_);
    closeReader(reader, now);
  }

  const int port_;
  const in_addr_t from_;
  const std::string path_;
  std::vector<Reader> readers_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> reading_{0};
  std::atomic<int> asked_{0};
  std::atomic<int> busy_{0};
  std::atomic<int> closed_{0};
  std::thread thread_;
};

// ---- The site ----------------------------------------------------------------------------

// A published thread with a picture: the page's address and those of the files a browser
// fetches with it.
struct Thread {
  std::string page;
  std::string picture;
  std::vector<std::string> files;  // stylesheets and scripts of the page, then the picture
};

class NetworkRules : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    rlimit own{};  // the floods need a descriptor each on this side
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_GE(own.rlim_max, static_cast<rlim_t>(1024));
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    trustProxies({});
    server_.limitOpenFiles(kServerOpenFiles);
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // A member's thread showing a picture of `picture_bytes` bytes, published.
  Thread publishThread(size_t picture_bytes) {
    Thread thread;
    std::vector<std::unique_ptr<Browser>> authors = signedInMembers("harbour_author", 1);
    Browser& author = *authors.front();
    std::string png("\x89PNG\r\n\x1A\n", 8);
    png += "a picture of the harbour";
    png.resize(picture_bytes, 'p');
    Value uploaded = parsed(author.upload("/api/v1/attach/upload", "file", "harbour.png", png));
    EXPECT_TRUE(uploaded.value("success", false)) << uploaded.dump().substr(0, 300);
    thread.picture = uploaded["data"].value("public_url", "");
    Value post = author.api("/api/v1/post",
                            {{"title", "The harbour at dawn"},
                             {"body", "The quay before the boats: ![harbour](" + thread.picture + ")"},
                             {"board_id", "1"},
                             {"post_type", "text"}});
    EXPECT_TRUE(post.value("success", false)) << post.dump();
    thread.page = "/topic/" + std::to_string(post["data"].value("id", int64_t{0}));
    HttpResult page = author.get(thread.page);
    if (page.status == 301) {
      thread.page = page.header("Location");
      page = author.get(thread.page);
    }
    EXPECT_EQ(page.status, 200);
    for (const char* file : {"/static/css/thread.css", "/static/css/site.css",
                             "/static/js/texts.js", "/static/js/thread.js"}) {
      thread.files.push_back(addressIn(page.body, file));
    }
    EXPECT_NE(page.body.find(thread.picture), std::string::npos) << "the page shows no picture";
    thread.files.push_back(thread.picture);
    return thread;
  }

  // The whole address, as the page writes it (with its version), of `file`.
  static std::string addressIn(const std::string& page, const std::string& file) {
    const size_t at = page.find(file);
    EXPECT_NE(at, std::string::npos) << file << " is not on the page";
    if (at == std::string::npos) return file;
    return page.substr(at, page.find('"', at) - at);
  }

  std::string serverLog() { return readFile(dir_ / "server.log"); }
  // How many descriptors the server holds on the file stored at `storage_path`.
  size_t descriptorsOn(const std::string& storage_path) {
    size_t count = 0;
    std::error_code ec;
    const fs::path folder = "/proc/" + std::to_string(server_.pid()) + "/fd";
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::error_code link_ec;
      const fs::path target = fs::read_symlink(entry.path(), link_ec);
      if (!link_ec && target.string().ends_with(storage_path)) ++count;
    }
    return count;
  }
  void expectNoDescriptorLacking() {
    const std::string log = serverLog();
    EXPECT_EQ(log.find("Too many open files"), std::string::npos);
    EXPECT_EQ(log.find("Can't create TCP/IP socket"), std::string::npos);
  }
};

template <typename Condition>
bool waitUntil(Condition condition, Clock::duration within) {
  const auto deadline = Clock::now() + within;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(100));
  }
  return true;
}

// A browser opening `thread`: the page on one connection, kept open, then its five files at
// once on five more, as a browser does when the page came. Each connection's exchange, the
// page's first.
std::vector<Exchange> browserOpens(int port, const Thread& thread) {
  std::vector<Exchange> exchanges;
  exchanges.reserve(1 + thread.files.size());
  exchanges.push_back(ask(kVisitors, port, thread.page));
  settle(exchanges.front());
  if (!exchanges.front().answered()) return exchanges;  // a busy page names none of the files
  for (const std::string& file : thread.files) exchanges.push_back(ask(kVisitors, port, file));
  std::vector<Exchange*> files;
  for (size_t i = 1; i < exchanges.size(); ++i) files.push_back(&exchanges[i]);
  settle(files, Clock::now() + kAnswerWithin);
  return exchanges;
}

TEST_F(NetworkRules, ABrowserAmongCreepingHeadsOfAHundredNetworksLoadsAWholeThread) {
  const Thread thread = publishThread(40 * 1024);
  ASSERT_EQ(thread.files.size(), 5u);

  Flood flood(port_, 10, 100, 2);
  ASSERT_TRUE(waitUntil([&] { return flood.filledTheTable(); }, seconds(30)))
      << "the heads never filled the table: " << flood.summary();
  std::cerr << "when the browser comes: " << flood.summary() << "\n";

  Tally connections;
  std::vector<Tally> by_position(1 + thread.files.size());
  for (int round = 1; round <= 4; ++round) {
    std::vector<Exchange> exchanges = browserOpens(port_, thread);
    std::string outcomes;
    for (size_t i = 0; i < exchanges.size(); ++i) {
      connections.add(exchanges[i]);
      by_position[i].add(exchanges[i]);
      outcomes += " " + exchanges[i].path.substr(0, exchanges[i].path.find('?')) + " " +
                  exchanges[i].outcome() + " in " +
                  std::to_string(std::chrono::duration_cast<milliseconds>(exchanges[i].took)
                                     .count()) + " ms;";
      exchanges[i].close();
    }
    std::cerr << "round " << round << ":" << outcomes << "\n";
    std::this_thread::sleep_for(seconds(1));
  }
  flood.stop();
  std::cerr << flood.summary() << "\nthe browser's connections: " << connections.summary()
            << "\n";
  for (size_t i = 0; i < by_position.size(); ++i) {
    std::cerr << "  connection " << i + 1 << ": " << by_position[i].summary() << "\n";
  }
  EXPECT_TRUE(connections.atLeast(90)) << connections.summary();
  expectNoDescriptorLacking();
}

// A member uploads 5 MB at 100 KiB/s from an address of its own while creeping heads of a
// hundred networks fill the table: its connection, the file it spools to and its body keep
// their places until the upload is stored.
TEST_F(NetworkRules, AMembersSlowUploadFinishesBesideCreepingHeads) {
  constexpr size_t kBytes = 5'000'000;
  constexpr size_t kPiece = 10 * 1024;  // every 100 ms
  std::vector<std::unique_ptr<Browser>> members = signedInMembers("slow_uploader", 1);
  Browser& member = *members.front();
  Flood flood(port_, 10, 100, 2);
  ASSERT_TRUE(waitUntil([&] { return flood.filledTheTable(); }, seconds(30)))
      << "the heads never filled the table: " << flood.summary();

  const std::string boundary = "nbslowuploadboundary";
  std::string file("\x89PNG\r\n\x1A\n", 8);
  file.resize(kBytes, 'u');
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"slow.png\"\r\nContent-Type: image/png\r\n\r\n" +
                           file + "\r\n--" + boundary + "--\r\n";
  const std::string head = "POST /api/v1/attach/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Cookie: nb_user_sid=" + member.cookie("nb_user_sid") +
                           "\r\nX-CSRF-Token: " + member.csrf() +
                           "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  Exchange upload;
  upload.path = "/api/v1/attach/upload";
  upload.asked = Clock::now();
  upload.fd = connectFrom(loopback(50, 0, 1), port_);
  ASSERT_GE(upload.fd, 0);
  ASSERT_TRUE(sendAll(upload.fd, head));
  auto next = Clock::now();
  for (size_t sent = 0; sent < body.size(); sent += kPiece) {
    std::this_thread::sleep_until(next += milliseconds(100));
    ASSERT_TRUE(sendAll(upload.fd, std::string_view(body).substr(sent, kPiece)))
        << "the site closed the upload after " << sent << " bytes; " << flood.summary();
  }
  settle({&upload}, Clock::now() + kAnswerWithin);
  upload.close();
  std::cerr << flood.summary() << "\nthe upload: " << upload.outcome() << " after "
            << std::chrono::duration_cast<seconds>(Clock::now() - upload.asked).count() << " s\n";
  flood.stop();
  EXPECT_TRUE(upload.answered()) << upload.outcome();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE filename = 'slow.png' AND bytes = " +
                  std::to_string(kBytes)),
            1);
  expectNoDescriptorLacking();
}

// Two addresses fill the table with bodies: lazy ones whose byte comes late, or ones that come
// at just above the floor. A browser opens the thread four times and a guest comes every
// second on a new connection.
struct BodyFloodShape {
  FloodKind kind;
  int per_network;
};
void PrintTo(const BodyFloodShape& shape, std::ostream* out) {
  *out << "2 networks x " << shape.per_network << " " << nameOf(shape.kind);
}

class NetworkRulesBodies : public NetworkRules,
                           public ::testing::WithParamInterface<BodyFloodShape> {};

// A browser opens the thread four times, each time followed by four guests half a second apart,
// each on a new connection, while `flood` holds the table.
void browserAndGuestsBeside(Flood& flood, int port, const Thread& thread) {
  ASSERT_TRUE(waitUntil([&] { return flood.filledTheTable(); }, seconds(30)))
      << "the flood never filled the table: " << flood.summary();
  std::this_thread::sleep_for(seconds(1));
  std::cerr << "when the browser comes: " << flood.summary() << "\n";

  Tally browser, guests;
  for (int round = 1; round <= 4; ++round) {
    for (Exchange& exchange : browserOpens(port, thread)) {
      browser.add(exchange);
      if (!exchange.answered()) {
        std::cerr << "round " << round << ": " << exchange.path << " " << exchange.outcome()
                  << "\n";
      }
      exchange.close();
    }
    for (int guest = 0; guest < 4; ++guest) {
      Exchange exchange = ask(kVisitors, port, "/latest");
      settle(exchange);
      guests.add(exchange);
      exchange.close();
      std::this_thread::sleep_for(milliseconds(500));
    }
  }
  flood.stop();
  std::cerr << flood.summary() << "\nthe browser's connections: " << browser.summary()
            << "\nthe guests: " << guests.summary() << "\n";
  EXPECT_TRUE(browser.atLeast(90)) << browser.summary();
  EXPECT_TRUE(guests.atLeast(90)) << guests.summary();
}

TEST_P(NetworkRulesBodies, ABrowserAndGuestsAreServedBesideTwoAddressesOfBodies) {
  const Thread thread = publishThread(40 * 1024);
  const BodyFloodShape shape = GetParam();
  Flood flood(port_, 40, 2, shape.per_network, shape.kind);
  browserAndGuestsBeside(flood, port_, thread);
  expectNoDescriptorLacking();
}

// Two addresses hold 128 connections each that never send a byte, each reset just before its
// second is up and opened again at once: a connection that has sent nothing is a head of no
// bytes from its first moment, so the browser's and the guests' newcomers close them.
TEST_F(NetworkRules, ABrowserAndGuestsAreServedBesideTwoAddressesOfSilentConnections) {
  const Thread thread = publishThread(40 * 1024);
  Flood flood(port_, 45, 2, 128, FloodKind::kSilent);
  browserAndGuestsBeside(flood, port_, thread);
  expectNoDescriptorLacking();
}

// Two addresses hold 128 connections each that were answered after "Connection: close" and
// never close, each opened again at once when the site closes it: their newcomers close the
// lingering ones as fast as they come, and those closings count against the flood's own
// addresses, so the browser's and the guests' newcomers are never refused for them.
TEST_F(NetworkRules, ABrowserAndGuestsAreServedBesideTwoAddressesOfLingeringConnections) {
  const Thread thread = publishThread(40 * 1024);
  Flood flood(port_, 46, 2, 128, FloodKind::kLingering);
  browserAndGuestsBeside(flood, port_, thread);
  expectNoDescriptorLacking();
}

INSTANTIATE_TEST_SUITE_P(Floods, NetworkRulesBodies,
                         ::testing::Values(BodyFloodShape{FloodKind::kLazyBodies, 82},
                                           BodyFloodShape{FloodKind::kSlowBodies, 90}),
                         [](const ::testing::TestParamInfo<BodyFloodShape>& info) {
                           return std::string(info.param.kind == FloodKind::kLazyBodies
                                                  ? "LazyOneByteBodies"
                                                  : "BodiesAtTheFloor") +
                                  "Of" + std::to_string(info.param.per_network);
                         });

TEST_F(NetworkRules, GuestsReadAThreadAndItsLargePictureWhileOneAddressReadsItSlowly) {
  const Thread thread = publishThread(7'800'000);
  {
    Exchange whole = ask(kVisitors, port_, thread.picture);
    settle(whole);
    ASSERT_TRUE(whole.answered()) << whole.outcome();
    ASSERT_GE(whole.answer.bodyBytes(), 7'800'000u);
    whole.close();
  }

  SlowReaders readers(port_, loopback(20, 0, 1), 100, thread.picture);
  ASSERT_TRUE(waitUntil([&] { return readers.reading() >= 60 && readers.busy() > 0; },
                        seconds(30)))
      << "the readers never filled the table: " << readers.reading() << " reading; "
      << readers.summary();
  std::cerr << readers.reading() << " readers reading when the guests come\n";

  Tally requests;
  Tally pages, stylesheets, pictures;
  const std::string storage =
      row("SELECT storage_path FROM nb_attachments ORDER BY id DESC LIMIT 1").value("storage_path", "");
  size_t most_held = 0;
  for (int guest = 1; guest <= 20; ++guest) {
    most_held = std::max(most_held, descriptorsOn(storage));
    Exchange page = ask(kVisitors, port_, thread.page);
    settle(page);
    Exchange stylesheet = ask(kVisitors, port_, thread.files.front());
    Exchange picture = ask(kVisitors, port_, thread.picture);
    settle({&stylesheet, &picture}, Clock::now() + kAnswerWithin);
    if (picture.answered() && picture.answer.bodyBytes() < 7'800'000u) {
      ADD_FAILURE() << "guest " << guest << " got " << picture.answer.bodyBytes()
                    << " bytes of the picture";
    }
    for (Exchange* exchange : {&page, &stylesheet, &picture}) {
      requests.add(*exchange);
      exchange->close();
    }
    pages.add(page);
    stylesheets.add(stylesheet);
    pictures.add(picture);
    std::this_thread::sleep_for(seconds(1));
  }
  const int reading_at_the_end = readers.reading();
  readers.stop();
  std::cerr << readers.summary() << "; " << reading_at_the_end << " reading at the end; at most "
            << most_held << " descriptors on the picture at once\nthe guests' requests: "
            << requests.summary()
            << "\n  pages: " << pages.summary() << "\n  stylesheets: " << stylesheets.summary()
            << "\n  pictures: " << pictures.summary() << "\n";
  EXPECT_TRUE(requests.atLeast(90)) << requests.summary();
  expectNoDescriptorLacking();
}

// ---- One shared address among creeping heads ---------------------------------------------

// The visitors behind one shared address, for `kSharedTime`: kept-alive readers, phones and
// a fresh guest every second, each on threads of its own; what they asked and got.
class SharedAddress {
 public:
  static constexpr int kReaders = 50;
  static constexpr int kPhones = 3;
  static constexpr auto kSharedTime = seconds(40);

  // `creeper`: one of its clients sends a creeping head, and opens another when it is closed.
  SharedAddress(int port, bool creeper) : port_(port), creeper_(creeper) {}

  void run() {
    const auto ends = Clock::now() + kSharedTime;
    std::vector<std::thread> threads;
    if (creeper_) threads.emplace_back([this, ends] { creep(ends); });
    for (int i = 0; i < kReaders; ++i) {
      threads.emplace_back([this, i, ends] { reader(milliseconds(30 * i), ends); });
    }
    for (int i = 0; i < kPhones; ++i) {
      threads.emplace_back([this, i, ends] { phone(milliseconds(500 * i), ends); });
    }
    threads.emplace_back([this, ends] { guests(ends); });
    for (std::thread& thread : threads) thread.join();
  }

  Tally requests;   // every request of the address
  Tally two_piece;  // the phones' requests
  Tally guest_requests;
  Tally reader_requests;
  std::atomic<int> creeper_connections{0};

 private:
  static constexpr auto kReadEvery = milliseconds(1500);

  void record(const Exchange& exchange, Tally& own) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests.add(exchange);
    own.add(exchange);
  }

  // `/latest` every 1.5 s on a kept connection; when the server has closed that connection,
  // asked once more on a fresh one, as a browser does.
  void reader(milliseconds offset, Clock::time_point ends) {
    std::this_thread::sleep_for(offset);
    int kept = -1;
    for (auto next = Clock::now(); next < ends; next += kReadEvery) {
      std::this_thread::sleep_until(next);
      const bool reused = kept >= 0;
      Exchange exchange = reused ? onKept(std::exchange(kept, -1)) : onFresh();
      if (reused && exchange.closed && !exchange.answer.began()) {
        exchange.close();
        exchange = onFresh();
      }
      record(exchange, reader_requests);
      if (exchange.answered()) {
        kept = std::exchange(exchange.fd, -1);
      } else {
        exchange.close();
      }
    }
    if (kept >= 0) ::close(kept);
  }

  Exchange onFresh() {
    Exchange exchange = ask(kVisitors, port_, "/latest");
    settle(exchange);
    return exchange;
  }

  Exchange onKept(int fd) {
    Exchange exchange;
    exchange.path = "/latest";
    exchange.fd = fd;
    exchange.asked = Clock::now();
    if (sendAll(exchange.fd, getRequest("/latest"))) {
      settle(exchange);
    } else {
      exchange.closed = true;
    }
    return exchange;
  }

  // Every 1.5 s a request on a fresh connection whose head comes in two pieces, 0.5 s apart.
  void phone(milliseconds offset, Clock::time_point ends) {
    std::this_thread::sleep_for(offset);
    const std::string request = getRequest("/latest");
    const size_t half = request.size() / 2;
    for (auto next = Clock::now(); next < ends; next += kReadEvery) {
      std::this_thread::sleep_until(next);
      Exchange exchange;
      exchange.path = "/latest";
      exchange.asked = Clock::now();
      exchange.fd = connectFrom(kVisitors, port_);
      bool sent = exchange.fd >= 0 && sendAll(exchange.fd, request.substr(0, half));
      std::this_thread::sleep_for(milliseconds(500));
      sent = sent && sendAll(exchange.fd, request.substr(half));
      if (sent) {
        settle(exchange);
      } else {
        settle({&exchange}, Clock::now() + milliseconds(500));  // a busy answer, perhaps
        if (!exchange.answer.whole()) exchange.closed = true;
      }
      record(exchange, two_piece);
      exchange.close();
    }
  }

  void guests(Clock::time_point ends) {
    for (auto next = Clock::now(); next < ends; next += seconds(1)) {
      std::this_thread::sleep_until(next);
      Exchange exchange = ask(kVisitors, port_, "/latest");
      settle(exchange);
      record(exchange, guest_requests);
      exchange.close();
    }
  }

  // A byte of a head every half second on one connection at a time; a new one at once when
  // the site closes it.
  void creep(Clock::time_point ends) {
    while (Clock::now() < ends) {
      const int fd = connectFrom(kVisitors, port_);
      if (fd < 0 || !sendAll(fd, "GET /latest HTTP/1.1\r\n")) {
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(milliseconds(100));
        continue;
      }
      ++creeper_connections;
      while (Clock::now() < ends && sendAll(fd, "x")) {
        pollfd closed{fd, POLLIN, 0};
        if (::poll(&closed, 1, 500) > 0) break;
      }
      ::close(fd);
    }
  }

  const int port_;
  const bool creeper_;
  std::mutex mutex_;
};

struct HeadFloodShape {
  int networks;
  int per_network;
  bool creeper = false;  // one client of the shared address sends a creeping head
  int percent = 90;      // of its requests, and of its phones' two-piece heads, answered
};
void PrintTo(const HeadFloodShape& shape, std::ostream* out) {
  *out << shape.networks << " networks x " << shape.per_network << " heads"
       << (shape.creeper ? ", a creeping client behind the shared address" : "");
}

class NetworkRulesSharedAddress : public NetworkRules,
                                  public ::testing::WithParamInterface<HeadFloodShape> {};

TEST_P(NetworkRulesSharedAddress, AnswersTheSharedAddressAndItsTwoPieceHeads) {
  const HeadFloodShape shape = GetParam();
  Flood flood(port_, 30, shape.networks, shape.per_network);
  // Fewer heads than places may leave room until the shared address comes: all of them open,
  // and old enough to be closed for a newcomer, is enough.
  ASSERT_TRUE(waitUntil([&] { return flood.held() >= std::min(flood.size(), 150); }, seconds(30)))
      << "the heads never came: " << flood.summary();
  std::this_thread::sleep_for(seconds(1));
  std::cerr << "when the shared address comes: " << flood.summary() << "\n";

  SharedAddress shared(port_, shape.creeper);
  shared.run();
  flood.stop();
  std::cerr << flood.summary() << "\nthe creeping client opened "
            << shared.creeper_connections.load() << " connections; the shared address's requests: "
            << shared.requests.summary()
            << "\n  kept-alive readers: " << shared.reader_requests.summary()
            << "\n  two-piece heads: " << shared.two_piece.summary()
            << "\n  guests: " << shared.guest_requests.summary() << "\n";
  EXPECT_TRUE(shared.requests.atLeast(shape.percent)) << shared.requests.summary();
  EXPECT_TRUE(shared.two_piece.atLeast(shape.percent)) << shared.two_piece.summary();
  EXPECT_EQ(shared.two_piece.closed, 0) << "phones' requests cut off after their first piece";
  expectNoDescriptorLacking();
}

INSTANTIATE_TEST_SUITE_P(Floods, NetworkRulesSharedAddress,
                         ::testing::Values(HeadFloodShape{25, 6}, HeadFloodShape{100, 2},
                                           HeadFloodShape{25, 6, true, 95}),
                         [](const ::testing::TestParamInfo<HeadFloodShape>& info) {
                           return std::to_string(info.param.networks) + "NetworksOf" +
                                  std::to_string(info.param.per_network) +
                                  (info.param.creeper ? "WithACreepingClient" : "");
                         });

}  // namespace
}  // namespace nb::journey
