// Readers that ask for a large published file and never read it, from two addresses, on a site
// started with few open files: each such answer holds its socket and the file open. The table
// counts both and closes the answers nobody reads to make room, so a guest's page and a
// member's comment on fresh connections are answered throughout, and no descriptor is ever
// lacking: not for accepting, not for the database.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

constexpr rlim_t kServerOpenFiles = 256;  // about 160 places
constexpr int kReaders = 190;
constexpr size_t kFileBytes = 6 * 1024 * 1024;
constexpr auto kAttackTime = std::chrono::seconds(60);
// However loaded the machine, a visitor told busy tries again and is served within this.
constexpr auto kServedWithin = std::chrono::seconds(30);

// Connections from 127.0.0.2 and 127.0.0.3 with a tiny receive window, each asking for the file
// and reading nothing, opened again after `life` (as a client that gives up and retries) or at
// once when the server resets it.
class UnreadFileFlood {
 public:
  UnreadFileFlood(int port, std::string path) : port_(port), path_(std::move(path)) {
    thread_ = std::thread([this] { run(); });
  }
  ~UnreadFileFlood() { stop(); }

  void stop() {
    if (stopping_.exchange(true)) return;
    thread_.join();
    for (Reader& reader : readers_) closeReader(reader);
  }
  int opened() const { return opened_.load(); }

 private:
  struct Reader {
    int fd = -1;
    std::chrono::steady_clock::time_point opened_at;
  };
  static constexpr auto kLife = std::chrono::seconds(20);

  void open(Reader& reader, size_t index) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int window = 2048;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + static_cast<uint32_t>(index % 2));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port_));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET " + path_ + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
      ::close(fd);
      return;
    }
    reader.fd = fd;
    reader.opened_at = std::chrono::steady_clock::now();
    ++opened_;
  }

  static void closeReader(Reader& reader) {
    if (reader.fd >= 0) ::close(reader.fd);
    reader.fd = -1;
  }

  void run() {
    readers_.resize(kReaders);
    size_t next = 0;
    while (!stopping_) {
      // A few at a time, so the flood's life is spread out rather than in waves.
      for (int opened = 0; opened < 8; ++opened, ++next) {
        Reader& reader = readers_[next % readers_.size()];
        const bool expired = reader.fd >= 0 &&
                             std::chrono::steady_clock::now() - reader.opened_at > kLife;
        if (expired) closeReader(reader);
        if (reader.fd < 0) open(reader, next);
      }
      std::vector<pollfd> waiting;
      for (const Reader& reader : readers_) waiting.push_back(pollfd{reader.fd, POLLRDHUP, 0});
      ::poll(waiting.data(), waiting.size(), 50);
      for (size_t i = 0; i < waiting.size(); ++i) {
        if (waiting[i].revents & (POLLERR | POLLHUP | POLLRDHUP)) closeReader(readers_[i]);
      }
    }
  }

  const int port_;
  const std::string path_;
  std::vector<Reader> readers_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> opened_{0};
  std::thread thread_;
};

class UnreadAnswers : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_GE(own.rlim_max, static_cast<rlim_t>(kReaders + 128));
    own.rlim_cur = own.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    trustProxies({});  // the readers' addresses and the visitors' are client networks
    server_.limitOpenFiles(kServerOpenFiles);
    ASSERT_NO_FATAL_FAILURE(start());
  }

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
};

// Tries `attempt` until it is not told busy, for up to kServedWithin; its last status.
template <typename Attempt>
int untilServed(Attempt attempt) {
  const auto deadline = std::chrono::steady_clock::now() + kServedWithin;
  int status = 0;
  do {
    status = attempt();
    if (status != 503) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  } while (std::chrono::steady_clock::now() < deadline);
  return status;
}

TEST_F(UnreadAnswers, ReadersThatNeverReadAFileLockNobodyOutAndNoDescriptorLacks) {
  Browser member(port_);
  ASSERT_GT(registerMember(member, "harbour_pilot"), 0);
  HttpResult uploaded = member.upload("/api/v1/attach/upload", "file", "chart.pdf",
                                      "%PDF-1.4 " + std::string(kFileBytes, 'c'));
  Value file = parsed(uploaded);
  ASSERT_TRUE(file.value("success", false)) << uploaded.body.substr(0, 300);
  const std::string file_id = std::to_string(file["data"].value("id", int64_t{0}));
  Value post = member.api("/api/v1/post", {{"title", "Tide charts"},
                                          {"body", "The chart: [chart](/download/" + file_id + ")"},
                                          {"board_id", "1"},
                                          {"post_type", "text"}});
  ASSERT_TRUE(post.value("success", false)) << post.dump();
  const std::string post_id = std::to_string(post["data"].value("id", int64_t{0}));
  const std::string sid = member.cookie("nb_user_sid");
  const std::string download = "/download/" + file_id;
  {
    Browser guest(port_);
    HttpResult whole = guest.get(download);
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.body.size(), kFileBytes);
  }
  const std::string storage =
      row("SELECT storage_path FROM nb_attachments WHERE id = " + file_id).value("storage_path", "");
  ASSERT_FALSE(storage.empty());

  UnreadFileFlood flood(port_, download);
  size_t most_held = 0;
  int rounds = 0;
  int comments = 0;
  const auto until = std::chrono::steady_clock::now() + kAttackTime;
  while (std::chrono::steady_clock::now() < until) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    most_held = std::max(most_held, descriptorsOn(storage));
    const auto asked = std::chrono::steady_clock::now();
    const int page = untilServed([&] {
      Browser guest(port_);
      guest.setTimeout(kServedWithin);
      return static_cast<int>(guest.get("/latest").status);
    });
    EXPECT_EQ(page, 200) << "a guest's page";
    ++rounds;
    if (rounds % 2 == 1) {  // members may comment 30 times an hour
      ++comments;
      const int comment = untilServed([&]() -> int {
        Browser writer(port_);
        writer.setTimeout(kServedWithin);  // a slow answer on a loaded machine is still one
        writer.setCookie("nb_user_sid", sid);
        HttpResult probe = writer.get("/api/v1/session");  // busy, or the session's token
        if (probe.status != 200) return static_cast<int>(probe.status);
        Value session = parsed(probe);
        if (!session.is_object() || !session["data"].is_object()) return 500;
        HttpResult res = writer.postForm("/api/v1/comment",
                                         {{"post_id", post_id},
                                          {"parent_id", "0"},
                                          {"body", "Noted, round " + std::to_string(rounds) + "."},
                                          {"_csrf", session["data"].value("csrf", "")}});
        if (res.status != 200) return static_cast<int>(res.status);
        Value answer = parsed(res);
        if (answer.is_object() && answer.value("success", false)) return 200;
        ADD_FAILURE() << "the comment was refused: " << res.body.substr(0, 300);
        return 500;
      });
      EXPECT_EQ(comment, 200) << "a member's comment";
    }
    std::cerr << "round " << rounds << " served after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - asked).count()
              << " ms\n";
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  flood.stop();
  std::cerr << flood.opened() << " unread answers asked for; at most " << most_held
            << " descriptors on the file at once\n";
  EXPECT_GT(most_held, 10u) << "the readers never held the file open";
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_comments WHERE post_id = " + post_id), comments);

  const std::string log = readFile(dir_ / "server.log");
  EXPECT_EQ(log.find("Too many open files"), std::string::npos);
  EXPECT_EQ(log.find("Can't create TCP/IP socket"), std::string::npos);
  EXPECT_EQ(log.find("database: connection failed"), std::string::npos);
}

}  // namespace
}  // namespace nb::journey
