#pragma once
// A fresh database from the installation script, an App with the real templates and language
// packs, a fixed clock, and helpers to add members, boards, posts and comments.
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
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "tests/support/test_db.h"

namespace nb::thread_test {

class ThreadTest : public ::testing::Test {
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
    Error loaded = loadTemplates(*app_);
    std::filesystem::current_path(old_cwd);
    ASSERT_FALSE(loaded) << loaded.message();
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
  void setSetting(const std::string& key, const std::string& value) {
    ASSERT_FALSE(UpsertSetting(key, value));
  }

  int64_t addUser(const std::string& name, int64_t status = 1) {
    return insert(
        "INSERT INTO nb_users (username, password, display_name, profile_slug, status, "
        "created_at) VALUES (?, 'secret-hash', ?, ?, ?, 1)",
        {name, "dn_" + name, "ps_" + name, status});
  }
  int64_t addBoard(const std::string& slug, int64_t status = 1, int64_t category = 0) {
    return insert("INSERT INTO nb_boards (slug, name, status, category_id) VALUES (?,?,?,?)",
                  {slug, "Board " + slug, status, category});
  }
  int64_t addPost(int64_t user, int64_t board, const std::string& slug = "hello",
                  int64_t status = 1, const std::string& body = "body text", double hot_score = 0) {
    const int64_t id = insert(
        "INSERT INTO nb_posts (user_id, board_id, status, title, slug, body, hot_score, "
        "created_at) VALUES (?, ?, ?, 'A title', ?, ?, ?, 1)",
        {user, board, status, slug, body, hot_score});
    // The author's live-post number, as the write API keeps it.
    if (status == 1) {
      EXPECT_TRUE(
          DB()->UpdatePrepared("UPDATE nb_users SET post_count = post_count + 1 WHERE id = ?",
                               {user})
              .ok());
    }
    return id;
  }
  int64_t addComment(int64_t user, int64_t post, int64_t parent = 0, int64_t score = 0,
                     const std::string& body = "comment body") {
    return insert(
        "INSERT INTO nb_comments (post_id, user_id, parent_id, body, status, score) "
        "VALUES (?,?,?,?,1,?)",
        {post, user, parent, body, score});
  }

  // The cookie header of a new member session.
  std::string signIn(int64_t user_id, const std::string& name) {
    http::Response res;
    SessionPtr session = app_->Sess.Issue(res, nullptr, kSessionKindUser, user_id, name, false);
    return std::string(sessionCookieName(kSessionKindUser)) + "=" + session->ID;
  }

  static http::Request request(const std::string& path, const std::string& cookie = "",
                               const std::string& remote = "198.51.100.7:5000") {
    http::Request req;
    req.method = "GET";
    req.path = path;
    req.raw_path = path;
    req.remote_addr = remote;
    req.headers.set("Host", "forum.test");
    if (!cookie.empty()) req.headers.set("Cookie", cookie);
    return req;
  }

  testing::TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  std::unique_ptr<App> app_;
};

}  // namespace nb::thread_test
