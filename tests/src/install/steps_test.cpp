// The three writing steps against the test database: the settings check, the schema import
// and the finish step, and the setup token that guards them.
#include <sys/stat.h>

#include "core/config/config.h"
#include "core/i18n/i18n.h"
#include "install/install_steps.h"
#include "install_fixture.h"
#include "platform/crypto/bcrypt.h"
#include "platform/mysql/pool.h"
#include "tests/support/test_db.h"

namespace nb::testing {
namespace {

using install_detail::StepRecords;

// Runs against a real MySQL test database. The helpers call the API in the wizard's order,
// checkConfig, importSchema, finish, and each step relies on what the one before left in
// config.json and the database.
class InstallStepsTest : public InstallFolderTest {
 protected:
  void SetUp() override {
    InstallFolderTest::SetUp();
    linkSource("install");
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without a
    // server.
    ASSERT_TRUE(db_.ready());
    server_ = db_.config().Database;
  }

  // The wizard's database form for the test database.
  http::Values databaseForm() const {
    return {{"db_host", {server_.Host}},     {"db_port", {server_.Port}},
            {"db_user", {server_.User}},     {"db_pass", {server_.Password}},
            {"db_name", {server_.Database}}, {"site_name", {"Test Site"}}};
  }

  // Besides answering, a successful check writes config.json and sets the process's database
  // handle.
  Value checkConfig() { return json(postForm("/api/install/check-config", databaseForm())); }

  // Sends no settings: the import takes the connection and the prefix from config.json, so
  // checkConfig() has to run first.
  Value importSchema() { return json(api("POST", "/api/install/import-database", withToken())); }

  http::Values adminForm(const std::string& password = "Tr1cky-Pass") const {
    return {{"admin_user", {"  chief  "}},
            {"admin_pass", {password}},
            {"admin_email", {"chief@example.com"}},
            {"site_name", {"NIMBORA"}},
            {"site_url", {"https://Forum.Example.COM/x//?q=1#f"}}};
  }

  Value finish(const http::Values& form) { return json(postForm("/api/install/save", form)); }

  // A failed ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  void installSchema() {
    ASSERT_EQ(checkConfig()["success"], true);
    ASSERT_EQ(importSchema()["success"], true);
  }

  // A failed query marks the test as failed and yields no rows, so a count of 0 passes only if the
  // table really exists.
  Rows rows(const std::string& sql) {
    Result<Rows> result = db_.Query(sql);
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? *result : Rows{};
  }

  // Reads the file anew on each call, so it shows the state after the latest step.
  Value savedConfig() { return Value::parse(read("config.json")); }

  std::string text(const std::string& key) { return TLang("en", key); }

  TestDatabase db_;
  DatabaseConfig server_;
};

TEST_F(InstallStepsTest, TheWritingStepsRequireTheSetupToken) {
  // The form is complete and correct, so nothing but the token can stop these requests.
  const std::string form = http::encodeValues(databaseForm());
  const Headers url_encoded = {{"Content-Type", "application/x-www-form-urlencoded"}};
  struct Case {
    const char* method;
    const char* path;
  } steps[] = {{"GET", "/api/install/check-config"},
               {"POST", "/api/install/check-config"},
               {"POST", "/api/install/import-database"},
               {"POST", "/api/install/save"},
               {"POST", "/api/install"}};
  for (const Case& step : steps) {
    // No token, a wrong one, and the right one with a character appended: the last would pass if
    // only the beginning were compared.
    for (const Headers& headers : {url_encoded, Headers{{"X-Install-Token", "wrong"}},
                                   Headers{{"X-Install-Token", std::string(kSetupToken) + "0"}}}) {
      Value answer = json(api(step.method, step.path, headers, form));
      EXPECT_EQ(answer["error_code"], 403) << step.path;
      EXPECT_EQ(answer["message"], text("api.install_token_invalid")) << step.path;
    }
    // A token in the query string is not accepted: it would end up in logs.
    Value in_query = json(api(step.method, step.path, url_encoded, form,
                              std::string("install_token=") + kSetupToken));
    EXPECT_EQ(in_query["error_code"], 403) << step.path;
  }
  // The refused requests must have had no effect: no file written, no connection opened.
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
  EXPECT_EQ(DB(), nullptr);

  // The token in the form, in the JSON body or in the header reaches the step.
  http::Values with_field = databaseForm();
  with_field["install_token"] = {kSetupToken};
  // The empty header list leaves the form field as the only place holding the token.
  EXPECT_EQ(json(postForm("/api/install/check-config", with_field, {}))["success"], true);
  // This body holds no settings, so the step tests the config.json that the form request just
  // saved; the order of the two matters.
  Value json_body{{"install_token", kSetupToken}};
  EXPECT_EQ(json(postJSON("/api/install/check-config", json_body, {}))["success"], true);
  EXPECT_EQ(json(api("GET", "/api/install/check-config", withToken()))["success"], true);

  // Once the token is gone, nothing matches, an empty one included.
  setInstallSetupTokenForTesting("");
  EXPECT_EQ(json(api("GET", "/api/install/check-config", {{"X-Install-Token", ""}}))["error_code"],
            403);
}

TEST_F(InstallStepsTest, CheckConfigMergesTheFormIntoTheStoredFile) {
  write("config.json",
        R"({"server":{"port":9999},"database":{"host":"","user":"old","password":"kept pw"}})");
  // Calls the loader directly, which skips the token check and the connection test, so the account
  // and database named here need not exist.
  http::Request form = request("POST", "/api/install/check-config", "",
                               {{"Content-Type", "application/x-www-form-urlencoded"}},
                               http::encodeValues({{"db_host", {"   "}},
                                                   {"db_user", {" forum "}},
                                                   {"db_pass", {"   "}},
                                                   {"db_name", {"board"}},
                                                   {"site_name", {" My Site "}}}));
  auto cfg = install_detail::loadOrWriteInstallConfig(form);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  Value saved = savedConfig();
  // Settings outside the form survive the rewrite.
  EXPECT_EQ(saved["server"]["port"], 9999);
  // The form's host is blank and the stored one is empty, so the default fills in; the port,
  // absent from both, becomes "3306" in the same way.
  EXPECT_EQ(saved["database"]["host"], "127.0.0.1");
  EXPECT_EQ(saved["database"]["user"], "forum");
  EXPECT_EQ(saved["database"]["password"], "kept pw");  // blanks keep the stored password
  EXPECT_EQ(saved["database"]["port"], "3306");
  EXPECT_EQ(saved["database"]["database"], "board");
  EXPECT_EQ(saved["app"]["name"], "My Site");
  struct stat st {};
  ASSERT_EQ(::stat("config.json", &st), 0);
  // config.json holds the database password, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  http::Request spaced = request("POST", "/", "", {{"Content-Type", "application/json"}},
                                 R"({"db_user":"forum","db_pass":" padded ","db_port":3307})");
  ASSERT_TRUE(install_detail::loadOrWriteInstallConfig(spaced).ok());
  // Unlike the user name, a password that is not entirely blank keeps its outer blanks, since they
  // may be part of it.
  EXPECT_EQ(savedConfig()["database"]["password"], " padded ");
  EXPECT_EQ(savedConfig()["database"]["port"], "3306");  // a number is not a text field

  // Only a password: nothing is written, the stored file is tested as it is.
  const std::string before = read("config.json");
  // A password alone does not count as a filled-in form.
  http::Request only_password = request(
      "POST", "/", "", {{"Content-Type", "application/x-www-form-urlencoded"}}, "db_pass=new");
  ASSERT_TRUE(install_detail::loadOrWriteInstallConfig(only_password).ok());
  EXPECT_EQ(read("config.json"), before);
}

TEST_F(InstallStepsTest, CheckConfigAnswers) {
  // With no stored file and only a password in the form, nothing gets written, so the
  // configuration is still missing.
  Value missing = json(postForm("/api/install/check-config", {{"db_pass", {"x"}}}));
  EXPECT_EQ(missing["success"], false);
  EXPECT_EQ(missing["error_code"], 400);
  EXPECT_EQ(missing["config_missing"], true);

  // A host is enough to create config.json, but the check then stops at the missing user without
  // trying to connect.
  Value no_user = json(postForm("/api/install/check-config", {{"db_host", {"db.local"}}}));
  EXPECT_EQ(no_user, (Value{{"success", false},
                            {"error_code", 400},
                            {"message", "未配置数据库用户"},
                            {"config_missing", true}}));
  EXPECT_TRUE(fs::exists(dir_ / "config.json"));

  // Complete settings with a wrong password get as far as the server, so the answer is 500 with
  // the server's error text, and the database handle stays unset.
  http::Values wrong = databaseForm();
  wrong["db_pass"] = {"not-the-password"};
  Value refused = json(postForm("/api/install/check-config", wrong));
  EXPECT_EQ(refused["success"], false);
  EXPECT_EQ(refused["error_code"], 500);
  EXPECT_EQ(refused["message"], "数据库连接失败");
  EXPECT_FALSE(refused["error"].get<std::string>().empty());
  EXPECT_EQ(DB(), nullptr);

  Value ok = checkConfig();
  EXPECT_EQ(ok, (Value{{"success", true},
                       {"message", "MySQL 配置正常，连接成功"},
                       {"database_type", "MySQL"},
                       {"database_name", server_.Database}}));
  ASSERT_NE(DB(), nullptr);
  ASSERT_NE(app_->Cfg, nullptr);
  EXPECT_EQ(app_->Cfg->Database.Database, server_.Database);
  // Compares pointers: the App and the global accessor must share one object, or they could later
  // disagree about the settings.
  EXPECT_EQ(config::Get(), app_->Cfg);
}

// Only plain table names that start with the exact prefix are dropped, foreign keys between them
// do not get in the way, and the session's foreign key checks are on again afterwards, even after
// a failure.
TEST_F(InstallStepsTest, DropRulesKeepForeignNames) {
  ASSERT_FALSE(db_.Init("nb_"));
  for (const char* sql :
       {"CREATE TABLE nb_parent (id INT PRIMARY KEY) ENGINE=InnoDB",
        "CREATE TABLE nb_child (id INT PRIMARY KEY, parent_id INT, FOREIGN KEY (parent_id) "
        "REFERENCES nb_parent (id)) ENGINE=InnoDB",
        "CREATE TABLE nbx_posts (id INT)", "CREATE TABLE `nb_with-hyphen` (id INT)",
        "CREATE TABLE other_table (id INT)"}) {
    ASSERT_FALSE(db_.Exec(sql)) << sql;
  }
  // FOREIGN_KEY_CHECKS belongs to a session, so the drop and the query for its value must use this
  // same connection.
  auto conn = DB()->GetDB().acquire();
  ASSERT_TRUE(conn.ok());
  StepRecords records;
  ASSERT_FALSE(install_detail::dropPrefixTablesOn(**conn, "nb_", records));
  // The order of the drops is not part of the rule, so it is sorted away.
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (StepRecords{"✓ DROP nb_child", "✓ DROP nb_parent"}));
  auto checks = (*conn)->query("SELECT @@FOREIGN_KEY_CHECKS");
  ASSERT_TRUE(checks.ok());
  EXPECT_EQ(AsInt64(checks->rows[0][0]), 1);

  std::vector<std::string> left;
  for (const Row& row : rows("SELECT TABLE_NAME AS n FROM information_schema.TABLES WHERE "
                             "TABLE_SCHEMA = DATABASE()")) {
    left.push_back(row["n"]);
  }
  std::sort(left.begin(), left.end());
  // In a LIKE pattern "_" stands for any one character, so a bare 'nb_%' would also catch
  // nbx_posts. The hyphenated name has the right prefix but is not a plain identifier, so it stays
  // too.
  EXPECT_EQ(left, (std::vector<std::string>{"nb_with-hyphen", "nbx_posts", "other_table"}));

  // A drop that fails (here: another session holds the table) stops the step with the checks
  // back on.
  ASSERT_FALSE(db_.Exec("CREATE TABLE nb_busy (id INT) ENGINE=InnoDB"));
  auto holder = DB()->GetDB().acquire();
  ASSERT_TRUE(holder.ok());
  // Inside an open transaction the SELECT below keeps its metadata lock on nb_busy until the
  // ROLLBACK; with autocommit the lock would end with the statement.
  ASSERT_FALSE((*holder)->exec("START TRANSACTION"));
  ASSERT_TRUE((*holder)->query("SELECT * FROM nb_busy").ok());
  // By default MySQL waits up to a year for a metadata lock; one second lets the drop fail
  // quickly.
  ASSERT_FALSE((*conn)->exec("SET SESSION lock_wait_timeout=1"));
  StepRecords failed;
  EXPECT_TRUE(install_detail::dropPrefixTablesOn(**conn, "nb_", failed));
  ASSERT_EQ(failed.size(), 1u);
  // The mark and the table name are fixed; the text after them is not checked.
  EXPECT_EQ(failed[0].rfind("✗ DROP nb_busy ", 0), 0u) << failed[0];
  checks = (*conn)->query("SELECT @@FOREIGN_KEY_CHECKS");
  ASSERT_TRUE(checks.ok());
  EXPECT_EQ(AsInt64(checks->rows[0][0]), 1);
  (*holder)->exec("ROLLBACK");

  StepRecords refused;
  // A prefix that could break out of the quoted name is refused before any table is touched, so
  // there are no records.
  EXPECT_TRUE(install_detail::dropPrefixTablesOn(**conn, "nb`; DROP DATABASE x; --", refused));
  EXPECT_TRUE(refused.empty());

  SetDBForTesting(nullptr);
  EXPECT_FALSE(install_detail::dropPrefixTables("nb_", refused));  // no database: nothing to do
}

TEST_F(InstallStepsTest, ImportRunsTheCreationScript) {
  ASSERT_EQ(checkConfig()["success"], true);
  // A leftover table with the site's prefix; the import must clear it away before it creates the
  // schema.
  ASSERT_FALSE(db_.Exec("CREATE TABLE nb_stale (id INT)"));
  Value first = importSchema();
  ASSERT_EQ(first["success"], true) << first.dump();
  EXPECT_EQ(first["message"], "数据库结构导入成功");
  const auto& records = first["sql_records"];
  ASSERT_GT(records.size(), 30u);
  // The drops are recorded ahead of the script's statements.
  EXPECT_EQ(records[0], "✓ DROP nb_stale");
  bool cut = false;
  for (const auto& record : records) {
    const std::string r = record.get<std::string>();
    EXPECT_EQ(r.rfind("✓ ", 0), 0u) << r;
    // Sizes are in bytes: 4 for the check mark and blank, at most 80 of the statement and 3 for
    // the ellipsis, so 87 at most.
    EXPECT_LE(r.size(), std::string("✓ ").size() + 80 + std::string("…").size()) << r;
    cut = cut || r.find("…") != std::string::npos;
  }
  // At least one statement must have been long enough to cut, or the length check above would
  // prove little.
  EXPECT_TRUE(cut);
  EXPECT_EQ(rows("SELECT name FROM nb_boards WHERE slug='lounge'")[0]["name"], "Lounge");

  Value again = importSchema();  // repeatable: every table is dropped first
  ASSERT_EQ(again["success"], true);
  EXPECT_EQ(again["sql_records"][0].get<std::string>().rfind("✓ DROP nb_", 0), 0u);
  // A second import must not add the starting board again.
  EXPECT_EQ(rows("SELECT COUNT(*) AS c FROM nb_boards")[0]["c"], 1);
}

TEST_F(InstallStepsTest, ImportUsesTheConfiguredPrefix) {
  ASSERT_EQ(checkConfig()["success"], true);
  // The prefix is not among the wizard's fields used here, so it is edited straight into the file,
  // which the import reads again.
  Value cfg = savedConfig();
  cfg["database"]["prefix"] = "site2_";
  write("config.json", cfg.dump());
  ASSERT_FALSE(db_.Exec("CREATE TABLE nb_users (id INT)"));
  ASSERT_EQ(importSchema()["success"], true);
  // The C++ "\\_" reaches MySQL as "\_", a literal underscore instead of the one-character
  // wildcard.
  EXPECT_EQ(rows("SHOW TABLES LIKE 'site2\\_users'").size(), 1u);
  // Guards against putting the new prefix before the script's own, which would give names such as
  // site2_nb_users.
  EXPECT_EQ(rows("SHOW TABLES LIKE 'site2\\_nb\\_%'").size(), 0u);
  EXPECT_EQ(rows("SELECT * FROM nb_users").size(), 0u);  // another prefix's table is untouched

  // A hyphen is not allowed in a prefix, and the step stops with 400 before it imports anything.
  cfg["database"]["prefix"] = "bad-prefix";
  write("config.json", cfg.dump());
  Value refused = importSchema();
  EXPECT_EQ(refused["error_code"], 400);
  EXPECT_EQ(refused["message"], text("api.t180"));
}

TEST_F(InstallStepsTest, ImportFailures) {
  ASSERT_EQ(checkConfig()["success"], true);
  // Removes only the link to the source tree. This has to come before the write() calls below,
  // which would otherwise go through the link and overwrite the real script.
  fs::remove(dir_ / "install");
  ASSERT_FALSE(db_.Exec("CREATE TABLE nb_keep (id INT)"));
  Value no_script = importSchema();
  EXPECT_EQ(no_script["error_code"], 500);
  EXPECT_EQ(no_script["message"], text("api.t181"));
  // The script is looked for before the drops, so a missing file does not cost the site its
  // tables.
  EXPECT_EQ(rows("SHOW TABLES LIKE 'nb\\_keep'").size(), 1u);  // nothing dropped

  // A script without statements is not an error, but the drops have already taken place.
  write("install/database.sql", "-- only comments\n  -- and more\n");
  Value comments = importSchema();
  EXPECT_EQ(comments["success"], true);
  EXPECT_EQ(comments["sql_records"], Value::array({"✓ DROP nb_keep"}));

  write("install/database.sql",
        "CREATE TABLE nb_one (id INT);\nTHIS IS NOT SQL;\nCREATE TABLE nb_two (id INT);\n");
  // The import stops at the first failing statement and does not undo the earlier ones: nb_one
  // stays and nb_two is not created. The records end with the failed statement, marked with a
  // cross.
  Value failed = importSchema();
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["message"], "导入结构失败");
  EXPECT_FALSE(failed.contains("error_code"));
  EXPECT_EQ(failed["sql_records"],
            Value::array({"✓ CREATE TABLE nb_one (id INT)", "✗ THIS IS NOT SQL"}));
  EXPECT_EQ(rows("SHOW TABLES LIKE 'nb\\_two'").size(), 0u);

  Value cfg = savedConfig();
  cfg["database"]["password"] = "wrong";
  write("config.json", cfg.dump());
  // The handle from checkConfig() is still open, yet the import fails: it connects again with the
  // stored settings.
  Value no_db = importSchema();
  EXPECT_EQ(no_db["message"], "数据库连接失败");
  EXPECT_EQ(no_db["sql_records"], Value::array());
}

TEST(StatementDisplayForm, CutsAtACharacterBoundary) {
  const std::string ascii80(80, 'a');
  EXPECT_EQ(install_detail::statementDisplayForm(ascii80), ascii80);
  // The ellipsis appears only when something was cut; exactly 80 bytes pass unchanged.
  EXPECT_EQ(install_detail::statementDisplayForm(ascii80 + "b"), ascii80 + "…");
  // "é" is two bytes and would straddle byte 80.
  const std::string straddling = std::string(79, 'a') + "éé";
  // 79 + 2 = 81 bytes, so the cut falls back to 79. Half a character would not be valid UTF-8,
  // which the JSON answer needs.
  EXPECT_EQ(install_detail::statementDisplayForm(straddling), std::string(79, 'a') + "…");
  const std::string cjk = std::string(78, 'a') + "表表";  // the first "表" ends at byte 81
  EXPECT_EQ(install_detail::statementDisplayForm(cjk), std::string(78, 'a') + "…");
}

// The rows follow the order of the checks: readable JSON with text fields, a user name, password
// length, password strength, then a stored configuration. "123456" has the required six characters
// and so fails only for being too simple; the last row passes the field checks but finds no
// config.json.
TEST_F(InstallStepsTest, FinishValidation) {
  struct Case {
    const char* content_type;
    std::string body;
    int error_code;
    std::string message;
  } cases[] = {
      {"application/json", "{not json", 400, text("api.t183")},
      {"application/json", R"({"admin_username":42})", 400, text("api.t183")},
      {"application/json", R"({"admin_password":"Tr1cky-Pass"})", 400, text("api.t184")},
      {"application/x-www-form-urlencoded", "admin_user=%20%20&admin_pass=Tr1cky-Pass", 400,
       text("api.t184")},
      {"application/json", R"({"admin_username":"a","admin_password":"abc"})", 400,
       "密码至少 6 位"},
      {"application/x-www-form-urlencoded", "admin_username=a&admin_password=123456", 400,
       "密码过于简单，请换一个更安全的密码"},
      {"application/json", R"({"admin_username":"a","admin_password":"Tr1cky-Pass"})", 400,
       text("api.t185")},
  };
  for (const Case& c : cases) {
    Value answer =
        json(api("POST", "/api/install", withToken({{"Content-Type", c.content_type}}), c.body));
    EXPECT_EQ(answer["error_code"], c.error_code) << c.body;
    EXPECT_EQ(answer["message"], c.message) << c.body;
  }

  ASSERT_EQ(checkConfig()["success"], true);
  // A name of blanks in JSON passes the first presence check, unlike the form's "%20%20" above,
  // and is refused only when the administrator is written, hence 500 and the joined message.
  Value blank_name = json(
      postJSON("/api/install", {{"admin_username", "   "}, {"admin_password", "Tr1cky-Pass"}}));
  EXPECT_EQ(blank_name["error_code"], 500);
  EXPECT_EQ(blank_name["message"], text("api.t187") + "管理员信息不完整");

  Value cfg = savedConfig();
  cfg["database"]["password"] = "wrong";
  write("config.json", cfg.dump());
  // The finish step connects with the settings in the file, so the working handle from
  // checkConfig() does not hide the wrong password.
  Value no_db =
      json(postJSON("/api/install", {{"admin_username", "a"}, {"admin_password", "Tr1cky-Pass"}}));
  EXPECT_EQ(no_db["error_code"], 500);
  EXPECT_EQ(no_db["message"].get<std::string>().rfind(text("api.t186") + "MySQL ping 失败", 0), 0u)
      << no_db["message"];
  // None of the failed attempts may leave the install lock behind.
  EXPECT_FALSE(config::Installed());
}

TEST_F(InstallStepsTest, FinishInstallsTheSite) {
  ASSERT_NO_FATAL_FAILURE(installSchema());
  // Puts the token file in place so that its removal by the finish step can be seen.
  write(kInstallTokenPath, std::string(kSetupToken) + "\n");
  Value answer = finish(adminForm());
  ASSERT_EQ(answer["success"], true) << answer.dump();
  EXPECT_EQ(answer["message"], "安装成功，请重启服务后访问首页");
  EXPECT_EQ(answer["data"], (Value{{"username", "chief"},
                                   {"email", "chief@example.com"},
                                   {"database_type", "MySQL"},
                                   {"database_name", server_.Database},
                                   {"site_url", "https://Forum.Example.COM/x/"}}));

  EXPECT_EQ(read("cache/install.lock"), "Nimbora (nimbora) installed!\n");
  struct stat st {};
  ASSERT_EQ(::stat("cache/install.lock", &st), 0);
  // The lock holds no secret, so others may read it, unlike config.json.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(dir_ / kInstallTokenPath));
  // The token is retired in memory as well as on disk: the right header no longer matches.
  EXPECT_FALSE(InstallTokenMatches(request("POST", "/", "", withToken())));

  Value cfg = savedConfig();
  EXPECT_EQ(cfg["app"]["name"], "Nimbora");  // a stock name in any letter case
  const std::string secret = cfg["app"]["secret"];
  // No secret was configured, so one is generated: 32 lower-case hexadecimal digits.
  EXPECT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(cfg["admin"]["username"], "chief");
  EXPECT_EQ(cfg["admin"]["gid"], 1);
  EXPECT_EQ(cfg["admin"]["site_url"], "https://Forum.Example.COM/x/");
  // The running App must hold the secret that was saved, not one of its own.
  EXPECT_EQ(app_->Cfg->App.Secret, secret);
  EXPECT_EQ(config::Get(), app_->Cfg);

  Rows admins = rows(
      "SELECT username, password, email, user_id, role, must_change, status "
      "FROM nb_admins");
  ASSERT_EQ(admins.size(), 1u);
  EXPECT_EQ(admins[0]["username"], "chief");
  EXPECT_EQ(admins[0]["email"], "chief@example.com");
  EXPECT_EQ(admins[0]["role"], "super");
  EXPECT_TRUE(crypto::bcryptVerify(admins[0]["password"].get<std::string>(), "Tr1cky-Pass"));

  Rows users = rows(
      "SELECT id, username, email, password, display_name, profile_slug, gid, "
      "status FROM nb_users");
  ASSERT_EQ(users.size(), 1u);
  // The administrator also gets a community account, and user_id ties the two rows together.
  EXPECT_EQ(users[0]["id"], admins[0]["user_id"]);
  EXPECT_EQ(users[0]["display_name"], "chief");
  EXPECT_EQ(users[0]["profile_slug"].get<std::string>().rfind("u_", 0), 0u);
  EXPECT_EQ(users[0]["gid"], 1);
  // bcrypt salts each hash, so two runs over one password would differ; equal strings mean that it
  // was hashed once and stored twice.
  EXPECT_EQ(users[0]["password"], admins[0]["password"]);
  // The new account is subscribed to the starting board.
  EXPECT_EQ(rows("SELECT * FROM nb_subscriptions s JOIN nb_boards b ON b.id = s.board_id "
                 "WHERE b.slug = 'lounge'")
                .size(),
            1u);
  EXPECT_EQ(rows("SELECT v FROM nb_settings WHERE k='site_name'")[0]["v"], "Nimbora");
  EXPECT_EQ(rows("SELECT v FROM nb_settings WHERE k='language_default'")[0]["v"], "en");

  // Installed now: the step refuses to run again.
  EXPECT_EQ(finish(adminForm())["error_code"], 403);
}

// A secret already in config.json is kept, because replacing it would invalidate whatever was made
// with it. A site name of the operator's own is stored unchanged.
TEST_F(InstallStepsTest, FinishKeepsAnOperatorSecret) {
  ASSERT_NO_FATAL_FAILURE(installSchema());
  Value cfg = savedConfig();
  cfg["app"]["secret"] = "operator-chosen-secret";
  write("config.json", cfg.dump());
  http::Values form = adminForm();
  form["site_name"] = {"My Forum"};
  // With no address in the form, the Origin header below supplies it.
  form.erase("site_url");
  http::Response res;
  http::Request req = request("POST", "/api/install/save", "",
                              withToken({{"Content-Type", "application/x-www-form-urlencoded"},
                                         {"Origin", "http://localhost:8383"}}),
                              http::encodeValues(form));
  routeInstallAPI(*app_, req, res);
  ASSERT_EQ(json(res)["success"], true) << res.body;
  EXPECT_EQ(savedConfig()["app"]["secret"], "operator-chosen-secret");
  EXPECT_EQ(savedConfig()["app"]["name"], "My Forum");
  EXPECT_EQ(savedConfig()["admin"]["site_url"], "http://localhost:8383/");
}

TEST_F(InstallStepsTest, FailedWritesClaimNoSuccessAndFinishCanRunAgain) {
  ASSERT_NO_FATAL_FAILURE(installSchema());
  // config.json cannot be replaced while its temporary sibling is a folder.
  fs::create_directories(dir_ / "config.json.tmp");
  // The site does not count as installed while the administrator's name is not in config.json; the
  // message tells the operator which value to set by hand.
  Value unsaved = finish(adminForm());
  EXPECT_EQ(unsaved["success"], false);
  EXPECT_EQ(unsaved["error_code"], 500);
  const std::string message = unsaved["message"];
  EXPECT_EQ(message.rfind("写入 config.json 的 admin.username 失败，安装未完成。", 0), 0u)
      << message;
  EXPECT_NE(message.find("admin.username to \"chief\" before admin login. "), std::string::npos);
  EXPECT_FALSE(config::Installed());
  // Clears the first obstacle, so that the next attempt gets as far as the lock.
  fs::remove_all(dir_ / "config.json.tmp");

  // The install lock cannot be written while "cache" is a file.
  write("cache", "not a folder");
  Value unlocked = finish(adminForm());
  EXPECT_EQ(unlocked["success"], false);
  EXPECT_NE(unlocked["message"].get<std::string>().find("cache/install.lock"), std::string::npos);
  EXPECT_FALSE(config::Installed());
  // The file has to go, or the last attempt could not create the cache folder for its lock.
  fs::remove(dir_ / "cache");

  // The next attempt replaces the administrator and revives the community account.
  ASSERT_FALSE(db_.Exec("UPDATE nb_users SET status=0, email='', gid=2"));
  // A different password and address show that the retry overwrites what the failed attempts
  // stored.
  http::Values second = adminForm("An0ther-Pass");
  second["admin_email"] = {"new@example.com"};
  ASSERT_EQ(finish(second)["success"], true);
  Rows admins = rows("SELECT password, email FROM nb_admins");
  ASSERT_EQ(admins.size(), 1u);
  EXPECT_EQ(admins[0]["email"], "new@example.com");
  EXPECT_TRUE(crypto::bcryptVerify(admins[0]["password"].get<std::string>(), "An0ther-Pass"));
  Rows users = rows("SELECT password, email, gid, status FROM nb_users");
  // Still one row: the existing account is updated, not joined by a second one.
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["email"], "new@example.com");
  EXPECT_EQ(users[0]["gid"], 1);
  EXPECT_EQ(users[0]["status"], 1);
  EXPECT_EQ(users[0]["password"], admins[0]["password"]);
  EXPECT_TRUE(config::Installed());
}

// An install over a database whose members include "CHIEF": that is someone else, and the
// user-name key leaves no room for a "chief" beside him; the install says so and changes nothing.
TEST_F(InstallStepsTest, FinishRefusesANameAMemberHoldsInAnotherCase) {
  ASSERT_NO_FATAL_FAILURE(installSchema());
  // The insert names no group, so the row gets the column's default, the gid 2 expected below.
  ASSERT_FALSE(
      db_.Exec("INSERT INTO nb_users (username, email, password, display_name, profile_slug) "
               "VALUES ('CHIEF', 'big@example.com', 'theirs', 'Big Chief', 'big_chief')"));
  Value answer = finish(adminForm());
  EXPECT_EQ(answer["error_code"], 400) << answer.dump();
  EXPECT_EQ(answer["message"], text("admin.member_name_near")) << answer.dump();
  EXPECT_EQ(rows("SELECT email, password, gid FROM nb_users WHERE username = 'CHIEF'")[0],
            (Value{{"email", "big@example.com"}, {"password", "theirs"}, {"gid", 2}}));
  // The refusal must not leave an administrator row without a matching account.
  EXPECT_TRUE(rows("SELECT id FROM nb_admins").empty());
  EXPECT_FALSE(config::Installed());
}

TEST_F(InstallStepsTest, CommunityAccountsAndTheAdministratorRow) {
  ASSERT_NO_FATAL_FAILURE(installSchema());
  // This member holds the future administrator's e-mail and display name, but under another user
  // name.
  ASSERT_FALSE(
      db_.Exec("INSERT INTO nb_users (username, email, display_name, profile_slug) "
               "VALUES ('other', 'chief@example.com', 'chief', 'other_slug')"));
  // Called directly, without the finish step's own trimming, so the function itself has to remove
  // the blanks around name and address.
  ASSERT_FALSE(writeInstallAdmin(*app_, " chief ", "Tr1cky-Pass", " chief@example.com "));
  Rows chief = rows("SELECT email, display_name FROM nb_users WHERE username='chief'");
  ASSERT_EQ(chief.size(), 1u);
  EXPECT_EQ(chief[0]["email"], "");  // the address belongs to another account
  // The display name "chief" is taken, so a number is added.
  EXPECT_EQ(chief[0]["display_name"], "chief-2");
  // The administrators' table keeps the address, although the community account could not have it.
  EXPECT_EQ(rows("SELECT email FROM nb_admins")[0]["email"], "chief@example.com");

  // Without reset an existing account keeps its password and a different e-mail.
  Result<int64_t> kept =
      upsertCommunityUserForAdmin(*app_, "other", "else@example.com", "hash", 1, false);
  ASSERT_TRUE(kept.ok());
  Rows other = rows("SELECT email, password, gid FROM nb_users WHERE username='other'");
  EXPECT_EQ(other[0]["email"], "chief@example.com");
  EXPECT_EQ(other[0]["password"], "");
  EXPECT_EQ(other[0]["gid"], 2);  // the group goes only with an e-mail it may take

  // A failing insert leaves the administrators as they were.
  ASSERT_FALSE(db_.Exec("ALTER TABLE nb_admins ADD COLUMN required_now INT NOT NULL"));
  // The added column has no default, so in strict SQL mode an insert that does not name it fails.
  // By then the old row may already be deleted, so both changes must succeed or be undone
  // together.
  EXPECT_TRUE(writeInstallAdmin(*app_, "second", "Tr1cky-Pass", "second@example.com"));
  Rows admins = rows("SELECT username FROM nb_admins");
  ASSERT_EQ(admins.size(), 1u);
  EXPECT_EQ(admins[0]["username"], "chief");
}

}  // namespace
}  // namespace nb::testing
