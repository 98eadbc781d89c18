// The real executable with its database behind a relay the test can break: while the database
// is down or frozen, pages answer 503 with Retry-After, the JSON API the busy envelope,
// signed-in members are never told to sign in, static files still answer, every request fails
// within a few seconds (once one has found the database away, the next ones at once), and the
// site answers normally again as soon as the database is back.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/src/server/running_site.h"
#include "tests/support/tcp_relay.h"

namespace nb::journey {
namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;
using nb::testing::TcpRelay;

constexpr int kIOTimeoutSec = 3;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class DatabaseOutage : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    // The server reaches the database only through the relay.
    Config cfg = db_.config(kTablePrefix);
    relay_ = std::make_unique<TcpRelay>(cfg.Database.Host, std::stoi(cfg.Database.Port));
    ASSERT_NE(relay_->port(), 0);
    cfg.Database.Host = "127.0.0.1";
    cfg.Database.Port = std::to_string(relay_->port());
    cfg.Database.IOTimeoutSec = kIOTimeoutSec;
    cfg.Server.Host = "127.0.0.1";
    cfg.Server.Port = port_;
    cfg.App.Secret = "journey-test-secret-0123456789abcdef";
    std::ofstream(dir_ / "config.json", std::ios::trunc) << config::ToJSONText(cfg);

    ASSERT_NO_FATAL_FAILURE(addMember("mira", "Mira"));
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(makeThread());
  }

  void TearDown() override {
    RunningSite::TearDown();
    relay_.reset();
  }

  // A board made in the console and a thread a member starts in it.
  void makeThread() {
    Browser op(port_);
    const std::string console_token = openConsole(op);
    ASSERT_FALSE(console_token.empty());
    Value category = parsed(
        op.postForm("/api/v1/admin/category", {{"name", "Harbour"}, {"_csrf", console_token}}));
    ASSERT_TRUE(category.value("success", false)) << category.dump();
    const std::string category_id =
        std::to_string(count("SELECT id FROM nb_categories WHERE slug = 'harbour'"));
    Value board = parsed(op.postForm("/api/v1/admin/board", {{"name", "Moorings"},
                                                            {"category_id", category_id},
                                                            {"_csrf", console_token}}));
    ASSERT_TRUE(board.value("success", false)) << board.dump();
    board_id_ = std::to_string(count("SELECT id FROM nb_boards WHERE slug = 'moorings'"));

    member_ = std::make_unique<Browser>(port_);
    Fields login = member_->solvedCaptcha();
    login.insert(login.end(), {{"username", "mira"}, {"password", "member-pass-1"}});
    ASSERT_TRUE(member_->api("/api/v1/login", login, false).value("success", false));
    member_->session();
    Value created = member_->api("/api/v1/post", {{"title", "Tides of the inner harbour"},
                                                 {"body", "High water at noon."},
                                                 {"board_id", board_id_},
                                                 {"post_type", "text"}});
    ASSERT_TRUE(created.value("success", false)) << created.dump();
    post_id_ = std::to_string(created["data"].value("id", int64_t{0}));
  }

  // The thread's page, following the redirect to its canonical address.
  HttpResult threadPage(Browser& who) {
    HttpResult page = who.get("/topic/" + post_id_);
    if (page.status == 301) page = who.get(page.header("Location"));
    return page;
  }

  static void expectOutagePage(const HttpResult& res, const std::string& path) {
    EXPECT_EQ(res.status, 503) << path << ": " << res.body.substr(0, 300);
    EXPECT_EQ(res.header("Retry-After"), "5") << path;
    EXPECT_EQ(res.header("Cache-Control"), "no-store") << path;
  }

  static void expectBusyEnvelope(const HttpResult& res, const std::string& path) {
    Value body = parsed(res);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(body.value("success", true), false) << path << ": " << res.body;
    EXPECT_EQ(body.value("error_code", 0), 503) << path << ": " << res.body;
    EXPECT_FALSE(body.value("message", "").empty()) << path;
    EXPECT_EQ(res.header("Retry-After"), "5") << path;
    EXPECT_EQ(res.header("Cache-Control"), "no-store") << path;
  }

  // Polls the home page until it answers 200 again; the seconds that took.
  double secondsUntilHomeAnswers() {
    const auto start = Clock::now();
    Browser guest(port_);
    while (secondsSince(start) < 30) {
      if (guest.get("/").status == 200) return secondsSince(start);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  void expectSiteWhole() {
    Browser guest(port_);
    HttpResult home = guest.get("/");
    EXPECT_EQ(home.status, 200);
    EXPECT_NE(home.body.find("Tides of the inner harbour"), std::string::npos);
    EXPECT_EQ(threadPage(guest).status, 200);
    EXPECT_NE(guest.get("/sitemap.xml").body.find("/topic/" + post_id_), std::string::npos);
    Value feed = parsed(guest.get("/api/v1/feed"));
    EXPECT_EQ(feed.value("success", false), true) << feed.dump();
    EXPECT_NE(feed.dump().find("Tides of the inner harbour"), std::string::npos);
    Value session = member_->session();
    EXPECT_EQ(session.value("logged_in", false), true) << session.dump();
  }

  std::unique_ptr<TcpRelay> relay_;
  std::unique_ptr<Browser> member_;
  std::string board_id_;
  std::string post_id_;
};

TEST_F(DatabaseOutage, ADownDatabaseIsAnsweredAsAnOutageAndTheSiteRecoversAtOnce) {
  // A restart empties the session memory: the member's session must come from the database.
  stop();
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string member_cookie = member_->cookie("nb_user_sid");
  ASSERT_FALSE(member_cookie.empty());

  relay_->cut();
  Browser guest(port_);
  for (const std::string path : {"/", "/latest", "/popular", "/board/moorings", "/tag/none",
                                 "/category/harbour", "/profile/mira"}) {
    expectOutagePage(guest.get(path), path);
  }
  expectOutagePage(threadPage(guest), "/topic/" + post_id_);
  HttpResult sitemap = guest.get("/sitemap.xml");
  EXPECT_EQ(sitemap.status, 503) << sitemap.body;
  EXPECT_EQ(sitemap.header("Retry-After"), "5");
  expectBusyEnvelope(guest.get("/api/v1/feed"), "/api/v1/feed");

  // The signed-in member: never "sign in", never signed out.
  expectBusyEnvelope(member_->get("/api/v1/session"), "/api/v1/session (member)");
  HttpResult comment = member_->postForm(
      "/api/v1/comment",
      {{"post_id", post_id_}, {"body", "During the outage"}, {"_csrf", member_->csrf()}});
  expectBusyEnvelope(comment, "/api/v1/comment");
  HttpResult own_page = member_->get("/user/posts");
  expectOutagePage(own_page, "/user/posts");
  EXPECT_TRUE(own_page.headers.getAll("Set-Cookie").empty());
  EXPECT_EQ(member_->cookie("nb_user_sid"), member_cookie);

  // What needs no database still answers.
  HttpResult css = guest.get("/static/css/feed.css");
  EXPECT_EQ(css.status, 200);

  relay_->restore();
  const double recovery = secondsUntilHomeAnswers();
  std::cout << "[outage figures] down database: recovered " << recovery
            << " s after it came back\n";
  EXPECT_GE(recovery, 0);
  EXPECT_LT(recovery, 3);
  expectSiteWhole();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_comments WHERE body = 'During the outage'"), 0);
  EXPECT_NE(readFile(dir_ / "server.log").find("database: "), std::string::npos)
      << "the outage is in the server's log";
}

TEST_F(DatabaseOutage, AFrozenDatabaseFailsRequestsWithinSecondsWhileStaticFilesAnswer) {
  relay_->freeze();
  Browser guest(port_);
  auto start = Clock::now();
  expectOutagePage(guest.get("/"), "/");
  const double page_failed = secondsSince(start);
  EXPECT_LT(page_failed, 3.0 * kIOTimeoutSec);

  start = Clock::now();
  EXPECT_EQ(guest.get("/static/css/feed.css").status, 200);
  EXPECT_LT(secondsSince(start), 1.0);

  // Many at once: more than the pool holds connections for, each answered within seconds.
  std::vector<std::future<std::pair<long, double>>> answers;
  for (int i = 0; i < 24; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i] {
      Browser one(port_);
      const auto sent = Clock::now();
      const std::string path = i % 2 == 0 ? "/latest" : "/api/v1/feed";
      const long status = one.get(path).status;
      return std::make_pair(status, secondsSince(sent));
    }));
  }
  double slowest = 0;
  int waited = 0;  // requests that spent a wait of their own on the database
  for (auto& answer : answers) {
    auto [status, seconds] = answer.get();
    EXPECT_TRUE(status == 503 || status == 200) << status;
    slowest = std::max(slowest, seconds);
    if (seconds >= 0.9 * kIOTimeoutSec) ++waited;
  }
  EXPECT_LT(slowest, 4.0 * kIOTimeoutSec);
  // The page above found the database away: the next requests are answered busy at once, and
  // only one of them (when a moment has passed) tries the database again.
  EXPECT_LE(waited, 1);
  // The member's session is still in memory: the probe may answer from it, but never that the
  // member is signed out.
  Value probe = parsed(member_->get("/api/v1/session"));
  if (probe.value("success", false)) {
    EXPECT_EQ(probe["data"].value("logged_in", false), true) << probe.dump();
  } else {
    EXPECT_EQ(probe.value("error_code", 0), 503) << probe.dump();
  }

  relay_->restore();
  const double recovery = secondsUntilHomeAnswers();
  std::cout << "[outage figures] frozen database (io timeout " << kIOTimeoutSec
            << " s): a page failed after " << page_failed << " s, the slowest of 24 at once after "
            << slowest << " s (" << waited << " of them waited for the database); recovered "
            << recovery << " s after it came back\n";
  EXPECT_GE(recovery, 0);
  EXPECT_LT(recovery, 3);
  expectSiteWhole();
}

}  // namespace
}  // namespace nb::journey
