#pragma once
// Page tests over a fresh database from the installation script: an App with the real
// templates and language packs, a fixed clock, and helpers that add categories, boards, posts,
// tags, members and sessions. Requests are built by hand and handed to the handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/session/session.h"
#include "core/web/clock.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "site/browse/browse.h"
#include "site/caches/public_caches.h"
#include "tests/support/test_db.h"

namespace nb::browse_test {

using Handler = void (*)(App&, http::Request&, http::Response&);

inline constexpr const char* kPlainNotFound = "404 page not found\n";

class BrowseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en"); }

  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    InvalidateSettingsCache();
    InvalidateFeedAsideCache();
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

  int64_t addCategory(const std::string& slug, int64_t status = 1,
                      const std::string& description = "") {
    return insert(
        "INSERT INTO nb_categories (slug, name, status, description, sort_order) "
        "VALUES (?, ?, ?, ?, 100)",
        {slug, "Cat " + slug, status, description});
  }
  int64_t addBoard(const std::string& slug, int64_t category, int64_t status = 1) {
    return insert("INSERT INTO nb_boards (slug, name, status, category_id) VALUES (?, ?, ?, ?)",
                  {slug, "Board " + slug, status, category});
  }
  // display_name null: "dn_" and the name.
  int64_t addUser(const std::string& name, const char* display_name = nullptr, int64_t status = 1,
                  int64_t profile_public = 1) {
    return insert(
        "INSERT INTO nb_users (username, display_name, profile_slug, status, profile_public, "
        "bio, karma) VALUES (?, ?, ?, ?, ?, ?, 0)",
        {name, display_name ? std::string(display_name) : "dn_" + name, "ps_" + name, status,
         profile_public, "bio of " + name});
  }
  int64_t addPost(int64_t user, int64_t board, const std::string& title,
                  const std::string& body = "body text", int64_t created_at = 0) {
    return insert(
        "INSERT INTO nb_posts (user_id, board_id, status, title, slug, body, created_at) "
        "VALUES (?, ?, 1, ?, 'a-slug', ?, ?)",
        {user, board, title, body, created_at == 0 ? clock_ : created_at});
  }
  int64_t addTag(const std::string& slug, const std::string& name, int64_t status = 1) {
    return insert("INSERT INTO nb_tags (slug, name, status) VALUES (?, ?, ?)",
                  {slug, name, status});
  }
  void tagPost(int64_t post, int64_t tag) {
    insert("INSERT INTO nb_post_tags (post_id, tag_id, status, score, hot_score, created_at) "
           "SELECT id, ?, status, score, hot_score, created_at FROM nb_posts WHERE id = ?",
           {tag, post});
  }

  std::string signIn(int64_t user_id, const std::string& name) {
    http::Response res;
    SessionPtr session = app_->Sess.Issue(res, nullptr, kSessionKindUser, user_id, name, false);
    return std::string(sessionCookieName(kSessionKindUser)) + "=" + session->ID;
  }

  static http::Request request(const std::string& method, const std::string& path,
                               const std::string& query, const std::string& cookie) {
    http::Request req;
    req.method = method;
    req.path = path;
    req.raw_path = path;
    req.raw_query = query;
    req.remote_addr = "198.51.100.7:5000";
    req.headers.set("Host", "forum.example");
    if (!cookie.empty()) req.headers.set("Cookie", cookie);
    return req;
  }

  http::Response get(Handler handler, const std::string& path, const std::string& query = "",
                     const std::string& cookie = "") {
    http::Request req = request("GET", path, query, cookie);
    http::Response res;
    handler(*app_, req, res);
    return res;
  }

  // The data of an API answer (the envelope checked for success).
  Value apiData(const http::Response& res) {
    EXPECT_EQ(res.status, 200);
    Value body = Value::parse(res.body, nullptr, false);
    EXPECT_TRUE(body.value("success", false)) << res.body;
    return body.contains("data") ? body["data"] : Value();
  }

  static bool has(const http::Response& res, const std::string& text) {
    return res.body.find(text) != std::string::npos;
  }
  static void expectPlainNotFound(const http::Response& res) {
    EXPECT_EQ(res.status, 404);
    EXPECT_EQ(res.body, kPlainNotFound);
  }

  testing::TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  std::unique_ptr<App> app_;
};

}  // namespace nb::browse_test
