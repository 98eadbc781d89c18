#pragma once
// A fresh database from the installation script, an App with the real templates and language
// packs, a fixed clock, and helpers to add members, boards, posts, tags, blocks and
// subscriptions. Requests are built by hand and handed to the handlers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/session/session_store.h"
#include "core/web/clock.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "tests/support/test_db.h"

namespace nb::site_test {

struct PostSpec {
  int64_t board = 1;
  int64_t user = 0;
  std::string body = "body text";
  int64_t status = 1;
  int64_t score = 0;
  double hot = 0;
  int64_t created = 1'000;
  int64_t sticky = 0;
  std::string scope = "";
  int64_t until = 0;
  int64_t featured = 0;
  std::string title = "A title";
};

class SiteTest : public ::testing::Test {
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

  int64_t addUser(const std::string& name) {
    return insert(
        "INSERT INTO nb_users (username, password, display_name, profile_slug, avatar, "
        "created_at) VALUES (?, 'secret-hash', ?, ?, '/static/a.png', 1)",
        {name, "dn_" + name, "PS_" + name});
  }
  int64_t addBoard(const std::string& slug, int64_t status = 1) {
    return insert("INSERT INTO nb_boards (slug, name, status, category_id) VALUES (?,?,?,1)",
                  {slug, "Board " + slug, status});
  }
  int64_t addPost(const PostSpec& p) {
    return insert(
        "INSERT INTO nb_posts (user_id, board_id, status, title, slug, body, score, hot_score, "
        "created_at, sticky, sticky_scope, sticky_until, is_featured) "
        "VALUES (?,?,?,?,'a-slug',?,?,?,?,?,?,?,?)",
        {p.user, p.board, p.status, p.title, p.body, p.score, p.hot, p.created, p.sticky, p.scope,
         p.until, p.featured});
  }
  int64_t addTag(const std::string& slug, int64_t status = 1) {
    return insert("INSERT INTO nb_tags (slug, name, status) VALUES (?,?,?)",
                  {slug, "Tag " + slug, status});
  }
  void tagPost(int64_t post, int64_t tag) {
    insert("INSERT INTO nb_post_tags (post_id, tag_id, status, score, hot_score, created_at) "
           "SELECT id, ?, status, score, hot_score, created_at FROM nb_posts WHERE id = ?",
           {tag, post});
  }
  void block(int64_t user, int64_t blocked) {
    insert("INSERT INTO nb_blocks (user_id, blocked_user_id) VALUES (?,?)", {user, blocked});
  }
  void subscribe(int64_t user, int64_t board) {
    insert("INSERT INTO nb_subscriptions (user_id, board_id) VALUES (?,?)", {user, board});
  }

  std::string memberCookie(int64_t user_id, const std::string& name) {
    http::Response res;
    SessionPtr s = app_->Sess.Issue(res, nullptr, "user", user_id, name, false);
    return std::string(sessionCookieName("user")) + "=" + s->ID;
  }

  static http::Request get(const std::string& path, const std::string& query = "",
                           const std::string& cookie = "") {
    http::Request req;
    req.method = "GET";
    req.path = path;
    req.raw_query = query;
    req.remote_addr = "198.51.100.7:5000";
    req.headers.set("Host", "forum.test");
    if (!cookie.empty()) req.headers.set("Cookie", cookie);
    return req;
  }

  static std::vector<int64_t> ids(const Rows& rows) {
    std::vector<int64_t> out;
    for (const Row& row : rows) out.push_back(AsInt64(Col(row, "id")));
    return out;
  }

  testing::TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  std::unique_ptr<App> app_;
};

}  // namespace nb::site_test
