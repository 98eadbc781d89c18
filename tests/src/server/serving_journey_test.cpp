// The server as an operator runs it: uploads before and after sign-in, a stop in the middle of
// requests, files a crash leaves behind and a spool folder that cannot take more.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

// A bare TCP client: the tests here need bytes on the wire that a library would not send (a
// head without its body, half a body).
class RawSocket {
 public:
  explicit RawSocket(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Everything the server sends until it closes or `timeout` passes.
  std::string readUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

 private:
  int fd_ = -1;
};

constexpr const char* kBoundary = "nbservingboundary";

std::string uploadHead(const std::string& cookie, const std::string& csrf, uint64_t length) {
  std::string head = "POST /api/v1/attach/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: multipart/form-data; boundary=" +
                     std::string(kBoundary) + "\r\nContent-Length: " + std::to_string(length) +
                     "\r\n";
  if (!cookie.empty()) head += "Cookie: nb_user_sid=" + cookie + "\r\n";
  if (!csrf.empty()) head += "X-CSRF-Token: " + csrf + "\r\n";
  return head + "\r\n";
}

// A multipart body of one file part of `size` bytes: its opening and its closing.
std::string partOpening() {
  return "--" + std::string(kBoundary) +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\n";
}
std::string partClosing() { return "\r\n--" + std::string(kBoundary) + "--\r\n"; }

int statusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

size_t filesIn(const fs::path& dir) {
  std::error_code ec;
  size_t count = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) {
    ++count;
  }
  return count;
}

size_t filesUnder(const fs::path& dir) {
  std::error_code ec;
  size_t count = 0;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) ++count;
  }
  return count;
}

class ServingJourney : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    ASSERT_NO_FATAL_FAILURE(start());
  }
  fs::path spool() const { return dir_ / "cache/spool"; }
};

TEST_F(ServingJourney, AnonymousLargeUploadsNeverReachTheDisk) {
  constexpr uint64_t k32MiB = 32ull << 20;
  for (const std::string cookie : {"", "not-a-live-session"}) {
    RawSocket anonymous(port_);
    ASSERT_TRUE(anonymous.send(uploadHead(cookie, "", k32MiB)));
    const std::string answer = anonymous.readUntilClosed();
    EXPECT_EQ(statusOf(answer), 413) << "cookie '" << cookie << "': " << answer;
  }
  EXPECT_EQ(filesIn(spool()), 0u);

  // A member's upload of the same route may be larger than any form.
  Browser member(port_);
  ASSERT_GT(registerMember(member, "uploader"), 0);
  const std::string bytes(3 << 20, 'm');
  RawSocket upload(port_);
  const std::string body = partOpening() + bytes + partClosing();
  ASSERT_TRUE(upload.send(uploadHead(member.cookie("nb_user_sid"), member.csrf(), body.size())));
  ASSERT_TRUE(upload.send(body));
  const std::string answer = upload.readUntilClosed(std::chrono::seconds(3));
  EXPECT_EQ(statusOf(answer), 200) << answer.substr(0, 300);
  EXPECT_NE(answer.find("\"success\""), std::string::npos) << answer.substr(0, 300);
  EXPECT_EQ(filesIn(spool()), 0u) << "the spooled body goes with its request";
}

// HEAD of the session probe announces exactly the length its GET body has, for a visitor and
// for a member (same cookies).
TEST_F(ServingJourney, HeadOfTheSessionProbeAnnouncesTheLengthOfItsGet) {
  Browser visitor(port_);
  visitor.session();
  Browser member(port_);
  ASSERT_GT(registerMember(member, "header"), 0);
  for (Browser* browser : {&visitor, &member}) {
    HttpResult got = browser->get("/api/v1/session");
    HttpResult head = browser->request("HEAD", "/api/v1/session");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.header("Content-Length"), std::to_string(got.body.size())) << got.body;
  }
}

// A stop lets a request whose body is still arriving finish, refuses new connections, and
// ends the process with status 0.
TEST_F(ServingJourney, StopFinishesRequestsInFlight) {
  const std::string body = "username=nobody&password=wrong-pass-1";
  RawSocket slow(port_);
  ASSERT_TRUE(slow.send("POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
  HttpClient idle(port_);
  ASSERT_EQ(idle.get("/api/v1/session").status, 200);  // a keep-alive connection, now idle
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server_.signal(SIGTERM);
  // The listener closes soon after the signal, however busy the machine is; the request still
  // waiting for its body keeps the server running meanwhile (within its 10 s of grace).
  const auto refused_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (RawSocket(port_).connected() && std::chrono::steady_clock::now() < refused_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(RawSocket(port_).connected()) << "no new connections while stopping";
  ASSERT_TRUE(slow.send(body.substr(10)));
  const std::string answer = slow.readUntilClosed();
  EXPECT_EQ(statusOf(answer), 200) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"success\":false"), std::string::npos) << answer;
  const int status = server_.waitForExit(std::chrono::seconds(15));
  ASSERT_NE(status, -1) << "still running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ServingJourney, SpoolFilesOfAKilledServerAreGoneAtTheNextStart) {
  Browser member(port_);
  ASSERT_GT(registerMember(member, "crasher"), 0);
  RawSocket upload(port_);
  ASSERT_TRUE(upload.send(uploadHead(member.cookie("nb_user_sid"), member.csrf(), 8 << 20)));
  ASSERT_TRUE(upload.send(partOpening() + std::string(3 << 20, 'k')));  // spooled beyond 1 MiB
  for (int i = 0; i < 100 && filesIn(spool()) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(filesIn(spool()), 1u) << "the body is being spooled";
  server_.signal(SIGKILL);
  ASSERT_NE(server_.waitForExit(std::chrono::seconds(10)), -1);
  EXPECT_EQ(filesIn(spool()), 1u) << "a killed server leaves its spool file";
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(filesIn(spool()), 0u);
  EXPECT_NE(readFile(dir_ / "server.log").find("upload spool: removed 1 file"), std::string::npos);
}

// A spool folder that cannot take the body is the server's failure, not the member's, and a
// passing one: the envelope says the server cannot take uploads now (error code 503) in the
// member's language, one log line a minute names the path and the system's error, and nothing
// of the upload is left (no spool file, no stored file, no row). The folder is a file in its
// place, a read-only file system or a full one (the test build's hook makes the spool fail as
// those do).
TEST_F(ServingJourney, ASpoolThatCannotTakeTheBodyAnswersNoRoomAndLeavesNothing) {
  struct Case {
    const char* fault;  // NIMBORA_TEST_SPOOL_FAULT; null: a file where the folder was
    std::string log_line;
  };
  const std::string folder = fs::absolute(spool()).string();
  const std::vector<Case> cases = {
      {nullptr, "upload spool: create " + folder + ": Not a directory"},
      {"read-only", "upload spool: create " + folder + ": Read-only file system"},
      {"full", "upload spool: write " + folder + "/nimbora-upload-"},
  };
  int member_number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault ? c.fault : "not a directory");
    stop();
    fs::remove(dir_ / "server.log");
    if (c.fault) ::setenv("NIMBORA_TEST_SPOOL_FAULT", c.fault, 1);
    start();
    ::unsetenv("NIMBORA_TEST_SPOOL_FAULT");
    Browser member(port_);
    ASSERT_GT(registerMember(member, "spooler" + std::to_string(++member_number)), 0);
    if (!c.fault) {
      fs::remove_all(spool());
      std::ofstream(spool()) << "a file where the folder was";  // every spool file now fails
    }
    const size_t stored_before = filesUnder(dir_ / "filestore");
    for (const char* lang : {"", "?lang=zh-cn", ""}) {
      HttpResult res = member.upload(std::string("/api/v1/attach/upload") + lang, "file",
                                     "big.bin", std::string(2 << 20, 's'));
      Value answer = parsed(res);
      EXPECT_EQ(answer.value("success", true), false) << res.body;
      EXPECT_EQ(answer.value("error_code", 0), 503) << res.body;
      EXPECT_EQ(answer.value("message", ""),
                *lang ? "服务器暂时无法接收上传，请稍后重试"
                      : "The server cannot take uploads right now, please try again later")
          << res.body;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments"), 0);
    EXPECT_EQ(filesUnder(dir_ / "filestore"), stored_before);
    if (c.fault) {
      EXPECT_EQ(filesIn(spool()), 0u) << "no partial spool file is left";
    }
    const std::string log = readFile(dir_ / "server.log");
    const size_t first = log.find(c.log_line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("upload spool: ", first + 1), std::string::npos) << "one line a minute";
    if (std::string_view(c.fault ? c.fault : "") == "full") {
      EXPECT_NE(log.find("No space left on device", first), std::string::npos) << log;
    }
    if (!c.fault) {
      fs::remove(spool());
      fs::create_directories(spool());
    }
  }
}

}  // namespace
}  // namespace nb::journey
