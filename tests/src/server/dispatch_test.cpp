// The dispatcher as a function: security headers, path guards and both dispatch tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/web/client_ip.h"
#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/base/json.h"
#include "server/handlers.h"
#include "tests/support/test_db.h"

namespace fs = std::filesystem;
using namespace nb;

namespace {

// A working folder laid out like an installation: static files, a language pack, a logo.
class DispatchTest : public ::testing::Test {
 protected:
  // Builds the folder first, enters it, and only then creates the app. No install lock is written,
  // so a test starts in install mode until it calls install().
  void SetUp() override {
    old_cwd_ = fs::current_path();
    // The process id keeps test processes that run side by side out of each other's folders; the
    // remove_all below clears what an earlier run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("nb-dispatch-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "static/css");
    fs::create_directories(dir_ / "cache/logo");
    fs::create_directories(dir_ / "cache/admin_log");
    fs::create_directories(dir_ / "language/en");
    fs::create_directories(dir_ / "language/zh-cn");
    write("static/css/site.css", "body{}");
    write("static/favicon.ico", "ico");
    write("config.json", "{}");
    write("language/en/common.json", R"({"api.s340":"Not found","api.t055":"Method not allowed"})");
    write("language/zh-cn/common.json", R"({"api.s340":"接口不存在","api.t055":"方法不允许"})");
    write("language/en/gb.svg", "<svg/>");
    // Templates and installer files come from the source tree through links. remove_all in
    // TearDown deletes the links themselves and does not follow them, so the sources survive.
    fs::create_directory_symlink(fs::path(NB_SOURCE_DIR) / "template", dir_ / "template");
    fs::create_directory_symlink(fs::path(NB_SOURCE_DIR) / "install", dir_ / "install");
    fs::current_path(dir_);
    // The fixture keeps its own handle on the configuration, so a test can change a setting after
    // the app has been built from it.
    cfg_ = std::make_shared<Config>();
    auto app = NewApp(cfg_);
    ASSERT_TRUE(app.ok()) << app.error().message();
    app_ = std::move(*app);
  }
  // The global database pointer is cleared here because TearDown runs before the fixture's members
  // are destroyed, including the db_ of the derived fixture. The old working directory is restored
  // before the folder is deleted, so the process never stands in a removed directory.
  void TearDown() override {
    SetDBForTesting(nullptr);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }
  void write(const std::string& rel, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next request. The parent folder must already exist, since a stream creates files but no
    // folders.
    std::ofstream(dir_ / rel) << text;
  }
  // Writing the lock switches the mode for the next request; app_ is not rebuilt.
  void install() { write("cache/install.lock", "nimbora (nimbora) installed!\n"); }

  // Calls the dispatcher directly with a hand-built request, without a socket or an HTTP parser.
  // The path arrives exactly as given, so "/static/../config.json" reaches the guards with its
  // dots intact.
  http::Response serve(const std::string& method, const std::string& path,
                       const std::string& query = "", const http::Headers& headers = {},
                       bool tls = false) {
    http::Request req;
    req.headers = headers;
    req.tls = tls;
    req.method = method;
    req.path = path;
    req.raw_path = path;
    req.raw_query = query;
    req.target = query.empty() ? path : path + "?" + query;
    // The peer is loopback, which is what lets the header test turn it into a trusted proxy by
    // listing 127.0.0.1.
    req.remote_addr = "127.0.0.1:5555";
    http::Response res;
    ServeHTTP(*app_, req, res);
    return res;
  }

  fs::path old_cwd_, dir_;
  ConfigPtr cfg_;
  std::unique_ptr<App> app_;
};

void expectSecurityHeaders(const http::Response& res, bool hsts) {
  EXPECT_EQ(res.headers.get("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(res.headers.get("Referrer-Policy"), "strict-origin-when-cross-origin");
  EXPECT_EQ(res.headers.get("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(res.headers.get("Permissions-Policy"), "camera=(), microphone=(), geolocation=()");
  const std::string& csp = res.headers.get("Content-Security-Policy");
  // rfind with position 0 can match only at the start, so this is a prefix check; the policy is
  // streamed to show what came instead.
  EXPECT_EQ(csp.rfind("default-src 'self'; img-src 'self' data: blob: https:; ", 0), 0u) << csp;
  EXPECT_NE(csp.find("; script-src 'self' 'unsafe-inline' https://"), std::string::npos);
  const std::string tail = "frame-ancestors 'self'; base-uri 'self'; form-action 'self'";
  // Nothing may follow the last directive, not even a closing semicolon.
  EXPECT_EQ(csp.substr(csp.size() - tail.size()), tail);
  EXPECT_EQ(res.headers.has("Strict-Transport-Security"), hsts);
}

TEST_F(DispatchTest, EveryAnswerCarriesSecurityHeaders) {
  expectSecurityHeaders(serve("GET", "/"), false);                      // 302
  expectSecurityHeaders(serve("GET", "/cache/install.lock"), false);    // 403
  expectSecurityHeaders(serve("GET", "/static/css/site.css"), false);   // 200
  // HSTS goes out only on answers that travel over HTTPS.
  cfg_->App.CookieSecure = true;
  // The setting alone is not enough: this request is plain HTTP, so the header stays away until
  // tls is true in the next call.
  expectSecurityHeaders(serve("GET", "/"), false);
  auto res = serve("GET", "/", "", {}, true);
  expectSecurityHeaders(res, true);
  EXPECT_EQ(res.headers.get("Strict-Transport-Security"), "max-age=31536000; includeSubDomains");
  http::Headers forwarded;
  forwarded.add("X-Forwarded-Proto", "https");
  expectSecurityHeaders(serve("GET", "/", "", forwarded), false);  // not from a trusted proxy
  ASSERT_FALSE(SetTrustedProxies({"127.0.0.1"}));
  expectSecurityHeaders(serve("GET", "/", "", forwarded), true);
  // The proxy list is set through a free function and not through app_, so it is emptied again to
  // keep it from reaching later tests.
  ASSERT_FALSE(SetTrustedProxies({}));
}

// The unlocked pass must come first, because nothing in the loop removes the lock again.
TEST_F(DispatchTest, GuardsRefuseInBothModes) {
  for (bool installed : {false, true}) {
    if (installed) install();
    // Refusal does not depend on the file being there: /data/ip.xdb is never created, yet it gives
    // 403 and not 404. A flag directly in a language folder is served, while the same name one
    // folder deeper is refused.
    for (const char* path : {"/static/../config.json", "/x/../y", "/data/ip.xdb", "/filestore/a.png",
                             "/install/database.sql", "/cache/install.lock", "/cache/admin_log/x.log",
                             "/language/en/common.json", "/language/en/sub/gb.svg"}) {
      auto res = serve("GET", path);
      EXPECT_EQ(res.status, 403) << path << " installed=" << installed;
      EXPECT_EQ(res.body, "forbidden\n") << path;
    }
  }
}

TEST_F(DispatchTest, LanguageAssets) {
  EXPECT_EQ(serve("GET", "/language/en/gb.svg").status, 200);
  auto svg = serve("GET", "/language/en/gb.svg");
  EXPECT_EQ(svg.headers.get("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(serve("GET", "/language/fr/fr.svg").status, 404);
  EXPECT_EQ(serve("POST", "/language/en/gb.svg").status, 405);
}

// Even an API path gets the redirect instead of a JSON answer, while static files are still served
// because the wizard page needs to load without a redirect.
TEST_F(DispatchTest, InstallModeSendsEverythingToTheWizard) {
  for (const char* path : {"/", "/api/v1/login", "/board/x", "/cache"}) {
    auto res = serve("GET", path);
    EXPECT_EQ(res.status, 302) << path;
    EXPECT_EQ(res.headers.get("Location"), "/install") << path;
  }
  EXPECT_EQ(serve("GET", "/static/css/site.css").status, 200);
  EXPECT_EQ(serve("GET", "/favicon.ico").status, 200);
  // The wizard also answers a path that merely begins with "/install".
  auto wizard = serve("GET", "/installer");
  EXPECT_EQ(wizard.status, 200);
  EXPECT_NE(wizard.body.find("<html"), std::string::npos);
}

// "?v=" names one version of an asset, which browsers may then keep for a year; a file asked
// for without a version may change under its address and is kept only briefly.
TEST_F(DispatchTest, VersionedAssetsMayBeKeptLongOthersBriefly) {
  constexpr const char* kBriefly = "public, max-age=600";
  for (bool installed : {false, true}) {
    if (installed) install();
    auto versioned = serve("GET", "/static/css/site.css", "v=1712345678");
    EXPECT_EQ(versioned.status, 200);
    EXPECT_EQ(versioned.headers.get("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(serve("GET", "/static/css/site.css").headers.get("Cache-Control"), kBriefly);
    // An empty "v=" counts as no version, so it gets ten minutes and not a year.
    EXPECT_EQ(serve("GET", "/static/css/site.css", "v=").headers.get("Cache-Control"), kBriefly);
    // A missing file gets no lifetime even with a version, so the long caching never attaches to
    // an error.
    EXPECT_FALSE(serve("GET", "/static/css/none.css", "v=1").headers.has("Cache-Control"));
  }
}

// The app was built before the lock appeared and has no database, so pages answer 503, marked
// no-store so that browsers do not keep the refusal once the site is up.
TEST_F(DispatchTest, InstalledWithoutDatabaseAsksForRestart) {
  install();
  EXPECT_EQ(serve("GET", "/static/css/site.css").status, 200);
  auto res = serve("GET", "/");
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.headers.get("Cache-Control"), "no-store");
  // The logo folder is reachable before the database check.
  EXPECT_EQ(serve("GET", "/cache/logo/site_logo.png").status, 404);
}

class InstalledDispatchTest : public DispatchTest {
 protected:
  // The base must run first, since install() writes into the folder it creates.
  void SetUp() override {
    DispatchTest::SetUp();
    install();
    ASSERT_FALSE(db_.Init("nb_"));
  }
  nb::testing::TestDatabase db_;
};

// API errors travel with HTTP status 200 and carry their code in the body, so a refused method
// shows as error_code 405 inside a 200 answer.
Value envelope(const http::Response& res) {
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json; charset=utf-8");
  return Value::parse(res.body);
}

TEST_F(InstalledDispatchTest, APIMethodCheckAndUnknownPaths) {
  auto wrong_method = envelope(serve("DELETE", "/api/v1/post"));
  EXPECT_EQ(wrong_method["error_code"], 405);
  EXPECT_EQ(wrong_method["success"], false);

  // These pass the router's method check and reach their handlers: the console router asks
  // for a console session first, and the search handler itself takes GET only.
  EXPECT_EQ(envelope(serve("DELETE", "/api/v1/admin/stickies"))["error_code"], 401);
  EXPECT_EQ(envelope(serve("HEAD", "/api/v1/search"))["error_code"], 405);

  // "lang=en" selects the English pack, so the message is the api.s340 text that SetUp wrote.
  auto unknown = envelope(serve("GET", "/api/v1/nothing-here", "lang=en"));
  EXPECT_EQ(unknown["error_code"], 404);
  EXPECT_EQ(unknown["message"], "Not found");
  EXPECT_EQ(serve("GET", "/api/v1/nothing-here").body.back(), '\n');
}

TEST_F(InstalledDispatchTest, PagesAndFilesRouteOnce) {
  // With the lock in place the same paths that led to the wizard, /install and /cache, end in 404.
  EXPECT_EQ(serve("GET", "/install").status, 404);  // the public page router, not the wizard
  EXPECT_EQ(serve("GET", "/cache").status, 404);
  EXPECT_EQ(serve("GET", "/static/css/site.css").status, 200);
  auto login = serve("GET", "/login", "lang=en");
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.body.find("<form"), std::string::npos);
}

}  // namespace

// Only requests that can never wait on the database are answered on the I/O threads.
TEST_F(DispatchTest, OnlyRequestsThatNeverWaitRunInline) {
  // Each row holds the expected answer before and after the lock is written.
  struct Case {
    const char* path;
    bool install_mode;
    bool installed;
  };
  const Case cases[] = {
      {"/static/css/site.css", true, true},
      {"/template/default/x.css", true, true},
      {"/assets/a.png", true, true},
      {"/language/en/gb.svg", true, true},
      {"/data/x", true, true},
      {"/cache/install.lock", true, true},
      {"/a/../b", true, true},
      {"/cache/logo/x.png", true, false},
      {"/install", true, false},
      {"/api/install/check", true, false},
      {"/api/install/no-such-step", true, false},
      {"/elsewhere", true, false},
      {"/api/install", false, false},
      {"/api/install/save", false, false},
      {"/api/install/check-config", false, false},
      {"/api/install/import-database", false, false},
      {"/api/v1/no-such-thing", true, false},
      {"/", true, false},
  };
  // Only method and path are filled in, so the decision rests on these and on the install state.
  // For "/" it is true while the answer is a plain redirect to the wizard, and false once a real
  // page has to be built.
  auto inlineFor = [](const char* path) {
    http::Request req;
    req.method = "GET";
    req.path = path;
    return AnswersWithoutWaiting(req);
  };
  // This loop has to finish before install() is called, as the second one checks the same paths
  // against the other column.
  for (const Case& c : cases) EXPECT_EQ(inlineFor(c.path), c.install_mode) << c.path;
  install();
  for (const Case& c : cases) EXPECT_EQ(inlineFor(c.path), c.installed) << c.path;
}
