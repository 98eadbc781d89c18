#include "platform/http/server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/http/compression.h"
#include "gunzip.h"
#include "raw_connection.h"
#include "tests/support/http_client.h"

namespace nb::http {
namespace {

namespace fs = std::filesystem;
using nb::http::testing::RawConnection;
using nb::testing::HeaderList;
using nb::testing::HttpClient;

std::string describeRequest(const Request& req) {
  std::string out = "method=" + req.method + "\npath=" + req.path + "\nraw_path=" + req.raw_path +
                    "\nquery=" + req.raw_query + "\nbody_bytes=" + std::to_string(req.body_bytes);
  for (const auto& [name, values] : req.postForm()) {
    for (const auto& value : values) out += "\nform " + name + "=" + value;
  }
  for (const auto& file : req.files()) {
    out += "\nfile " + file.field + " " + file.filename + " " + std::to_string(file.size) + " " +
           (file.temp_path.empty() ? "memory" : file.temp_path);
  }
  return out;
}

// The routes every server in these tests answers.
void testRoutes(const std::string& root, Request& req, Response& res) {
  const std::string& path = req.path;
  if (path.starts_with("/static/")) {
    serveDir(req, res, root, std::string_view(path).substr(8));
  } else if (path == "/throw") {
    res.setHeader("X-Half-Done", "1");
    throw std::runtime_error("boom");
  } else if (path == "/echo") {
    res.text(200, describeRequest(req));
  } else if (path == "/sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.queryValue("ms"))));
    res.text(200, req.queryValue("id"));
  } else if (path == "/inject") {
    res.setHeader("X-Test", "a\r\nSet-Cookie: evil=1");
    res.setHeader("Bad Name", "x");
    res.setHeader("Content-Length", "999");
    res.text(200, "ok");
  } else {
    res.text(404, "404 page not found");
  }
}

class TestServer {
 public:
  explicit TestServer(ServerOptions options, Handler handler = {}) {
    options.host = "127.0.0.1";
    options.port = 0;
    char pattern[] = "/tmp/nb_http_server_XXXXXX";
    base_ = ::mkdtemp(pattern);
    root_ = base_ + "/root";
    fs::create_directories(root_ + "/sub");
    std::ofstream(base_ + "/secret.txt") << "top secret";
    fs::create_symlink(base_ + "/secret.txt", root_ + "/link_out.txt");
    if (!handler) {
      handler = [root = root_](Request& req, Response& res) { testRoutes(root, req, res); };
    }
    server_ = std::make_unique<Server>(options, std::move(handler));
    EXPECT_FALSE(server_->listen());
    server_->start();
  }
  ~TestServer() {
    server_->stop();
    fs::remove_all(base_);
  }
  int port() const { return server_->port(); }
  Server& server() { return *server_; }
  const std::string& root() const { return root_; }
  std::string writeFile(const std::string& name, size_t size) {
    std::string content;
    for (size_t i = 0; i < size; ++i) content += static_cast<char>('A' + (i * 7) % 26);
    std::ofstream(root_ + "/" + name, std::ios::binary) << content;
    return content;
  }

 private:
  std::string base_;
  std::string root_;
  std::unique_ptr<Server> server_;
};

ServerOptions smallServer() {
  ServerOptions options;
  options.io_threads = 2;
  options.worker_threads = 4;
  return options;
}

std::string get(std::string_view path, std::string_view extra_headers = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra_headers) +
         "\r\n";
}

TEST(HttpServer, ServesStaticFilesWithRangesAndValidators) {
  TestServer server(smallServer());
  std::string content = server.writeFile("page.js", 5000);
  HttpClient client(server.port());

  auto full = client.get("/static/page.js");
  ASSERT_EQ(full.status, 200) << full.error;
  EXPECT_EQ(full.body, content);
  EXPECT_EQ(full.header("Content-Length"), "5000");
  EXPECT_EQ(full.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_FALSE(full.header("Date").empty());
  EXPECT_FALSE(full.headers.has("Server"));
  std::string etag = full.header("ETag");
  std::string modified = full.header("Last-Modified");

  auto part = client.get("/static/page.js", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, content.substr(0, 100));
  EXPECT_EQ(part.header("Content-Range"), "bytes 0-99/5000");
  EXPECT_EQ(client.get("/static/page.js", {{"Range", "bytes=-10"}}).body, content.substr(4990));

  auto beyond = client.get("/static/page.js", {{"Range", "bytes=9000-"}});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */5000");

  auto by_etag = client.get("/static/page.js", {{"If-None-Match", etag}});
  EXPECT_EQ(by_etag.status, 304);
  EXPECT_TRUE(by_etag.body.empty());
  EXPECT_EQ(client.get("/static/page.js", {{"If-Modified-Since", modified}}).status, 304);

  auto head = client.request("HEAD", "/static/page.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), "5000");
  EXPECT_TRUE(head.body.empty());

  EXPECT_EQ(client.get("/static/page.js").new_connections, 0);  // one kept-alive connection
}

// Files too large to keep in memory go out a piece at a time, more than the socket takes at
// once; a head that arrives in pieces is still read, and a reader that stops reading is cut
// off once the write timeout has passed, however much of the answer it took before.
TEST(HttpServer, LargeFilesReachSlowReadersAndStalledReadersAreCutOff) {
  TestServer server(smallServer());
  constexpr size_t kSize = 12 * 1024 * 1024;  // beyond what a stalled reader's sockets hold
  std::string content = server.writeFile("big.bin", kSize);

  RawConnection slow(server.port());
  ASSERT_TRUE(slow.send("GET /static/big.bin HTTP/1.1\r\nHo"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(slow.send("st: t\r\nRange: bytes=1000-\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the socket fills meanwhile
  auto ranged = slow.readResponses(1, std::chrono::seconds(30));
  ASSERT_EQ(ranged.size(), 1u);
  EXPECT_EQ(ranged[0].status, 206);
  EXPECT_TRUE(ranged[0].body == content.substr(1000)) << ranged[0].body.size();
  ASSERT_TRUE(slow.send(get("/static/big.bin")));  // the connection was kept
  auto whole = slow.readResponses(1, std::chrono::seconds(30));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_TRUE(whole[0].body == content) << whole[0].body.size();

  // An empty file streamed from disk is a complete answer, and the connection stays.
  std::ofstream(server.root() + "/empty.txt").flush();
  TestServer streaming(smallServer(), [root = server.root()](Request& req, Response& res) {
    serveFile(req, res, root + req.path);
  });
  RawConnection twice(streaming.port());
  ASSERT_TRUE(twice.send(get("/empty.txt") + get("/big.bin")));
  auto streamed = twice.readResponses(2, std::chrono::seconds(30));
  ASSERT_EQ(streamed.size(), 2u);
  EXPECT_EQ(streamed[0].status, 200);
  EXPECT_EQ(streamed[0].body, "");
  EXPECT_TRUE(streamed[1].body == content) << streamed[1].body.size();

  ServerOptions hasty = smallServer();
  hasty.write_timeout_sec = 1;
  TestServer cutting(hasty);
  cutting.writeFile("big.bin", kSize);
  RawConnection stalled(cutting.port());
  ASSERT_TRUE(stalled.send(get("/static/big.bin")));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(stalled.waitForClose(std::chrono::seconds(10)));
  EXPECT_LT(stalled.unread().size(), kSize);
}

TEST(HttpServer, HeadOfAHandlerAnswerHasItsLengthButNoBody) {
  TestServer server(smallServer());
  RawConnection raw(server.port());
  ASSERT_TRUE(raw.send(get("/sleep?ms=0&id=abc")));
  auto got = raw.readResponses(1);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].body, "abc");
  ASSERT_TRUE(raw.send("HEAD /sleep?ms=0&id=abc HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(raw.waitForClose(std::chrono::seconds(10)));
  const std::string& head = raw.unread();
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(got[0].body.size()) + "\r\n"),
            std::string::npos)
      << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;  // no body after the head
}

TEST(HttpServer, DecodesPathsQueriesAndForms) {
  TestServer server(smallServer());
  HttpClient client(server.port());
  auto res = client.postForm("/echo?q=%C3%A9&a=query", {{"a", {"body 1", "x&y"}}});
  ASSERT_EQ(res.status, 200) << res.error;
  EXPECT_NE(res.body.find("query=q=%C3%A9&a=query"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("form a=body 1\nform a=x&y"), std::string::npos) << res.body;

  EXPECT_NE(client.get("/ech%6F").body.find("raw_path=/ech%6F"), std::string::npos);
  EXPECT_EQ(client.get("/bad%zz").status, 400);
  EXPECT_EQ(client.get("/nul%00").status, 400);
}

TEST(HttpServer, MultipartUploadsAreSpooledAndCleanedUp) {
  TestServer server(smallServer());
  HttpClient client(server.port());
  std::string big(1500000, 'u');
  std::string body =
      "--XYZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nhi\r\n"
      "--XYZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      big + "\r\n--XYZ--\r\n";
  auto res = client.post("/echo", body, "multipart/form-data; boundary=XYZ");
  ASSERT_EQ(res.status, 200) << res.error;
  EXPECT_NE(res.body.find("form title=hi"), std::string::npos) << res.body;
  EXPECT_NE(res.body.find("body_bytes=" + std::to_string(body.size())), std::string::npos);
  size_t at = res.body.find("file f a.bin 1500000 /");
  ASSERT_NE(at, std::string::npos) << res.body;
  std::string temp_path = res.body.substr(res.body.find('/', at));
  EXPECT_FALSE(fs::exists(temp_path)) << temp_path;
}

TEST(HttpServer, TooLargeBodiesGet413WithoutBeingRead) {
  ServerOptions options = smallServer();
  options.max_body_bytes = 64 * 1024;
  TestServer server(options);
  HttpClient client(server.port());
  std::string at_limit(64 * 1024, 'b');
  EXPECT_EQ(client.post("/echo", at_limit).status, 200);
  EXPECT_EQ(client.post("/echo", at_limit + "x").status, 413);

  auto with_expect =
      client.request("POST", "/echo", {{"Expect", "100-continue"}}, std::string(1 << 20, 'e'));
  EXPECT_EQ(with_expect.status, 413);

  // A chunked body has no length up front: the limit applies while it is read.
  RawConnection raw(server.port());
  std::string chunk(32 * 1024, 'c');
  std::string request = "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 3; ++i) request += "8000\r\n" + chunk + "\r\n";
  raw.send(request);
  auto answers = raw.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 413);
  EXPECT_TRUE(raw.waitForClose(std::chrono::seconds(10)));
}

TEST(HttpServer, Expect100ContinueGetsTheBodyRead) {
  TestServer server(smallServer());
  RawConnection raw(server.port());
  raw.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  auto interim = raw.readResponses(1);
  ASSERT_EQ(interim.size(), 1u);
  EXPECT_EQ(interim[0].status, 100);
  raw.send("hello");
  auto final_answer = raw.readResponses(1);
  ASSERT_EQ(final_answer.size(), 1u);
  EXPECT_EQ(final_answer[0].status, 200);
  EXPECT_NE(final_answer[0].body.find("body_bytes=5"), std::string::npos);
}

TEST(HttpServer, AThrowingHandlerEndsOnlyItsOwnRequest) {
  TestServer server(smallServer());
  HttpClient client(server.port());
  auto failed = client.get("/throw");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "500 internal server error");
  EXPECT_FALSE(failed.headers.has("X-Half-Done"));
  auto next = client.get("/echo");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.new_connections, 0);
}

TEST(HttpServer, PipelinedRequestsAreAnsweredInOrder) {
  TestServer server(smallServer());
  RawConnection raw(server.port());
  ASSERT_TRUE(raw.send(get("/sleep?ms=150&id=first") + get("/sleep?ms=0&id=second") +
                       get("/sleep?ms=20&id=third")));
  auto answers = raw.readResponses(3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].body, "first");
  EXPECT_EQ(answers[1].body, "second");
  EXPECT_EQ(answers[2].body, "third");
}

TEST(HttpServer, ClientsThatDisconnectMidRequestDoNotDisturbOthers) {
  TestServer server(smallServer());
  {
    RawConnection half_body(server.port());
    half_body.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n0123456789");
    RawConnection half_head(server.port());
    half_head.send("GET /echo HTTP/1.1\r\nHost: t\r\nX-Partial: ");
    RawConnection gone_during_handler(server.port());
    gone_during_handler.send(get("/sleep?ms=100&id=x"));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // let the handler finish
  HttpClient client(server.port());
  EXPECT_EQ(client.get("/echo").status, 200);
}

TEST(HttpServer, IdleKeepAliveConnectionsHoldNoWorker) {
  ServerOptions options = smallServer();
  options.worker_threads = 2;
  options.max_connections_per_client = 0;
  TestServer server(options);
  std::vector<RawConnection> idle;
  for (int i = 0; i < 500; ++i) {
    idle.emplace_back(server.port());
    ASSERT_TRUE(idle.back().connected()) << i;
    if (i % 2 == 0) {  // half have finished a request and wait for the next one
      ASSERT_TRUE(idle.back().send(get("/echo")));
      ASSERT_EQ(idle.back().readResponses(1).size(), 1u) << i;
    }
  }
  HttpClient client(server.port());
  client.setTimeout(std::chrono::seconds(5));
  auto fresh = client.get("/echo");
  EXPECT_EQ(fresh.status, 200) << fresh.error;
}

TEST(HttpServer, ServeDirNeverLeavesItsFolder) {
  TestServer server(smallServer());
  server.writeFile("ok.txt", 10);
  HttpClient client(server.port());
  ASSERT_EQ(client.get("/static/ok.txt").status, 200);
  const std::vector<std::pair<std::string, int>> attempts = {
      {"/static/../secret.txt", 404},
      {"/static/%2e%2e/secret.txt", 404},
      {"/static/%2E%2E%2Fsecret.txt", 404},
      {"/static/..%2f..%2fsecret.txt", 404},
      {"/static/..%5csecret.txt", 404},
      {"/static/%5c..%5csecret.txt", 404},
      {"/static/%252e%252e/secret.txt", 404},
      {"/static//" + fs::path(server.root()).parent_path().string() + "/secret.txt", 404},
      {"/static/link_out.txt", 404},
      {"/static/sub/", 404},
      {"/static/sub", 404},
      {"/static/", 404},
      {"/static/ok.txt%00.png", 400},
      {"/static/%zz", 400},
  };
  for (const auto& [path, status] : attempts) {
    auto res = client.get(path);
    EXPECT_EQ(res.status, status) << path;
    EXPECT_EQ(res.body.find("top secret"), std::string::npos) << path;
  }
}

TEST(HttpServer, HandlerHeadersCannotBreakTheMessage) {
  TestServer server(smallServer());
  RawConnection raw(server.port());
  raw.send(get("/inject") + get("/echo"));
  auto answers = raw.readResponses(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].body, "ok");
  EXPECT_NE(answers[0].head.find("X-Test: a  Set-Cookie: evil=1\r\n"), std::string::npos);
  EXPECT_EQ(answers[0].head.find("\r\nSet-Cookie"), std::string::npos);
  EXPECT_EQ(answers[0].head.find("Bad Name"), std::string::npos);
  EXPECT_EQ(answers[0].head.find("999"), std::string::npos);
  EXPECT_EQ(answers[1].status, 200);
}

TEST(HttpServer, MalformedRequestsAreRefused) {
  ServerOptions options = smallServer();
  options.max_header_bytes = 8 * 1024;
  TestServer server(options);
  const std::vector<std::pair<std::string, int>> cases = {
      {"GET /echo HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(16 * 1024, 'h') + "\r\n\r\n", 431},
      {"NONSENSE\r\n\r\n", 400},
      {"GET /echo HTTP/1.1\r\nBad Header\r\n\r\n", 400},
      {"POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: abc\r\n\r\n", 400},
      {"GET * HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET /echo HTTP/1.1\r\n\r\n", 400},  // HTTP/1.1 without Host
      {"GET /echo HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
  };
  for (const auto& [request, status] : cases) {
    RawConnection raw(server.port());
    raw.send(request);
    auto answers = raw.readResponses(1);
    ASSERT_EQ(answers.size(), 1u) << request.substr(0, 40);
    EXPECT_EQ(answers[0].status, status) << request.substr(0, 40);
    EXPECT_TRUE(raw.waitForClose(std::chrono::seconds(10)));
  }
}

TEST(HttpServer, SlowAndIdleClientsAreDropped) {
  ServerOptions options = smallServer();
  options.read_timeout_sec = 1;
  options.idle_timeout_sec = 1;
  TestServer server(options);
  RawConnection silent(server.port());
  RawConnection slow_head(server.port());
  slow_head.send("GET /echo HTTP/1.1\r\nHost: t\r\n");
  RawConnection slow_body(server.port());
  slow_body.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n12");
  EXPECT_TRUE(silent.waitForClose(std::chrono::seconds(10)));
  EXPECT_TRUE(slow_head.waitForClose(std::chrono::seconds(10)));
  EXPECT_TRUE(slow_body.waitForClose(std::chrono::seconds(10)));
}

TEST(HttpServer, HTTP10ClosesUnlessAskedToKeepAlive) {
  TestServer server(smallServer());
  RawConnection closing(server.port());
  closing.send("GET /echo HTTP/1.0\r\n\r\n");
  auto answers = closing.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].head.starts_with("HTTP/1.0 200")) << answers[0].head;
  EXPECT_TRUE(closing.waitForClose(std::chrono::seconds(10)));

  RawConnection kept(server.port());
  kept.send("GET /echo HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_EQ(kept.readResponses(1).size(), 1u);
  kept.send("GET /echo HTTP/1.0\r\n\r\n");
  EXPECT_EQ(kept.readResponses(1).size(), 1u);
}

TEST(HttpServer, AFullQueueAnswers503AtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool release = false;
  ServerOptions options = smallServer();
  options.worker_threads = 1;
  options.max_queued_requests = 1;
  TestServer server(options, [&](Request& req, Response& res) {
    if (req.path == "/block") {
      std::unique_lock lock(mutex);
      ++entered;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    }
    res.text(200, "done");
  });
  RawConnection busy(server.port());
  busy.send(get("/block"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered == 1; }));
  }
  RawConnection queued(server.port());
  queued.send(get("/block"));
  std::vector<nb::http::testing::RawResponse> refused;
  for (int attempt = 0; attempt < 100 && refused.empty(); ++attempt) {
    // The queued request may not have reached the queue yet; retry until the queue is full.
    RawConnection extra(server.port());
    extra.send(get("/x"));
    auto answer = extra.readResponses(1, std::chrono::milliseconds(200));
    if (!answer.empty() && answer[0].status == 503) refused = answer;
  }
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].body, "503 service unavailable");
  EXPECT_NE(refused[0].head.find("\r\nRetry-After: 5"), std::string::npos) << refused[0].head;
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(busy.readResponses(1).size(), 1u);
  EXPECT_EQ(queued.readResponses(1).size(), 1u);
}

// Requests the server is told never wait are answered on the I/O thread, even while every
// worker is stuck; a throwing handler there still ends only its own request, and a predicate
// that throws sends the request to the pool.
TEST(HttpServer, InlineRequestsAreAnsweredWhileEveryWorkerIsBusy) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  ServerOptions options = smallServer();
  options.worker_threads = 1;
  options.answers_inline = [](const Request& req) {
    if (req.path == "/predicate-throws") throw std::runtime_error("no idea");
    return req.path.starts_with("/static/") || req.path == "/throw";
  };
  std::string root;
  TestServer server(options, [&](Request& req, Response& res) {
    if (req.path == "/block" || req.path == "/predicate-throws") {
      std::unique_lock lock(mutex);
      entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      res.text(200, "released");
      return;
    }
    testRoutes(root, req, res);
  });
  root = server.root();
  std::string content = server.writeFile("inline.txt", 3000);

  RawConnection busy(server.port());
  busy.send(get("/block"));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  RawConnection raw(server.port());
  ASSERT_TRUE(raw.send(get("/static/inline.txt") + get("/throw") + get("/static/missing.txt")));
  auto answers = raw.readResponses(3, std::chrono::seconds(5));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[0].body, content);
  EXPECT_EQ(answers[1].status, 500);
  EXPECT_EQ(answers[2].status, 404);

  RawConnection to_pool(server.port());
  to_pool.send(get("/predicate-throws"));
  EXPECT_TRUE(to_pool.readResponses(1, std::chrono::milliseconds(200)).empty());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(busy.readResponses(1).size(), 1u);
  auto pooled = to_pool.readResponses(1);
  ASSERT_EQ(pooled.size(), 1u);
  EXPECT_EQ(pooled[0].body, "released");
}

// A handler that blocks the one worker until released, to fill the queue behind it.
class BlockingHandler {
 public:
  Handler handler() {
    return [this](Request& req, Response& res) {
      if (req.path == "/block") {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
      if (req.path == "/count") ++counted_;
      res.text(200, "done");
    };
  }
  bool waitUntilEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_ > 0; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  int counted() const { return counted_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
  std::atomic<int> counted_ = 0;
};

// Work whose client is gone, or that waited too long for a worker, is never started.
TEST(HttpServer, QueuedRequestsNobodyWaitsForAreSkipped) {
  BlockingHandler blocking;
  ServerOptions options = smallServer();
  options.worker_threads = 1;
  options.max_queue_wait_ms = 200;
  TestServer server(options, blocking.handler());
  RawConnection busy(server.port());
  busy.send(get("/block"));
  ASSERT_TRUE(blocking.waitUntilEntered());
  {
    RawConnection gone(server.port());
    gone.send(get("/count"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it reach the queue
  }
  RawConnection waiting(server.port());
  waiting.send(get("/count"));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  blocking.release();
  ASSERT_EQ(busy.readResponses(1).size(), 1u);
  auto late = waiting.readResponses(1);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].status, 503);
  EXPECT_NE(late[0].head.find("\r\nRetry-After: 5"), std::string::npos) << late[0].head;
  EXPECT_TRUE(waiting.waitForClose(std::chrono::seconds(10)));
  HttpClient client(server.port());
  EXPECT_EQ(client.get("/count").status, 200);
  EXPECT_EQ(blocking.counted(), 1);  // only the last one ran
}

// Connections beyond the per-client cap are answered 503 once their request has come, while
// the ones already open keep working; an address the server is told forwards many clients is
// not capped.
TEST(HttpServer, PerClientCapRefusesNewConnectionsOnly) {
  struct Case {
    std::string name;
    size_t total;
    size_t per_client;
    bool loopback_unlimited;
    size_t admitted;
  };
  const std::vector<Case> cases = {
      {"per client", 0, 3, false, 3},
      {"forwarding address", 0, 3, true, 6},
  };
  for (const auto& c : cases) {
    ServerOptions options = smallServer();
    options.max_connections = c.total;
    options.max_connections_per_client = c.per_client;
    if (c.loopback_unlimited) {
      options.unlimited_client = [](std::string_view ip) { return ip == "127.0.0.1"; };
    }
    TestServer server(options);
    std::vector<RawConnection> open;
    for (size_t i = 0; i < 6; ++i) {
      RawConnection conn(server.port());
      ASSERT_TRUE(conn.send(get("/echo")));
      auto answers = conn.readResponses(1);
      ASSERT_EQ(answers.size(), 1u) << c.name << " " << i;
      if (i < c.admitted) {
        EXPECT_EQ(answers[0].status, 200) << c.name << " " << i;
        open.push_back(std::move(conn));
        continue;
      }
      EXPECT_EQ(answers[0].status, 503) << c.name << " " << i;
      EXPECT_NE(answers[0].head.find("Retry-After: 5"), std::string::npos) << c.name;
      EXPECT_NE(answers[0].head.find("Connection: close"), std::string::npos) << c.name;
      EXPECT_TRUE(conn.waitForClose(std::chrono::seconds(10))) << c.name;
    }
    for (auto& conn : open) {  // the admitted ones were never disturbed
      ASSERT_TRUE(conn.send(get("/echo")));
      auto answers = conn.readResponses(1);
      ASSERT_EQ(answers.size(), 1u) << c.name;
      EXPECT_EQ(answers[0].status, 200) << c.name;
    }
    open.front().close();  // a closed connection frees its place
    bool admitted_again = false;
    for (int attempt = 0; attempt < 50 && !admitted_again; ++attempt) {
      RawConnection conn(server.port());
      conn.send(get("/echo"));
      auto answers = conn.readResponses(1);
      admitted_again = !answers.empty() && answers[0].status == 200;
      if (!admitted_again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(admitted_again) << c.name;
  }
}

// At the total cap a new connection is admitted and the connection that has waited longest for
// its next request, a second or more, is closed to make room, so idle connections cannot lock
// clients out. One that has just been answered, or is in the middle of a request, is never
// closed for it: with none to close the newcomer is answered 503.
TEST(HttpServer, AtTheTotalCapTheLongestIdleConnectionMakesRoom) {
  ServerOptions options = smallServer();
  options.max_connections = 3;
  options.max_connections_per_client = 0;
  TestServer server(options);
  auto answered = [](RawConnection& conn) {
    if (!conn.send(get("/echo"))) return 0;
    auto answers = conn.readResponses(1);
    return answers.empty() ? 0 : answers[0].status;
  };
  const auto long_enough = std::chrono::milliseconds(1200);
  std::vector<RawConnection> idle;
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(server.port());
    ASSERT_EQ(answered(idle.back()), 200) << i;
  }
  std::this_thread::sleep_for(long_enough);
  ASSERT_EQ(answered(idle[1]), 200);  // idle[0] has now waited longest, then idle[2]
  RawConnection fourth(server.port());
  EXPECT_EQ(answered(fourth), 200);
  EXPECT_TRUE(idle[0].waitForClose(std::chrono::seconds(10)));
  RawConnection fifth(server.port());
  EXPECT_EQ(answered(fifth), 200);
  EXPECT_TRUE(idle[2].waitForClose(std::chrono::seconds(10)));
  // idle[1], fourth and fifth were answered a moment ago: the newcomer is refused.
  RawConnection sixth(server.port());
  EXPECT_EQ(answered(sixth), 503);
  EXPECT_EQ(answered(idle[1]), 200);

  // Every place taken by a request being served or sending its body at the floor: nothing to
  // close, so the newcomer is refused. A body that has brought less than the floor a second
  // after its head does no work: it is closed for the next newcomer.
  ServerOptions busy_options = smallServer();
  busy_options.max_connections = 2;
  busy_options.max_connections_per_client = 0;
  TestServer busy(busy_options);
  RawConnection sending_body(busy.port()), served(busy.port());
  ASSERT_TRUE(sending_body.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 4096\r\n\r\n" +
                                std::string(2048, 'b')));
  ASSERT_TRUE(served.send(get("/sleep?ms=2500&id=served")));
  std::this_thread::sleep_for(long_enough);
  RawConnection refused(busy.port());
  EXPECT_EQ(answered(refused), 503);
  ASSERT_TRUE(sending_body.send(std::string(2048, 'b')));
  for (RawConnection* conn : {&sending_body, &served}) {
    auto done = conn->readResponses(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].status, 200);
  }
  served.close();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // its place comes back
  RawConnection lazy(busy.port());
  ASSERT_TRUE(lazy.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n"));
  ASSERT_TRUE(sending_body.send(get("/sleep?ms=3000&id=busy")));  // the other place works
  std::this_thread::sleep_for(long_enough);
  RawConnection newcomer(busy.port());
  EXPECT_EQ(answered(newcomer), 200);
  EXPECT_TRUE(lazy.waitForClose(std::chrono::seconds(10)));
}

// A connection that was told it closes and has had its answer only lingers for its client to
// close: clients that keep such connections open do not hold the table against a newcomer.
TEST(HttpServer, AtTheCapConnectionsLingeringAfterTheirLastAnswerMakeRoom) {
  ServerOptions options = smallServer();
  options.max_connections = 3;
  options.max_connections_per_client = 0;
  TestServer server(options);
  std::vector<RawConnection> lingering;
  for (int i = 0; i < 3; ++i) {
    lingering.emplace_back(server.port());
    ASSERT_TRUE(lingering.back().send(get("/echo", "Connection: close\r\n")));
    auto answers = lingering.back().readResponses(1);
    ASSERT_EQ(answers.size(), 1u) << i;
    ASSERT_EQ(answers[0].status, 200) << i;
  }
  RawConnection newcomer(server.port());
  ASSERT_TRUE(newcomer.send(get("/echo")));
  auto answers = newcomer.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
}

// Request heads that creep fill the table: room for a newcomer is made by closing the oldest
// unfinished head of the client network that holds the most places (an IPv6 client by its
// /64; a proxy's connections by the client they forward, known from the head's fields as they
// come), so the few networks that hold the table lose their own heads first, and the others
// are answered when they end.
TEST(HttpServer, AtTheCapTheNetworkHoldingMostPlacesLosesItsOldestUnfinishedHead) {
  ServerOptions options = smallServer();
  options.max_connections = 6;
  options.head_stall_sec = 60;  // only making room closes a head here
  options.unlimited_client = [](std::string_view) { return true; };  // all through a proxy
  options.body_client = [](const RequestHead& head) {
    return std::string(head.header ? head.header("X-Forwarded-For") : "");
  };
  TestServer server(options);
  struct Head {
    std::string name;
    std::string client;
  };
  // Oldest first. a: three heads; b: two, from one IPv6 /64; c: one, the oldest of all.
  const std::vector<Head> heads = {{"c0", "203.0.113.9"},     {"a0", "198.51.100.7"},
                                   {"b0", "2001:db8:1:1::5"}, {"a1", "198.51.100.7"},
                                   {"b1", "2001:db8:1:1::9"}, {"a2", "198.51.100.7"}};
  std::vector<RawConnection> conns;
  for (const Head& head : heads) {
    conns.emplace_back(server.port());
    ASSERT_TRUE(conns.back().send("GET /echo?" + head.name + " HTTP/1.1\r\nX-Forwarded-For: " +
                                  head.client + "\r\nHost: t\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // a holds three places; then a and b two each, b's head the older; then a two.
  std::vector<RawConnection> newcomers;
  for (size_t closed : {1u, 2u, 3u}) {
    newcomers.emplace_back(server.port());
    ASSERT_TRUE(newcomers.back().send(get("/echo")));
    auto answers = newcomers.back().readResponses(1);
    ASSERT_EQ(answers.size(), 1u) << heads[closed].name;
    EXPECT_EQ(answers[0].status, 200) << heads[closed].name;
    EXPECT_TRUE(conns[closed].waitForClose(std::chrono::seconds(10))) << heads[closed].name;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (size_t i : {0u, 4u, 5u}) {
    ASSERT_TRUE(conns[i].send("\r\n")) << heads[i].name;
    auto answers = conns[i].readResponses(1);
    ASSERT_EQ(answers.size(), 1u) << heads[i].name << " was closed";
    EXPECT_EQ(answers[0].status, 200) << heads[i].name;
  }
}

// A head whose bytes stop coming is closed after the head stall time, long before the read
// timeout; one that keeps creeping lives on, but the whole head still has the read timeout.
TEST(HttpServer, HeadsThatStopComingAreClosedAndCreepingOnesEndWithinTheReadTimeout) {
  ServerOptions options = smallServer();
  options.head_stall_sec = 1;
  options.read_timeout_sec = 3;
  TestServer server(options);
  RawConnection stopped(server.port()), finishing(server.port()), endless(server.port());
  for (RawConnection* conn : {&stopped, &finishing, &endless}) {
    ASSERT_TRUE(conn->send("GET /echo HTTP/1.1\r\nHost: t\r\n"));
  }
  bool endless_closed = false;
  for (int i = 0; i < 30 && !endless_closed; ++i) {  // a field every 300 ms, for up to 9 s
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (i < 6) {
      ASSERT_TRUE(finishing.send("X-Step: " + std::to_string(i) + "\r\n")) << i;
    }
    if (i == 6) {
      ASSERT_TRUE(finishing.send("\r\n"));
    }
    endless_closed = !endless.send("X-Step: 1\r\n") ||
                     endless.waitForClose(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(endless_closed);
  EXPECT_TRUE(stopped.waitForClose(std::chrono::seconds(1)));
  auto answers = finishing.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
}

// A connection picked to make room whose next request is already in its socket, though its
// I/O thread has not read it yet, is answered rather than closed.
TEST(HttpServer, AConnectionPickedToMakeRoomStillAnswersTheRequestItSent) {
  ServerOptions options = smallServer();
  options.io_threads = 2;  // connections take the threads in turn, the first one's accepts
  options.max_connections = 4;
  options.max_connections_per_client = 0;
  options.answers_inline = [](const Request& req) { return req.queryValue("inline") == "1"; };
  TestServer server(options);
  std::vector<RawConnection> conns;
  for (int i = 0; i < 4; ++i) conns.emplace_back(server.port());
  RawConnection& picked = conns[1];   // on the second thread
  RawConnection& blocker = conns[3];  // on the second thread too
  ASSERT_TRUE(picked.send(get("/echo")));
  ASSERT_EQ(picked.readResponses(1).size(), 1u);
  for (int i : {0, 2}) ASSERT_TRUE(conns[i].send("GET /echo HTTP/1.1\r\n"));  // busy, not idle
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_TRUE(blocker.send(get("/sleep?ms=800&id=blocker&inline=1")));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the second thread is stuck
  ASSERT_TRUE(picked.send(get("/sleep?ms=1&id=second")));
  RawConnection newcomer(server.port());  // at the cap: the picked one is asked to close
  ASSERT_TRUE(newcomer.send(get("/echo")));
  auto newcomer_answer = newcomer.readResponses(1);
  ASSERT_EQ(newcomer_answer.size(), 1u);
  auto answers = picked.readResponses(1);
  ASSERT_EQ(answers.size(), 1u) << "closed with its request unanswered";
  EXPECT_EQ(answers[0].body, "second");
  EXPECT_EQ(blocker.readResponses(1).size(), 1u);
}

// A client that reads an answer a little at a time (8 KiB every 125 ms) until told to hurry,
// then takes the rest at once; how much of the answer's body it got before the answer ended or
// the connection closed.
class SlowReader {
 public:
  SlowReader(int port, const std::string& request) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval timeout{30, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0 ||
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) <= 0) {
      ADD_FAILURE() << "the slow reader could not ask";
    }
    thread_ = std::thread([this] { read(); });
  }
  ~SlowReader() {
    hurry();
    if (fd_ >= 0) ::close(fd_);
  }
  void hurry() {
    hurry_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t bodyBytes() const { return body_; }
  void expectBody(size_t size) { expected_ = size; }

 private:
  void read() {
    std::string head;
    std::vector<char> buffer(8 * 1024);
    while (expected_ == 0 || body_ < expected_) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      size_t got = static_cast<size_t>(n);
      if (!head.ends_with("\r\n\r\n")) {
        size_t used = 0;
        while (used < got && !head.ends_with("\r\n\r\n")) head += buffer[used++];
        got -= used;
      }
      body_ += got;
      if (!hurry_) std::this_thread::sleep_for(std::chrono::milliseconds(125));
    }
  }

  int fd_ = -1;
  std::atomic<bool> hurry_{false};
  std::atomic<size_t> body_{0};
  std::atomic<size_t> expected_{0};
  std::thread thread_;
};

// At the cap an answer its client takes slowly but steadily keeps its place, though its socket
// has had no room for seconds (a large send buffer makes room only once a third of it has been
// taken); the answer nobody reads gives its place up instead. A HEAD takes no place for the
// file it does not send.
TEST(HttpServer, AtTheCapAnAnswerTakenSlowlyStaysAndOneNobodyReadsMakesRoom) {
  ServerOptions options = smallServer();
  options.max_connections = 4;
  options.max_connections_per_client = 0;
  TestServer server(options);
  constexpr size_t kSize = 16 * 1024 * 1024;  // beyond what a stalled reader's sockets hold
  server.writeFile("big.bin", kSize);
  SlowReader slow(server.port(), get("/static/big.bin"));  // its socket and the file
  slow.expectBody(kSize);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RawConnection stalled(server.port());  // two more places: the table is full
  ASSERT_TRUE(stalled.send(get("/static/big.bin")));
  // Once both answers have waited long enough to give way, a newcomer is let in.
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  int newcomer = 0;
  for (int attempt = 0; attempt < 60 && newcomer != 200; ++attempt) {
    RawConnection conn(server.port());
    auto answers = conn.send(get("/echo")) ? conn.readResponses(1) : std::vector<testing::RawResponse>{};
    newcomer = answers.empty() ? 0 : answers[0].status;
    if (newcomer != 200) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_EQ(newcomer, 200);
  EXPECT_TRUE(stalled.waitForClose(std::chrono::seconds(30)));
  slow.hurry();
  EXPECT_EQ(slow.bodyBytes(), kSize) << "the slow reader was closed";

  ServerOptions two = smallServer();
  two.max_connections = 2;
  two.max_connections_per_client = 0;
  TestServer full(two);
  full.writeFile("big.bin", kSize);
  RawConnection served(full.port()), head(full.port());
  ASSERT_TRUE(served.send(get("/sleep?ms=2000&id=served")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(head.send("HEAD /static/big.bin HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(head.waitForClose(std::chrono::seconds(10)));
  EXPECT_TRUE(head.unread().starts_with("HTTP/1.1 200 ")) << head.unread();
  EXPECT_NE(head.unread().find("Content-Length: " + std::to_string(kSize)), std::string::npos);
  EXPECT_EQ(served.readResponses(1).size(), 1u);
}

// A refused connection is told in the form its request asks for (the options' busy answer),
// never through the handler; a HEAD gets the head alone, and a client that sends nothing is
// answered the plain 503 after a short wait, holding none of the overflow reserve meanwhile.
// With the reserve spent, a newcomer is still answered 503 from what it has sent, and closed
// at once.
TEST(HttpServer, RefusedConnectionsGetTheBusyAnswerForTheirRequest) {
  ServerOptions options = smallServer();
  options.max_connections = 1;
  options.max_overflow_connections = 1;
  options.busy_answer = [](const Request& req) {
    Response res;
    res.text(503, "busy:" + req.method + " " + req.path);
    res.setHeader("Retry-After", "5");
    return res;
  };
  std::atomic<int> handled = 0;
  TestServer server(options, [&](Request&, Response& res) {
    ++handled;
    res.text(200, "ok");
  });
  RawConnection held(server.port());
  // Sending its body: a request that is never closed to make room.
  ASSERT_TRUE(held.send("POST /held HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  struct Case {
    std::string request;
    std::string body;
  };
  const std::vector<Case> cases = {
      {get("/api/v1/x?y=1"), "busy:GET /api/v1/x"},
      {"POST /form HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello", "busy:POST /form"},
      {"HEAD /page HTTP/1.1\r\nHost: t\r\n\r\n", ""},
  };
  for (const auto& c : cases) {
    RawConnection refused(server.port());
    ASSERT_TRUE(refused.send(c.request));
    ASSERT_TRUE(refused.waitForClose(std::chrono::seconds(10))) << c.request;
    const std::string& wire = refused.unread();
    EXPECT_EQ(wire.rfind("HTTP/1.1 503 ", 0), 0u) << wire;
    EXPECT_NE(wire.find("Retry-After: 5\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("Connection: close\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.substr(wire.find("\r\n\r\n") + 4), c.body) << c.request;
  }

  // One that sends nothing is held a while for its request line, outside the reserve: the next
  // refused visitor still gets the reserve's answer in its form.
  RawConnection silent(server.port());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawConnection next(server.port());
  ASSERT_TRUE(next.send(get("/api/v1/next")));
  ASSERT_TRUE(next.waitForClose(std::chrono::seconds(10)));
  const std::string& next_told = next.unread();
  EXPECT_EQ(next_told.substr(next_told.find("\r\n\r\n") + 4), "busy:GET /api/v1/next");
  const auto waited_from = std::chrono::steady_clock::now();
  auto quiet = silent.readResponses(1, std::chrono::seconds(10));
  ASSERT_EQ(quiet.size(), 1u);
  EXPECT_EQ(quiet[0].status, 503);
  EXPECT_EQ(quiet[0].body, "503 service unavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - waited_from, std::chrono::seconds(5));
  EXPECT_TRUE(silent.waitForClose(std::chrono::seconds(5)));

  // Beyond the reserve as well (a slow request spends it): told at once, in the form its path
  // asks for once its request line has come, and plainly when none comes.
  RawConnection spending(server.port());
  ASSERT_TRUE(spending.send("GET /slow HTTP/1.1\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawConnection beyond(server.port());
  ASSERT_TRUE(beyond.send(get("/api/v1/late")));
  ASSERT_TRUE(beyond.waitForClose(std::chrono::seconds(10)));
  EXPECT_EQ(beyond.unread().rfind("HTTP/1.1 503 ", 0), 0u) << beyond.unread();
  const std::string& told = beyond.unread();
  EXPECT_EQ(told.substr(told.find("\r\n\r\n") + 4), "busy:GET /api/v1/late");
  RawConnection mute(server.port());
  ASSERT_TRUE(mute.waitForClose(std::chrono::seconds(10)));
  EXPECT_EQ(mute.unread().rfind("HTTP/1.1 503 ", 0), 0u) << mute.unread();
  EXPECT_EQ(handled.load(), 0);

  ASSERT_TRUE(held.send("ok"));
  auto done = held.readResponses(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].status, 200);
}

// The limit comes from the request's head: a declared length beyond it is answered 413 and the
// connection closed before any body byte is sent; a chunked body is cut off as it passes it.
TEST(HttpServer, BodyLimitIsDecidedBeforeTheBodyIsRead) {
  ServerOptions options = smallServer();
  options.max_body_bytes = 64 * 1024;
  options.body_policy = [](const RequestHead& head, bool) -> std::optional<BodyPolicy> {
    bool upload = head.method == "POST" && head.target.starts_with("/echo?upload");
    if (upload && head.multipart) return BodyPolicy{1 << 20, true, {}};  // above max_body_bytes
    return BodyPolicy{1024, false, {}};
  };
  options.too_large_answer = [](const Request& req) {
    Response res;
    res.text(413, "too large: " + req.path + " " + req.header("Content-Type"));
    return res;
  };
  TestServer server(options);
  auto multipart = [](size_t size) {
    return "--XYZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n" +
           std::string(size, 'u') + "\r\n--XYZ--\r\n";
  };
  auto head = [](std::string target, std::string type, size_t length) {
    return "POST " + target + " HTTP/1.1\r\nHost: t\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  struct Case {
    std::string name;
    std::string target;
    bool multipart;
    size_t size;
    int status;
  };
  const std::vector<Case> cases = {
      {"form at the limit", "/echo", false, 1024, 200},
      {"form beyond", "/echo", false, 1025, 413},
      {"upload", "/echo?upload", true, 8000, 200},
      {"plain body on the upload route", "/echo?upload", false, 8000, 413},
      {"multipart elsewhere", "/echo", true, 8000, 413},
      {"upload beyond the server's maximum", "/echo?upload", true, 70 * 1024, 413},
  };
  for (const auto& c : cases) {
    std::string body = c.multipart ? multipart(c.size) : std::string(c.size, 'b');
    std::string type = c.multipart ? "multipart/form-data; boundary=XYZ" : "text/plain";
    RawConnection raw(server.port());
    ASSERT_TRUE(raw.send(head(c.target, type, body.size())));
    if (c.status == 413) {  // answered from the head alone
      auto answers = raw.readResponses(1);
      ASSERT_EQ(answers.size(), 1u) << c.name;
      EXPECT_EQ(answers[0].status, 413) << c.name;
      EXPECT_EQ(answers[0].body, "too large: /echo " + type) << c.name;
      EXPECT_TRUE(raw.waitForClose(std::chrono::seconds(10))) << c.name;
      continue;
    }
    ASSERT_TRUE(raw.send(body));
    auto answers = raw.readResponses(1);
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0].status, 200) << c.name;
  }

  RawConnection chunked(server.port());
  chunked.send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
               "400\r\n" + std::string(1024, 'c') + "\r\n1\r\nc\r\n0\r\n\r\n");
  auto answers = chunked.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 413);
  EXPECT_EQ(answers[0].body, "too large: /echo ") << "cut off while its body was read";
  EXPECT_TRUE(chunked.waitForClose(std::chrono::seconds(10)));
}

// Only "chunked" alone frames a body. Anything else could leave the rest of the body to be read
// as a second request, so the answer is an error and the connection is closed.
TEST(HttpServer, UnknownTransferCodingsAreRefusedAndClosed) {
  TestServer server(smallServer());
  const std::string smuggled = get("/echo?smuggled=1");
  const std::vector<std::pair<std::string, int>> cases = {
      {"Transfer-Encoding: xchunked\r\n", 400},
      {"Transfer-Encoding: gzip\r\n", 400},
      {"Transfer-Encoding: chunked, identity\r\n", 400},
      {"Transfer-Encoding: chunked, chunked\r\n", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n", 400},
      {"Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", 400},
      {"Transfer-Encoding: gzip, chunked\r\n", 501},
  };
  for (const auto& [fields, status] : cases) {
    RawConnection raw(server.port());
    raw.send("POST /echo HTTP/1.1\r\nHost: t\r\n" + fields + "\r\n" + smuggled);
    auto answers = raw.readResponses(2, std::chrono::seconds(2));
    ASSERT_EQ(answers.size(), 1u) << fields;
    EXPECT_EQ(answers[0].status, status) << fields;
    EXPECT_TRUE(raw.waitForClose(std::chrono::seconds(10))) << fields;
  }
  RawConnection http10(server.port());
  http10.send("POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  auto refused = http10.readResponses(1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, 400);

  RawConnection fine(server.port());
  fine.send("POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: Chunked\r\n\r\n"
            "3\r\nabc\r\n0\r\n\r\n" + smuggled);
  auto answers = fine.readResponses(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_NE(answers[0].body.find("body_bytes=3"), std::string::npos) << answers[0].body;
  EXPECT_NE(answers[1].body.find("smuggled=1"), std::string::npos);
}

// A body has a deadline that moves only with the bytes that arrive: a body trickling in a byte
// at a time is answered 408 although no single read stalls, while an upload that keeps the
// minimum rate finishes after the first window has passed, a pause shorter than it included.
TEST(HttpServer, TricklingBodiesAreCutOffAndMovingUploadsFinish) {
  ServerOptions options = smallServer();
  options.body_window_sec = 1;
  options.min_body_bytes_per_sec = 64 * 1024;
  TestServer server(options);

  RawConnection trickle(server.port());
  trickle.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n");
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {  // 8 s of one byte every 200 ms
    closed = !trickle.send("x") || trickle.waitForClose(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(trickle.unread().starts_with("HTTP/1.1 408 ")) << trickle.unread();

  const size_t piece = 32 * 1024;
  RawConnection upload(server.port());
  upload.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " +
              std::to_string(8 * piece) + "\r\n\r\n");
  for (int i = 0; i < 8; ++i) {  // 2 s at 128 KiB/s on average, a pause of 600 ms included
    ASSERT_TRUE(upload.send(std::string(piece, 'u'))) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(i == 3 ? 600 : 200));
  }
  auto answers = upload.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].body.find("body_bytes=" + std::to_string(8 * piece)), std::string::npos);
}

// What came first buys no silence later: in every window a body brings the floor or all that
// is left of it. A body sent but for a few bytes that then come a byte at a time is answered
// 408, chunked or pipelined behind another request alike, while a steady upload over a slow
// link finishes and a last piece smaller than the floor is taken when it comes within the
// window. The bodies cut give their budget back.
TEST(HttpServer, BodiesMustKeepMovingInEveryWindow) {
  constexpr size_t kKiB = 1024;
  ServerOptions options = smallServer();
  options.body_window_sec = 1;
  options.min_body_bytes_per_sec = 1 * kKiB;
  TestServer server(options);
  struct Step {
    int wait_ms;
    std::string bytes;
  };
  struct Case {
    std::string name;
    std::string opening;
    std::vector<Step> steps;
    std::vector<int> statuses;
  };
  auto everyFewHundredMs = [](int count, int wait_ms, const std::string& bytes) {
    return std::vector<Step>(static_cast<size_t>(count), Step{wait_ms, bytes});
  };
  auto post = [](size_t length) {
    return "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
  };
  const std::vector<Case> cases = {
      {"a burst, then a byte every 400 ms", post(64 * kKiB) + std::string(64 * kKiB - 10, 'b'),
       everyFewHundredMs(10, 400, "b"), {408}},
      {"a steady 2 KiB/s for 4 s", post(8 * kKiB), everyFewHundredMs(32, 125, std::string(256, 's')),
       {200}},
      {"a last piece under the floor within the window", post(4 * kKiB + 100) +
       std::string(4 * kKiB, 'r'), {{500, std::string(100, 'r')}}, {200}},
      {"a last piece under the floor after the window", post(4 * kKiB + 100) +
       std::string(4 * kKiB, 'r'), {{2500, std::string(100, 'r')}}, {408}},
      {"chunks, then a byte at a time",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
           fmt::format("{:x}\r\n{}\r\n", 32 * kKiB, std::string(32 * kKiB, 'c')),
       everyFewHundredMs(10, 400, "1\r\nc\r\n"), {408}},
      {"a burst pipelined behind a whole request", post(5) + "hello" + post(64 * kKiB) +
       std::string(64 * kKiB - 10, 'p'), everyFewHundredMs(10, 400, "p"), {200, 408}},
  };
  std::vector<std::vector<int>> got(cases.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < cases.size(); ++i) {
    clients.emplace_back([&, i] {
      const Case& c = cases[i];
      RawConnection client(server.port());
      client.send(c.opening);
      std::vector<testing::RawResponse> answers;
      for (const Step& step : c.steps) {
        auto early = client.readResponses(c.statuses.size(), std::chrono::milliseconds(step.wait_ms));
        answers.insert(answers.end(), early.begin(), early.end());
        if (answers.size() == c.statuses.size() || !client.send(step.bytes)) break;
      }
      if (answers.size() < c.statuses.size()) {
        auto rest = client.readResponses(c.statuses.size() - answers.size(), std::chrono::seconds(5));
        answers.insert(answers.end(), rest.begin(), rest.end());
      }
      for (const auto& answer : answers) got[i].push_back(answer.status);
    });
  }
  for (auto& client : clients) client.join();
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].statuses) << cases[i].name;
  const auto held = server.server().bodyBytesHeld();
  EXPECT_EQ(held.spooled + held.buffered, 0u);
}

// The lines that frame a chunked body (a chunk's size with its extensions, the trailer fields)
// carry no body bytes, so the body's window does not bound them: they are bounded like a head.
// A line longer than that is answered 400 at once (the options' answer for an unreadable body)
// instead of being held in memory until the window runs out.
TEST(HttpServer, ChunkFramingLongerThanAHeadIsRefused) {
  constexpr size_t kMiB = 1024 * 1024;
  ServerOptions options = smallServer();
  options.body_window_sec = 5;
  options.bad_body_answer = [](const Request& req) {
    Response res;
    res.text(400, "unreadable body for " + req.path);
    return res;
  };
  TestServer server(options);
  const std::string chunked = "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a chunk extension without end", chunked + "1;ext="},
      {"trailer fields without end", chunked + "1\r\nx\r\n0\r\nX-Trailer: "},
  };
  for (const auto& [name, opening] : cases) {
    RawConnection client(server.port());
    client.send(opening);
    const std::string filler(256 * 1024, 'e');
    for (size_t sent = 0; sent < 8 * kMiB && client.send(filler); sent += filler.size()) {
    }
    auto answers = client.readResponses(1, std::chrono::seconds(3));
    ASSERT_EQ(answers.size(), 1u) << name;
    EXPECT_EQ(answers[0].status, 400) << name;
    EXPECT_EQ(answers[0].body, "unreadable body for /echo") << name;
  }
  const auto held = server.server().bodyBytesHeld();
  EXPECT_EQ(held.spooled + held.buffered, 0u);
}

// Waits, within a generous deadline, until `done` holds; the tests decide by what the server
// holds, not by how long it took.
template <typename Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A body that sends nothing within the grace time after its head, or stops part-way, is
// answered 408 (the server's timeout answer) and closed long before the read timeout, and
// what it held comes back at once: a head that declares a large body on any route, a form
// kept in memory, a spooled upload, chunks. A keep-alive connection idle between requests
// for longer than the grace time is not a body and stays open.
TEST(HttpServer, BodiesThatStopComingAreAnswered408AndGiveTheirBudgetBack) {
  constexpr size_t kKiB = 1024;
  ServerOptions options = smallServer();
  options.body_window_sec = 1;
  options.min_body_bytes_per_sec = 64 * kKiB;
  options.timeout_answer = [](const Request& req) {
    Response res;
    res.text(408, "slow " + req.path);
    return res;
  };
  TestServer server(options);
  auto held = [&] {
    auto bytes = server.server().bodyBytesHeld();
    return bytes.spooled + bytes.buffered;
  };
  const std::string multipart =
      "--XYZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n";
  struct Case {
    std::string name;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"a head alone", "GET /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2097152\r\n\r\n"},
      {"part of a form", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: "
                         "application/x-www-form-urlencoded\r\nContent-Length: 204800\r\n\r\n" +
                             std::string(100 * kKiB, 'f')},
      {"part of an upload", "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; "
                            "boundary=XYZ\r\nContent-Length: 204800\r\n\r\n" +
                                multipart + std::string(100 * kKiB, 'u')},
      {"some chunks", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
                          fmt::format("{:x}\r\n{}\r\n", 20 * kKiB, std::string(20 * kKiB, 'c'))},
  };
  RawConnection keep_alive(server.port());
  ASSERT_TRUE(keep_alive.send(get("/echo?first")));
  ASSERT_EQ(keep_alive.readResponses(1).size(), 1u);
  std::vector<RawConnection> bodies;
  for (const Case& c : cases) {
    bodies.emplace_back(server.port());
    ASSERT_TRUE(bodies.back().send(c.sent)) << c.name;
  }
  ASSERT_TRUE(eventually([&] { return held() >= 200 * kKiB; })) << "what arrived is held";
  for (size_t i = 0; i < cases.size(); ++i) {
    auto answers = bodies[i].readResponses(1);  // well within the 30 s read timeout
    ASSERT_EQ(answers.size(), 1u) << cases[i].name;
    EXPECT_EQ(answers[0].status, 408) << cases[i].name;
    EXPECT_EQ(answers[0].body, "slow /echo") << cases[i].name;
    EXPECT_TRUE(bodies[i].waitForClose(std::chrono::seconds(5))) << cases[i].name;
  }
  EXPECT_EQ(held(), 0u) << "given back with the answer";
  ASSERT_TRUE(keep_alive.send(get("/echo?again")));
  auto again = keep_alive.readResponses(1);
  ASSERT_EQ(again.size(), 1u) << "the idle keep-alive connection was closed";
  EXPECT_EQ(again[0].status, 200);
}

TEST(HttpServer, ListenReportsWhyItFailed) {
  TestServer first(smallServer());
  ServerOptions options = smallServer();
  options.host = "127.0.0.1";
  options.port = first.port();
  Server second(options, [](Request&, Response&) {});
  Error err = second.listen();
  ASSERT_TRUE(err);
  EXPECT_TRUE(
      err.message().starts_with(fmt::format("listen tcp 127.0.0.1:{}: bind: ", first.port())))
      << err.message();
}

// Text answers, a handler's or a static file's, go out gzip-encoded to clients that take it and
// decode to the very same bytes; a range, an answer of another type, a small one and a client
// that refuses gzip get the bytes as they are.
TEST(HttpServer, TextAnswersAreGzippedWhenTheClientTakesIt) {
  const std::string page = [] {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "<li class=\"post\">post number " + std::to_string(i) + "</li>\n";
    return text;
  }();
  std::atomic<int> served{0};
  TestServer server(smallServer(), [&](Request& req, Response& res) {
    if (req.path == "/page") return res.html(200, page);
    if (req.path == "/counted") return res.html(200, page + std::to_string(++served % 2));
    if (req.path == "/png") return res.send(200, "image/png", page);
    if (req.path == "/small") return res.html(200, "<p>hi</p>");
    res.text(404, "no");
  });
  TestServer files(smallServer());
  const std::string script = files.writeFile("app.js", 20000);
  const HeaderList gzip = {{"Accept-Encoding", "gzip, deflate, br"}};
  HttpClient client(server.port());
  HttpClient file_client(files.port());

  auto packed_page = client.get("/page", gzip);
  EXPECT_EQ(packed_page.header("Content-Encoding"), "gzip");
  EXPECT_EQ(packed_page.header("Vary"), "Accept-Encoding");
  EXPECT_LT(packed_page.body.size(), page.size() / 3);
  EXPECT_EQ(zlibGunzip(packed_page.body), page);
  // Answers met again are encoded from memory; each still decodes to its own bytes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.get("/page", gzip).body, packed_page.body);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_EQ(zlibGunzip(client.get("/counted", gzip).body), page + std::to_string(i % 2)) << i;
  }

  auto packed_file = file_client.get("/static/app.js", gzip);
  EXPECT_EQ(packed_file.header("Content-Encoding"), "gzip");
  EXPECT_EQ(zlibGunzip(packed_file.body), script);
  EXPECT_TRUE(packed_file.header("ETag").starts_with("W/\"")) << packed_file.header("ETag");
  EXPECT_EQ(file_client.get("/static/app.js", {{"Accept-Encoding", "gzip"},
                                               {"If-None-Match", packed_file.header("ETag")}})
                .status,
            304);
  auto head = file_client.request("HEAD", "/static/app.js", gzip);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(packed_file.body.size()));

  struct Plain {
    std::string name;
    HttpClient& via;
    std::string path;
    HeaderList headers;
    std::string body;
  };
  const std::vector<Plain> plain = {
      {"no Accept-Encoding", client, "/page", {}, page},
      {"gzip refused", client, "/page", {{"Accept-Encoding", "gzip;q=0, identity"}}, page},
      {"compressed type", client, "/png", gzip, page},
      {"small", client, "/small", gzip, "<p>hi</p>"},
      {"range", file_client, "/static/app.js", {{"Accept-Encoding", "gzip"}, {"Range", "bytes=0-999"}},
       script.substr(0, 1000)},
  };
  for (const auto& c : plain) {
    auto res = c.via.get(c.path, c.headers);
    EXPECT_FALSE(res.headers.has("Content-Encoding")) << c.name;
    EXPECT_EQ(res.body, c.body) << c.name;
  }
  EXPECT_EQ(client.get("/page").header("Vary"), "Accept-Encoding") << "caches keep both forms";
}

// A multipart body holds the spool budget for what has arrived, not for what its head
// declares: beyond a client's share or the server's total the request is answered 503 (the
// server's busy answer), and a finished body gives its share back.
TEST(HttpServer, SpooledBodiesHaveABudgetPerClientAndInTotal) {
  ServerOptions options = smallServer();
  options.max_spooled_bytes = 150 * 1024;
  options.max_spooled_bytes_per_client = 100 * 1024;
  options.body_client = [](const RequestHead& head) {
    return std::string(head.header ? head.header("X-Client") : "");
  };
  options.busy_answer = [](const Request& req) {
    Response res;
    res.text(503, "busy " + req.path);
    return res;
  };
  TestServer server(options);
  auto spooled = [&] { return server.server().bodyBytesHeld().spooled; };
  auto head = [](const std::string& client, size_t length) {
    return "POST /echo HTTP/1.1\r\nHost: t\r\nX-Client: " + client +
           "\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  auto body = [](size_t length) {
    std::string opening = "--XYZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n";
    std::string closing = "\r\n--XYZ--\r\n";
    return opening + std::string(length - opening.size() - closing.size(), 'u') + closing;
  };
  auto allButLast = [&](size_t length) { return body(length).substr(0, length - 1); };
  auto refused = [&](const std::string& client, size_t length) {
    RawConnection raw(server.port());
    raw.send(head(client, length) + allButLast(length));
    auto answers = raw.readResponses(1, std::chrono::seconds(5));
    return answers.size() == 1 && answers[0].status == 503 && answers[0].body == "busy /echo";
  };
  RawConnection first(server.port());
  ASSERT_TRUE(first.send(head("a", 80 * 1024) + allButLast(80 * 1024)));  // held open
  ASSERT_TRUE(eventually([&] { return spooled() == 80 * 1024; }));
  RawConnection second(server.port());
  ASSERT_TRUE(second.send(head("b", 60 * 1024)));
  EXPECT_TRUE(refused("a", 30 * 1024)) << "beyond client a's share";
  EXPECT_EQ(spooled(), 80 * 1024) << "a head alone holds nothing";
  ASSERT_TRUE(second.send(allButLast(60 * 1024)));
  ASSERT_TRUE(eventually([&] { return spooled() == 140 * 1024; }));
  EXPECT_TRUE(refused("c", 20 * 1024)) << "beyond the total";
  ASSERT_TRUE(first.send("\n"));
  auto answers = first.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  RawConnection again(server.port());
  ASSERT_TRUE(again.send(head("a", 90 * 1024) + body(90 * 1024)));
  answers = again.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200) << "the finished body gave its share back";
}

// One body of a table of budget steps: its head declares `kib` KiB, of which all but the last
// byte are sent (none when `head_only`), and it is either held or told busy.
struct BodyStep {
  std::string holder, client;
  uint64_t kib;
  bool admitted;
  std::string why;
  bool head_only = false;
};

// Sends each step on a connection of its own and checks what the budget holds after it; the
// connections of the bodies held.
std::vector<RawConnection> runBodySteps(TestServer& server, const std::vector<BodyStep>& steps,
                                        const std::string& content_type,
                                        const std::function<uint64_t()>& held) {
  std::vector<RawConnection> kept;
  uint64_t expected = 0;
  for (const BodyStep& step : steps) {
    RawConnection raw(server.port());
    const uint64_t length = step.kib * 1024;
    std::string sent = "POST /echo HTTP/1.1\r\nHost: t\r\nX-Holder: " + step.holder +
                       "\r\nX-Client: " + step.client + "\r\nContent-Type: " + content_type +
                       "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    if (!step.head_only) sent += std::string(length - 1, 'u');
    EXPECT_TRUE(raw.send(sent)) << step.why;
    if (step.admitted) {
      if (!step.head_only) expected += length;
      EXPECT_TRUE(eventually([&] { return held() == expected; })) << step.why;
      kept.push_back(std::move(raw));
      continue;
    }
    auto answers = raw.readResponses(1);
    EXPECT_EQ(answers.size(), 1u) << step.why;
    if (!answers.empty()) {
      EXPECT_EQ(answers[0].status, 503) << step.why;
    }
    EXPECT_TRUE(eventually([&] { return held() == expected; })) << step.why;
  }
  return kept;
}

// A member's spooled bodies are counted against the member, wherever they come from, and
// against the client's network (an IPv6 client by its /64); the last quarter of the budget
// goes only to bodies whose member and network hold no other body.
TEST(HttpServer, SpooledBodiesAreCountedPerHolderAndClientNetworkWithRoomForNewcomers) {
  constexpr uint64_t kKiB = 1024;
  ServerOptions options = smallServer();
  options.max_spooled_bytes = 400 * kKiB;  // the last 100 KiB kept open
  options.max_spooled_bytes_per_client = 150 * kKiB;
  options.spooled_bodies_per_holder = 2;
  options.body_policy = [](const RequestHead& head, bool) -> std::optional<BodyPolicy> {
    return BodyPolicy{100 * kKiB, true, std::string(head.header("X-Holder"))};
  };
  options.body_client = [](const RequestHead& head) {
    return std::string(head.header("X-Client"));
  };
  TestServer server(options);
  auto spooled = [&] { return server.server().bodyBytesHeld().spooled; };
  const std::vector<BodyStep> steps = {
      {"m", "198.51.100.1", 90, true, "a member's first upload"},
      {"m", "198.51.100.2", 90, true, "its second, from another address"},
      {"m", "198.51.100.3", 30, false, "beyond two uploads' worth, whatever the address"},
      {"m", "198.51.100.3", 100, true, "a head alone holds nothing", true},
      {"", "2001:db8:1:2::1", 90, true, "a network's first body"},
      {"", "2001:db8:1:2::ffff", 70, false, "beyond the /64's share"},
      {"", "2001:db8:1:3::1", 30, true, "another /64"},
      {"p", "198.51.100.4", 60, true, "a newcomer takes the room kept open"},
      {"p", "198.51.100.5", 10, false, "once it holds a body, the kept room is not for it"},
      {"q", "198.51.100.6", 10, true, "another newcomer still finds room"},
      {"r", "198.51.100.7", 40, false, "beyond the total"},
  };
  std::vector<RawConnection> held =
      runBodySteps(server, steps, "multipart/form-data; boundary=XYZ", spooled);
  held.clear();
  EXPECT_TRUE(eventually([&] { return spooled() == 0; })) << "closed bodies give their room back";
}

// Bodies kept in memory have a budget of their own, in total and per client network, for the
// bytes they have sent, with a quarter kept for networks that hold no other body.
TEST(HttpServer, BodiesKeptInMemoryHaveABudgetPerClientAndInTotal) {
  constexpr uint64_t kKiB = 1024;
  ServerOptions options = smallServer();
  options.max_buffered_bytes = 300 * kKiB;  // the last 75 KiB kept open
  options.max_buffered_bytes_per_client = 200 * kKiB;
  options.body_client = [](const RequestHead& head) {
    return std::string(head.header("X-Client"));
  };
  options.busy_answer = [](const Request& req) {
    Response res;
    res.text(503, "busy " + req.path);
    return res;
  };
  TestServer server(options);
  auto buffered = [&] { return server.server().bodyBytesHeld().buffered; };
  const std::vector<BodyStep> steps = {
      {"", "2001:db8:5:6::1", 150, true, "a network's first body"},
      {"", "2001:db8:5:6::2", 60, false, "beyond the /64's share"},
      {"", "198.51.100.8", 200, true, "a head alone holds nothing", true},
      {"", "198.51.100.8", 100, true, "a newcomer takes the room kept open"},
      {"", "198.51.100.8", 10, false, "once it holds a body, the kept room is not for it"},
      {"", "198.51.100.9", 60, false, "beyond the total"},
  };
  std::vector<RawConnection> held =
      runBodySteps(server, steps, "application/x-www-form-urlencoded", buffered);
  ASSERT_EQ(held.size(), 3u);
  RawConnection& b = held[2];
  ASSERT_TRUE(b.send("b"));
  auto answers = b.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  ASSERT_TRUE(eventually([&] { return buffered() == 150 * kKiB; }));

  // Chunks: what has been sent is held, and a body that outgrows the room is told busy.
  RawConnection chunked(server.port());
  ASSERT_TRUE(chunked.send(
      "POST /echo HTTP/1.1\r\nHost: t\r\nX-Client: 198.51.100.10\r\nContent-Type: "
      "application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = fmt::format("{:x}\r\n{}\r\n", 40 * kKiB, std::string(40 * kKiB, 'c'));
  ASSERT_TRUE(chunked.send(chunk + chunk));
  ASSERT_TRUE(eventually([&] { return buffered() >= 230 * kKiB; })) << "grows as it is sent";
  chunked.send(chunk + chunk + chunk);
  answers = chunked.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 503) << "outgrew the total";
  EXPECT_EQ(answers[0].body, "busy /echo");
  EXPECT_TRUE(eventually([&] { return buffered() == 150 * kKiB; }));

  held.clear();
  EXPECT_TRUE(eventually([&] { return buffered() == 0; })) << "a closed body gives its room back";
}

// A body the policy keeps out of the spool stays in memory, files and all, and never takes
// the spool budget, however much of it is spent.
TEST(HttpServer, BodiesThatMayNotSpoolStayInMemoryOutsideTheBudget) {
  ServerOptions options = smallServer();
  options.max_spooled_bytes = 64 * 1024;
  options.body_policy = [](const RequestHead& head, bool) -> std::optional<BodyPolicy> {
    return BodyPolicy{2 << 20, head.target.starts_with("/echo?spool"), {}};
  };
  TestServer server(options);
  auto upload = [](const std::string& target, size_t size) {
    std::string body =
        "--XYZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n\r\n" +
        std::string(size, 'u') + "\r\n--XYZ--\r\n";
    return "POST " + target + " HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; "
           "boundary=XYZ\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  RawConnection spooled(server.port());
  ASSERT_TRUE(spooled.send(upload("/echo?spool", 100 * 1024)));
  auto answers = spooled.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 503) << "beyond the spool budget";

  RawConnection in_memory(server.port());
  ASSERT_TRUE(in_memory.send(upload("/echo", 1500000)));
  answers = in_memory.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_NE(answers[0].body.find("file f a.bin 1500000 memory"), std::string::npos)
      << answers[0].body;
}

// A policy that has to wait (a session in the database) is decided on a worker while the I/O
// thread goes on serving others; the body is read only under the policy decided there.
TEST(HttpServer, ABlockingBodyPolicyIsDecidedOnAWorker) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  std::atomic<int> asked_blocking = 0;
  ServerOptions options = smallServer();
  options.io_threads = 1;
  options.body_policy = [&](const RequestHead& head, bool may_block) -> std::optional<BodyPolicy> {
    if (head.header("X-Session") != "kept") return BodyPolicy{1024, false, {}};
    if (!may_block) return std::nullopt;
    ++asked_blocking;
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return BodyPolicy{head.target == "/echo?large" ? 64 * 1024u : 1024u, true, {}};
  };
  TestServer server(options);
  auto post = [](const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: t\r\nX-Session: kept\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n";
  };
  const std::string body(8000, 'b');
  RawConnection waiting(server.port());
  ASSERT_TRUE(waiting.send(post("/echo?large", body)));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  // Were the decision blocking the only I/O thread, this would never be answered.
  RawConnection other(server.port());
  ASSERT_TRUE(other.send(get("/echo?other=1")));
  auto answers = other.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(waiting.send(body));
  answers = waiting.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_NE(answers[0].body.find("body_bytes=8000"), std::string::npos) << answers[0].body;

  RawConnection small(server.port());
  ASSERT_TRUE(small.send(post("/echo?small", body)));
  answers = small.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 413) << "the limit decided on the worker holds";
  EXPECT_EQ(asked_blocking.load(), 2);
}

// However steadily it moves, a body must be complete within the whole-request bound.
TEST(HttpServer, AMovingBodyStillHasAnOverallDeadline) {
  ServerOptions options = smallServer();
  options.read_timeout_sec = 1;
  options.min_body_bytes_per_sec = 1;  // every byte would buy a second
  options.max_body_sec = 2;
  TestServer server(options);
  RawConnection upload(server.port());
  upload.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 1000000\r\n\r\n");
  bool closed = false;
  for (int i = 0; i < 40 && !closed; ++i) {  // 8 s of 1 KiB every 200 ms
    closed = !upload.send(std::string(1024, 'u')) ||
             upload.waitForClose(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(closed);
}

// A stop refuses new connections, closes idle keep-alive ones, lets a request in flight finish
// with "Connection: close", and returns.
TEST(HttpServer, GracefulStopFinishesRequestsInFlight) {
  auto server = std::make_unique<Server>(
      [] {
        ServerOptions options = smallServer();
        options.host = "127.0.0.1";
        options.port = 0;
        return options;
      }(),
      [](Request& req, Response& res) { testRoutes("", req, res); });
  ASSERT_FALSE(server->listen());
  server->start();
  const int port = server->port();
  RawConnection idle(port);
  idle.send(get("/echo"));
  ASSERT_EQ(idle.readResponses(1).size(), 1u);
  RawConnection busy(port);
  busy.send(get("/sleep?ms=700&id=finished"));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  std::thread stopper([&] { server->stopGracefully(std::chrono::seconds(10)); });
  EXPECT_TRUE(idle.waitForClose(std::chrono::seconds(5))) << "the idle connection is closed";
  auto answers = busy.readResponses(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, "finished");
  EXPECT_NE(answers[0].head.find("Connection: close"), std::string::npos) << answers[0].head;
  stopper.join();
  RawConnection late(port);
  EXPECT_FALSE(late.connected());
}

// A refused connection reads what its client already sent before it closes, so the client
// gets the 503 rather than a reset.
TEST(HttpServer, RefusedClientsReceiveThe503AfterSending) {
  ServerOptions options = smallServer();
  options.max_connections_per_client = 1;
  TestServer server(options);
  RawConnection held(server.port());
  held.send(get("/echo"));
  ASSERT_EQ(held.readResponses(1).size(), 1u);
  for (int attempt = 0; attempt < 5; ++attempt) {
    RawConnection refused(server.port());
    refused.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 20000\r\n\r\n" +
                 std::string(20000, 'x'));
    auto answers = refused.readResponses(1);
    ASSERT_EQ(answers.size(), 1u) << attempt;
    EXPECT_EQ(answers[0].status, 503) << attempt;
  }
}

}  // namespace
}  // namespace nb::http
