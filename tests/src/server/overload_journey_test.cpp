// A server whose workers are all stuck (a writer holds the posts table) and whose request queue
// is full answers further requests at once: API calls the JSON error envelope, pages the busy
// page, both 503 with Retry-After, in the language the reader's browser asks for. Once the table
// is free it serves normally again by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mysql/connection.h"
#include "tests/src/platform/http/raw_connection.h"
#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

using nb::http::testing::RawConnection;
using nb::http::testing::RawResponse;

constexpr const char* kThreadPath = "/topic/500/harbour-lights";
// Far more requests than any machine's workers and queue hold.
constexpr size_t kMaxBlockers = 6000;

std::string get(const std::string& path, const std::string& accept_language = "") {
  std::string head = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!accept_language.empty()) head += "Accept-Language: " + accept_language + "\r\n";
  return head + "\r\n";
}

class QueueOverload : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    // Statements wait for the held table instead of failing as an outage.
    Config cfg = db_.config(kTablePrefix);
    cfg.Database.IOTimeoutSec = 120;
    // A connection for every worker: the workers wait on the held table, not for a connection
    // (a request that finds none has the next ones answered busy at once, which drains the
    // queue instead of filling it).
    const int64_t workers = std::max<int64_t>(4 * std::thread::hardware_concurrency(), 16);
    cfg.Database.MaxOpenConns = workers + 8;
    cfg.Server.Host = "127.0.0.1";
    cfg.Server.Port = port_;
    cfg.App.Secret = "journey-test-secret-0123456789abcdef";
    std::ofstream(dir_ / "config.json", std::ios::trunc) << config::ToJSONText(cfg);
    exec("INSERT INTO nb_users (id, username, display_name, profile_slug, status, created_at) "
         "VALUES (50, 'writer', 'Writer', 'writer', 1, 1)");
    exec("INSERT INTO nb_posts (id, user_id, board_id, title, slug, body, status, created_at) "
         "VALUES (500, 50, 1, 'Harbour lights', 'harbour-lights', 'Lamps along the pier.', 1, "
         "UNIX_TIMESTAMP())");
    ASSERT_NO_FATAL_FAILURE(start());
  }

  std::unique_ptr<mysql::Connection> writerSession() {
    auto conn = db_.OwnSession();
    EXPECT_TRUE(conn);
    return conn;
  }

  // One request on a fresh connection; its answer when one arrives within `wait`.
  std::optional<RawResponse> ask(const std::string& path, std::chrono::milliseconds wait,
                                 const std::string& accept_language = "") {
    RawConnection connection(port_);
    if (!connection.send(get(path, accept_language))) return std::nullopt;
    auto answers = connection.readResponses(1, wait);
    if (answers.empty()) {
      blockers_.push_back(std::move(connection));  // it waits in the queue now
      return std::nullopt;
    }
    return answers.front();
  }

  // Thread pages that wait for the held table until one more request is refused at once.
  bool fillQueue() {
    while (blockers_.size() < kMaxBlockers) {
      for (int i = 0; i < 64; ++i) {
        RawConnection connection(port_);
        if (!connection.send(get(kThreadPath))) return false;
        blockers_.push_back(std::move(connection));
      }
      std::optional<RawResponse> probe = ask("/latest", std::chrono::milliseconds(300));
      if (probe && probe->status == 503) return true;
    }
    return false;
  }

  // The first 503 of up to `tries` requests (a slot that came free may take one of them).
  RawResponse refused(const std::string& path, const std::string& accept_language = "",
                      int tries = 20) {
    for (int i = 0; i < tries; ++i) {
      std::optional<RawResponse> answer = ask(path, std::chrono::seconds(2), accept_language);
      if (answer && answer->status == 503) return *answer;
    }
    return RawResponse{};
  }

  std::vector<RawConnection> blockers_;
};

TEST_F(QueueOverload, AFullQueueAnswersTheEnvelopeOrTheBusyPageAndTheSiteRecovers) {
  std::unique_ptr<mysql::Connection> writer = writerSession();
  ASSERT_TRUE(writer);
  ASSERT_FALSE(writer->exec(prefixed("LOCK TABLES nb_posts WRITE")));
  ASSERT_TRUE(fillQueue()) << "the queue never filled with " << blockers_.size() << " requests";

  RawResponse api = refused("/api/v1/session");
  ASSERT_EQ(api.status, 503) << api.head << api.body;
  EXPECT_NE(api.head.find("Retry-After: 5"), std::string::npos) << api.head;
  EXPECT_NE(api.head.find("application/json"), std::string::npos) << api.head;
  Value envelope = Value::parse(api.body, nullptr, false);
  ASSERT_FALSE(envelope.is_discarded()) << api.body;
  EXPECT_EQ(envelope.value("success", true), false);
  EXPECT_EQ(envelope.value("error_code", 0), 503);
  EXPECT_EQ(envelope.value("message", ""), "The server is busy, please try again in a moment");

  RawResponse page = refused("/latest");
  ASSERT_EQ(page.status, 503) << page.head << page.body;
  EXPECT_NE(page.head.find("Retry-After: 5"), std::string::npos) << page.head;
  EXPECT_NE(page.head.find("text/plain; charset=utf-8"), std::string::npos) << page.head;
  EXPECT_EQ(page.body, "503 Service unavailable: the server is busy, please try again in a moment.");

  // A browser that asks for Chinese reads Chinese; one that asks for a language the site has no
  // pack for reads the site's default.
  const std::string chinese = "zh-CN,zh;q=0.9,en;q=0.8";
  RawResponse chinese_page = refused("/latest", chinese);
  ASSERT_EQ(chinese_page.status, 503) << chinese_page.head << chinese_page.body;
  EXPECT_EQ(chinese_page.body, "503 服务暂不可用：服务器繁忙，请稍后重试。");
  RawResponse chinese_api = refused("/api/v1/session", chinese);
  ASSERT_EQ(chinese_api.status, 503) << chinese_api.head << chinese_api.body;
  EXPECT_EQ(Value::parse(chinese_api.body, nullptr, false).value("message", ""),
            "服务器繁忙，请稍后重试");
  RawResponse french_page = refused("/latest", "fr-FR,fr;q=0.9");
  ASSERT_EQ(french_page.status, 503) << french_page.head << french_page.body;
  EXPECT_EQ(french_page.body,
            "503 Service unavailable: the server is busy, please try again in a moment.");

  ASSERT_FALSE(writer->exec("UNLOCK TABLES"));
  blockers_.clear();
  // The stuck workers finish and the queue drains by itself.
  long page_status = 0;
  long api_status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && (page_status != 200 || api_status != 200)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    HttpClient client(port_);
    page_status = client.get(kThreadPath).status;
    api_status = client.get("/api/v1/session").status;
  }
  EXPECT_EQ(page_status, 200);
  EXPECT_EQ(api_status, 200);
  HttpClient client(port_);
  HttpResult thread = client.get(kThreadPath);
  EXPECT_NE(thread.body.find("Lamps along the pier."), std::string::npos);
}

}  // namespace
}  // namespace nb::journey
