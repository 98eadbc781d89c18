/*
 * Gives each guard test its own tables, clock, configuration and App, and helpers that fill the
 * tables and build requests. SetUp works in a fixed order: language pack, tables, database under
 * the "nb_" prefix, test clock, then the App whose sessions are persisted to that database. A test
 * usually adds rows, calls issue() for a session, turns it into a request with requestFor() and
 * hands that to a guard. Derived fixtures that override SetUp or TearDown must call the ones here.
 */
#pragma once
// A fresh test database with the member, group, administrator, session and settings tables of
// the installation script, an App over it, and a small English language pack.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/i18n/i18n.h"
#include "core/web/clock.h"
#include "tests/support/test_db.h"

namespace nb::guards_test {

inline void loadTestLanguage() {
  // The static initializer runs once per process, however many tests call this. The process id in
  // the folder name keeps test programs running side by side out of each other's files.
  static const bool loaded = [] {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("nb-guards-lang-" + std::to_string(getpid()));
    fs::create_directories(dir / "en");
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before InitI18n reads it. The angle brackets in one text let tests see how answers escape
    // them.
    std::ofstream(dir / "en" / "common.json") << R"({
      "api.s286": "Sign in first",
      "api.t136": "Account <barred>",
      "api.perm_denied": "Not allowed: %s",
      "api.server_error": "Server error"
    })";
    InitI18n(dir.string(), "en");
    return true;
  }();
  (void)loaded;
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadTestLanguage();
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(createTables());
    ASSERT_FALSE(db_.Init("nb_"));
    // The clock function holds a pointer to this fixture, so TearDown must remove it before the
    // object is destroyed.
    setClockForTesting([this] { return clock_; });
    cfg_ = std::make_shared<Config>();
    app_ = std::make_unique<App>(cfg_);
    app_->Sess.SetPersister(dbSessionPersister());
  }
  void TearDown() override { setClockForTesting(nullptr); }

  Error createTables() {
    std::ifstream in(std::string(NB_SOURCE_DIR) + "/install/database.sql");
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& statement : testing::splitSQLStatements(script)) {
      for (const char* table : {"`nb_users`", "`nb_groups`", "`nb_group_permissions`",
                                "`nb_sessions`", "`nb_admins`", "`nb_settings`"}) {
        // The closing backtick is part of the search text, so a table whose name merely begins the
        // same way is not created.
        if (statement.find(std::string("CREATE TABLE IF NOT EXISTS ") + table) ==
            std::string::npos) {
          continue;
        }
        if (Error err = db_.RunSQL(statement)) return err;
      }
    }
    return Error();
  }

  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)) << sql; }
  int64_t count(const std::string& sql) {
    auto rows = db_.Query(sql);
    // A failed or empty query gives -1, which no COUNT(*) can return, so an error is never
    // mistaken for zero rows.
    return rows && !rows->empty() ? AsInt64(rows->front().begin().value()) : -1;
  }
  // Display name and slug are derived from the id, so id 7 gets 'dn7' and 'ps7' and two members
  // never share them.
  void addUser(int64_t id, const std::string& name, int64_t gid, int64_t status,
               int64_t banned_until = 0) {
    exec(
        "INSERT INTO nb_users (id, username, display_name, profile_slug, gid, status, "
        "banned_until) VALUES (" +
        std::to_string(id) + ", '" + name + "', 'dn" + std::to_string(id) + "', 'ps" +
        std::to_string(id) + "', " + std::to_string(gid) + ", " + std::to_string(status) + ", " +
        std::to_string(banned_until) + ")");
  }

  // A request carrying the session's cookie (of the session's kind).
  static http::Request requestFor(const Session* session) {
    http::Request req;
    req.remote_addr = "203.0.113.5:1234";
    if (session) {
      req.headers.add(
          "Cookie",
          std::string(session->Kind == "admin" ? "nb_admin_sid=" : "nb_user_sid=") + session->ID);
    }
    return req;
  }
  // The response that receives the cookie is thrown away. Tests send the session back through
  // requestFor instead.
  SessionPtr issue(std::string_view kind, int64_t user_id, const std::string& name = "member") {
    http::Response res;
    return app_->Sess.Issue(res, nullptr, kind, user_id, name, false);
  }

  testing::TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  ConfigPtr cfg_;
  std::unique_ptr<App> app_;
};

}  // namespace nb::guards_test
