// The whole road with the real executable: a fresh working folder, the wizard driven over
// HTTP against the test database, then a restart that must come up as an installed site.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/json.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/test_db.h"

namespace nb::testing {
namespace {

namespace fs = std::filesystem;



// Runs the server as a separate process in a temporary folder of its own. Settings, cache and log
// live there, while the program's resource folders are linked in from the source tree.
class EndToEndInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    // The process id keeps parallel runs apart. Ids are reused, so a folder left by an earlier run
    // is removed first.
    dir_ = fs::temp_directory_path() / ("nb-install-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : {"install", "language", "static", "template", "migrations"}) {
      fs::path source = fs::path(NB_SOURCE_DIR) / name;
      // Links avoid copying the tree, and remove_all in TearDown deletes the links without
      // following them into the sources. A folder absent from the source tree is skipped.
      if (fs::exists(source)) fs::create_directory_symlink(source, dir_ / name);
    }
    port_ = freeLoopbackPort();
    ASSERT_NE(port_, 0);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // start() launches the server that reads it.
    std::ofstream(dir_ / "config.json")
        << R"({"server":{"host":"127.0.0.1","port":)" << port_ << "}}";
  }

  void TearDown() override {
    // The process has to end before its working folder is deleted, or it could still write there.
    stop();
    fs::remove_all(dir_);
  }

  void start() { server_.start(NB_NIMBORA_BINARY, dir_, port_, "/api/install/check"); }
  void stop() { server_.stop(); }

  // Expects HTTP 200 even for refused requests, because the API reports its errors in the
  // envelope's error_code. Parsing runs without exceptions, so malformed JSON becomes a discarded
  // value and a test failure.
  static Value body(const HttpResult& res) {
    EXPECT_EQ(res.status, 200) << res.error << res.body;
    Value parsed = Value::parse(res.body, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << res.body;
    return parsed;
  }

  HttpResult postJSON(HttpClient& client, const std::string& path, const Value& json,
                      const std::string& token) {
    HeaderList headers = {{"Content-Type", "application/json"}};
    // An empty token sends no header at all, which is how the test makes an unauthorised call.
    if (!token.empty()) headers.emplace_back("X-Install-Token", token);
    return client.request("POST", path, headers, json.dump());
  }

  TestDatabase db_;
  fs::path dir_;
  int port_ = 0;
  // Declared last and so destroyed first, while the folder and the database still exist.
  ServerProcess server_;
};

TEST_F(EndToEndInstall, WizardInstallsAndTheRestartedSiteRuns) {
  // A fatal failure inside a helper leaves only that helper, so the macro is needed to end the
  // test when the server does not start.
  ASSERT_NO_FATAL_FAILURE(start());
  HttpClient client(port_);

  // The token is in a private file; the log names the file, never the token.
  const fs::path token_file = dir_ / "cache/install.token";
  struct stat st {};
  ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string token = readFile(token_file);
  while (!token.empty() && token.back() == '\n') token.pop_back();
  ASSERT_EQ(token.size(), 32u);
  const std::string log = readFile(dir_ / "server.log");
  EXPECT_NE(log.find("cache/install.token"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);

  HttpResult home = client.get("/");
  EXPECT_EQ(home.status, 302);
  EXPECT_EQ(home.header("Location"), "/install");
  HttpResult wizard = client.get("/install/");
  EXPECT_EQ(wizard.status, 200);
  EXPECT_NE(wizard.body.find("var LANG = \"en\";"), std::string::npos);
  // The placeholder must be gone, which shows that the page was filled with the texts and not
  // served as the raw template.
  EXPECT_EQ(wizard.body.find("/*__NB_INSTALL_I18N__*/"), std::string::npos);
  EXPECT_EQ(client.get("/install/database.sql").status, 403);

  const DatabaseConfig server = db_.config().Database;
  const Value database_form = {{"db_host", server.Host},     {"db_port", server.Port},
                               {"db_user", server.User},     {"db_pass", server.Password},
                               {"db_name", server.Database}, {"site_name", "E2E Forum"}};
  // The form is the same as in the next call, so the missing token is the only reason for the 403.
  EXPECT_EQ(body(postJSON(client, "/api/install/check-config", database_form, ""))["error_code"],
            403);
  Value checked = body(postJSON(client, "/api/install/check-config", database_form, token));
  ASSERT_EQ(checked["success"], true) << checked.dump();

  // Sends an empty object, so the import depends on the database settings accepted by check-config
  // just before. Swapping the two calls would leave it without a connection to use.
  Value imported = body(postJSON(client, "/api/install/import-database", Value::object(), token));
  ASSERT_EQ(imported["success"], true) << imported.dump();

  const Value admin_form = {{"admin_username", "founder"},
                            {"admin_password", "Str0ng-Enough"},
                            {"admin_email", "founder@example.com"},
                            {"site_name", "E2E Forum"},
                            {"site_url", ""}};
  Value finished = body(postJSON(client, "/api/install/save", admin_form, token));
  ASSERT_EQ(finished["success"], true) << finished.dump();
  // The form left site_url empty, so the server fills in the address it was reached at, with a
  // closing slash.
  EXPECT_EQ(finished["data"]["site_url"], "http://127.0.0.1:" + std::to_string(port_) + "/");
  // Finishing swaps the two files: the token is deleted and the lock appears. Both are checked
  // again in effect after the restart, when no new token may be created.
  EXPECT_FALSE(fs::exists(token_file));
  EXPECT_TRUE(fs::exists(dir_ / "cache/install.lock"));

  // The second process starts in the same folder, so it has only the saved files and the database
  // to tell it that the site is installed. The new client avoids reusing a connection to the
  // stopped process.
  stop();
  ASSERT_NO_FATAL_FAILURE(start());
  HttpClient after(port_);
  HttpResult unknown = after.get("/api/v1/nothing");
  Value envelope = body(unknown);
  EXPECT_EQ(envelope["success"], false);
  EXPECT_EQ(envelope["error_code"], 404);
  HttpResult front = after.get("/");
  // The front page's exact status is left open; it only must not be 503 or lead back to the
  // wizard.
  EXPECT_NE(front.status, 503) << front.body;
  EXPECT_NE(front.header("Location"), "/install");
  EXPECT_EQ(body(after.get("/api/install/check"))["installed"], true);
  EXPECT_FALSE(fs::exists(token_file));

  Result<Rows> admins = db_.Query("SELECT username, email, role, status FROM nb_admins");
  ASSERT_TRUE(admins.ok()) << admins.error().message();
  // Fatal, because the row is read by index below; exactly one account also shows that the wizard
  // did not create the founder twice.
  ASSERT_EQ(admins->size(), 1u);
  EXPECT_EQ((*admins)[0]["username"], "founder");
  EXPECT_EQ((*admins)[0]["email"], "founder@example.com");
  // The installer has to merge into config.json: the account and site name are new, while the port
  // written by SetUp must survive.
  Value saved = Value::parse(readFile(dir_ / "config.json"));
  EXPECT_EQ(saved["admin"]["username"], "founder");
  EXPECT_EQ(saved["app"]["name"], "E2E Forum");
  EXPECT_EQ(saved["server"]["port"], port_);
}

}  // namespace
}  // namespace nb::testing
