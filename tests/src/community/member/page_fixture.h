#pragma once
// Page tests over a fresh database from the installation script: an App with the real
// templates and language packs, members with sessions, and small helpers to add boards, posts
// and the like. Requests are built by hand and handed to the page handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/web/clock.h"
#include "tests/support/test_db.h"

namespace nb::page_test {

using Handler = void (*)(App&, http::Request&, http::Response&);

inline std::string en(const std::string& key) { return TLang("en", key); }

class PageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en"); }

  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    InvalidateSettingsCache();
    setClockForTesting([this] { return clock_; });
    app_ = std::make_unique<App>(std::make_shared<Config>());
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(NB_SOURCE_DIR);
    ASSERT_FALSE(loadTemplates(*app_));
    std::filesystem::current_path(old_cwd);
  }

  void TearDown() override { setClockForTesting(nullptr); }

  int64_t insert(const std::string& sql, const Args& args) {
    Result<int64_t> id = DB()->InsertPrepared(sql, args);
    EXPECT_TRUE(id.ok()) << sql;
    return id ? *id : 0;
  }
  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)) << sql; }
  int64_t count(const std::string& sql) {
    auto rows = db_.Query(sql);
    if (!rows || rows->empty()) return -1;
    return AsInt64(rows->front().begin().value());
  }

  int64_t addUser(const std::string& name) {
    return insert(
        "INSERT INTO nb_users (username, password, display_name, profile_slug, created_at) "
        "VALUES (?, 'secret-hash', ?, ?, 1)",
        {name, "dn_" + name, "ps_" + name});
  }
  int64_t addBoard(const std::string& slug, int64_t status = 1, int64_t category = 0,
                   int64_t sort = 0) {
    return insert(
        "INSERT INTO nb_boards (slug, name, status, category_id, sort_order) VALUES (?,?,?,?,?)",
        {slug, "Board " + slug, status, category, sort});
  }
  int64_t addPost(int64_t user, int64_t board, int64_t status = 1,
                  const std::string& title = "A title") {
    return insert(
        "INSERT INTO nb_posts (user_id, board_id, status, title, slug, body, created_at) "
        "VALUES (?, ?, ?, ?, 'a-slug', 'body text', 1)",
        {user, board, status, title});
  }
  int64_t addComment(int64_t user, int64_t post, int64_t status = 1) {
    return insert("INSERT INTO nb_comments (post_id, user_id, body, status) VALUES (?,?,?,?)",
                  {post, user, "comment body", status});
  }
  int64_t addReport(int64_t reporter, const std::string& type, int64_t target, int64_t status = 0) {
    return insert(
        "INSERT INTO nb_reports (reporter_id, target_type, target_id, reason, status) "
        "VALUES (?,?,?,'spam',?)",
        {reporter, type, target, status});
  }
  void makeModerator(int64_t user, int64_t board) {
    insert("INSERT INTO nb_board_mods (board_id, user_id) VALUES (?, ?)", {board, user});
  }

  // A member session; the cookie header that carries it.
  std::string signIn(int64_t user_id, const std::string& name) {
    http::Response res;
    SessionPtr session = app_->Sess.Issue(res, nullptr, kSessionKindUser, user_id, name, false);
    return std::string(sessionCookieName(kSessionKindUser)) + "=" + session->ID;
  }
  SessionPtr sessionFor(const std::string& cookie) {
    http::Request req = request("/", "", cookie);
    return app_->Sess.FromRequest(req, kSessionKindUser);
  }

  static http::Request request(const std::string& path, const std::string& query,
                               const std::string& cookie) {
    http::Request req;
    req.method = "GET";
    req.path = path;
    req.raw_path = path;
    req.raw_query = query;
    req.remote_addr = "198.51.100.7:5000";
    if (!cookie.empty()) req.headers.set("Cookie", cookie);
    return req;
  }

  http::Response get(Handler handler, const std::string& path, const std::string& query = "",
                     const std::string& cookie = "") {
    http::Request req = request(path, query, cookie);
    http::Response res;
    handler(*app_, req, res);
    return res;
  }

  static bool has(const http::Response& res, const std::string& text) {
    return res.body.find(text) != std::string::npos;
  }

  testing::TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  std::unique_ptr<App> app_;
};

}  // namespace nb::page_test
