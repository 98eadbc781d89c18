#pragma once
// A fresh database from the installation script with boards, members, posts and sessions made
// on demand, an App over it, the real language packs and a fixed clock. Handlers are called
// with requests built by hand.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/web/clock.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "tests/support/test_db.h"

namespace nb::forum_test {

struct Reply {
  Value body;

  bool ok() const { return body.value("success", false); }
  int code() const { return body.value("error_code", 0); }
  std::string message() const { return body.value("message", ""); }
  const Value& data() const { return body["data"]; }
};

// The pin columns of a new post.
struct Pin {
  int64_t sticky = 0;
  std::string scope;
  int64_t until = 0;
  int64_t at = 0;
};

inline std::string en(const std::string& key) { return TLang("en", key); }

class ForumTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en"); }

  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    InvalidateSettingsCache();
    setClockForTesting([this] { return clock_; });
    app_ = std::make_unique<App>(std::make_shared<Config>());
  }

  void TearDown() override { setClockForTesting(nullptr); }

  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)) << sql; }
  Value one(const std::string& sql) {
    auto rows = db_.Query(sql);
    if (!rows || rows->empty()) return nullptr;
    return rows->front().begin().value();
  }
  int64_t count(const std::string& sql) { return AsInt64(one(sql)); }
  void setSetting(const std::string& key, const std::string& value) {
    ASSERT_FALSE(UpsertSetting(key, value));
  }

  int64_t insert(const std::string& sql, const Args& args) {
    auto id = DB()->InsertPrepared(sql, args);
    EXPECT_TRUE(id.ok()) << sql << ": " << id.error().message();
    return id ? *id : 0;
  }
  // Named "admin" in group 1, a member is the site's (community) administrator.
  int64_t addUser(const std::string& name, int64_t gid = 2) {
    return insert(
        "INSERT INTO nb_users (username, display_name, profile_slug, gid, status) "
        "VALUES (?, ?, ?, ?, 1)",
        {name, "dn_" + name, "ps_" + name, gid});
  }
  int64_t addBoard(const std::string& slug, int64_t status = 1) {
    return insert("INSERT INTO nb_boards (category_id, slug, name, status) VALUES (1, ?, ?, ?)",
                  {slug, "name_" + slug, status});
  }
  void addMod(int64_t user_id, int64_t board_id) {
    insert("INSERT INTO nb_board_mods (board_id, user_id) VALUES (?, ?)", {board_id, user_id});
  }
  int64_t addPost(int64_t board_id, int64_t user_id, Pin pin = {}, int64_t status = 1,
                  const std::string& body = "body") {
    return insert(
        "INSERT INTO nb_posts (board_id, user_id, title, slug, body, status, sticky, "
        "sticky_scope, sticky_until, sticky_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?)",
        {board_id, user_id, "title", "slug", body, status, pin.sticky, pin.scope, pin.until, pin.at,
         clock_});
  }
  int64_t addComment(int64_t post_id, int64_t user_id, int64_t status = 1) {
    return insert("INSERT INTO nb_comments (post_id, user_id, body, status) VALUES (?, ?, ?, ?)",
                  {post_id, user_id, "comment", status});
  }
  int64_t addReport(int64_t reporter_id, const std::string& type, int64_t target_id,
                    int64_t status = 0) {
    return insert(
        "INSERT INTO nb_reports (reporter_id, target_type, target_id, reason, status) "
        "VALUES (?, ?, ?, 'spam', ?)",
        {reporter_id, type, target_id, status});
  }

  SessionPtr issue(std::string_view kind, int64_t user_id, const std::string& name) {
    http::Response res;
    return app_->Sess.Issue(res, nullptr, kind, user_id, name, false);
  }
  static std::string cookieFor(const Session& s) {
    return std::string(sessionCookieName(s.Kind)) + "=" + s.ID;
  }

  static http::Request request(const std::string& method, const std::string& path,
                               const http::Values& form, const std::string& cookie = "") {
    http::Request req;
    req.method = method;
    req.path = path;
    req.remote_addr = "198.51.100.7:5000";
    if (method == "GET" || method == "HEAD") {
      req.raw_query = http::encodeValues(form);
    } else {
      req.body = http::encodeValues(form);
      req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    }
    if (!cookie.empty()) req.headers.set("Cookie", cookie);
    return req;
  }
  static Reply parse(const http::Response& res) {
    EXPECT_EQ(res.status, 200);
    return Reply{Value::parse(res.body, nullptr, false)};
  }

  testing::TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  std::unique_ptr<App> app_;
};

}  // namespace nb::forum_test
