// The running server over HTTP: on an installed site every page path answers the not-found
// page, rendered in the request's language from the shipped templates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/app/app.h"
#include "platform/http/server.h"
#include "server/handlers.h"
#include "site/caches/public_caches.h"
#include "site/page_data/page_data.h"
#include "tests/src/core/render/render_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/test_db.h"

namespace nb {
namespace {

namespace fs = std::filesystem;

// Each test starts its own HTTP server on the loopback address inside the test process and sends
// it real requests. SetUp fills a database from the install script, moves the process into a
// temporary site folder, builds the App and only then starts the server that passes requests to
// it. TearDown undoes this from the client inwards. The working folder belongs to the whole
// process, so two of these tests cannot run at once in one process.
class NotFoundPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    render_test::useSiteLanguages();
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    // Drops what an earlier test in the same process may have cached from its own database.
    InvalidatePublicNavCache();
    InvalidateStickyAnnounceCache();
    makeInstalledFolder();
    installSitePageData();  // the page shows the site's navigation

    auto app = NewApp(std::make_shared<Config>());
    ASSERT_TRUE(app) << app.error().message();
    app_ = std::move(*app);
    http::ServerOptions options;
    options.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the client asks for the real one after listen()
    // has bound it.
    options.port = 0;
    options.io_threads = 1;
    options.worker_threads = 2;
    // The handler dereferences app_ on each request, so the App must outlive the running server.
    server_ = std::make_unique<http::Server>(
        options, [this](http::Request& req, http::Response& res) { ServeHTTP(*app_, req, res); });
    ASSERT_FALSE(server_->listen());
    server_->start();
    client_ = std::make_unique<testing::HttpClient>(server_->port());
  }

  void TearDown() override {
    client_.reset();
    // A failed assertion in SetUp still leads here, possibly before a server exists.
    if (server_) server_->stop();
    server_.reset();
    fs::current_path(old_cwd_);
    // remove_all deletes the symlinks themselves and does not follow them, so the source tree
    // stays intact.
    fs::remove_all(dir_);
    InvalidatePublicNavCache();
  }

  // A working folder like an installation's: the shipped files and the install marker.
  void makeInstalledFolder() {
    old_cwd_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("nb-render-http-" + std::to_string(::getpid()));
    // Clears a folder left behind by an earlier process that had the same id.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cache");
    for (const char* name : {"template", "static", "language"}) {
      fs::create_directory_symlink(fs::path(NB_SOURCE_DIR) / name, dir_ / name);
    }
    // The temporary stream closes at the end of the statement, so the marker is on disk before the
    // App is built.
    std::ofstream(dir_ / "cache/install.lock") << "nimbora (nimbora) installed!\n";
    fs::current_path(dir_);
  }

  testing::TestDatabase db_;
  fs::path old_cwd_, dir_;
  std::unique_ptr<App> app_;
  std::unique_ptr<http::Server> server_;
  std::unique_ptr<testing::HttpClient> client_;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(NotFoundPageTest, EnglishPage) {
  testing::HttpResult res = client_->get("/no/such/page?lang=en");
  ASSERT_EQ(res.status, 404) << res.error << res.body;
  EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(contains(res.body, "<html lang=\"en\">")) << res.body;
  EXPECT_TRUE(contains(res.body, "<title>Page not found · ")) << res.body;
  EXPECT_TRUE(contains(res.body, "We couldn&#39;t find that page")) << res.body;
  EXPECT_TRUE(contains(res.body, "<code>/no/such/page</code>")) << res.body;
  EXPECT_TRUE(contains(res.body, "<meta name=\"robots\" content=\"noindex\">"));
  EXPECT_TRUE(contains(res.body, "href=\"/static/css/site.css?v=")) << res.body;
  EXPECT_TRUE(contains(res.body, "</html>"));
}

TEST_F(NotFoundPageTest, ChinesePage) {
  testing::HttpResult res = client_->get("/no/such/page?lang=zh-cn");
  ASSERT_EQ(res.status, 404) << res.error << res.body;
  EXPECT_TRUE(contains(res.body, "找不到这个页面")) << res.body;
  EXPECT_TRUE(contains(res.body, "<title>页面不存在 · ")) << res.body;
  EXPECT_TRUE(contains(res.body, ">热门</a>")) << res.body;  // the seeded navigation rows
  // The fragment stops before the apostrophe, so it matches whether or not that is escaped.
  EXPECT_FALSE(contains(res.body, "We couldn"));
}

TEST_F(NotFoundPageTest, EveryUnknownPageAnswersNotFound) {
  for (const char* path : {"/no-such-page", "/nothing/here/either"}) {
    testing::HttpResult res = client_->get(path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_TRUE(contains(res.body, "notice-page")) << path;
  }
}

}  // namespace
}  // namespace nb
