#pragma once
// A fresh database from the installation script, an App over it and the real language packs;
// one signed-in member, "alice", and helpers that send her requests to the handlers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/schema/schema.h"
#include "core/web/clock.h"
#include "posts/reactions/reactions.h"
#include "tests/support/test_db.h"

namespace nb::reactions_test {

struct Reply {
  Value body;

  bool ok() const { return body.value("success", false); }
  int code() const { return body.value("error_code", 0); }
  std::string message() const { return body.value("message", ""); }
  const Value& data() const { return body["data"]; }
};

using Handler = void (*)(App&, http::Request&, http::Response&);

inline std::string en(const std::string& key) { return TLang("en", key); }

// The refusal requireUserPerm answers for a permission key.
inline std::string permDenied(const std::string& perm_key) {
  std::string text = en("api.perm_denied");
  text.replace(text.find("%s"), 2, PermLabels().at(perm_key));
  return text;
}

class ReactionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en"); }

  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    InvalidateSettingsCache();
    setClockForTesting([this] { return clock_.load(); });
    app_ = std::make_unique<App>(std::make_shared<Config>());
    alice_ = addUser("alice");
    session_ = issue(alice_, "alice");
  }

  void TearDown() override { setClockForTesting(nullptr); }

  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)) << sql; }
  // The first column of the first row, or null.
  Value one(const std::string& sql) {
    auto rows = db_.Query(sql);
    if (!rows || rows->empty()) return nullptr;
    return rows->front().begin().value();
  }
  int64_t count(const std::string& sql) { return AsInt64(one(sql)); }

  int64_t addUser(const std::string& name, int64_t gid = 2, int64_t status = 1,
                  int64_t banned_until = 0) {
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_users (username, display_name, profile_slug, gid, status, banned_until) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {name, "dn_" + name, "ps_" + name, gid, status, banned_until});
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }

  int64_t addPost(int64_t author, int64_t status = 1) {
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_posts (board_id, user_id, title, body, status, created_at, updated_at) "
        "VALUES (1, ?, 'A post to react to', 'Some words of body text here.', ?, ?, ?)",
        {author, status, clock_.load() - 7200, clock_.load() - 7200});
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }

  int64_t addComment(int64_t post_id, int64_t author) {
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_comments (post_id, user_id, body, status, created_at) "
        "VALUES (?, ?, 'a comment', 1, ?)",
        {post_id, author, clock_.load()});
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }

  SessionPtr issue(int64_t user_id, const std::string& name) {
    http::Response res;
    return app_->Sess.Issue(res, nullptr, kSessionKindUser, user_id, name, false);
  }

  // A request of the session with its CSRF token, unless the form names its own.
  static http::Request request(const std::string& path, http::Values form, const Session* session) {
    http::Request req;
    req.method = "POST";
    req.path = path;
    req.remote_addr = "198.51.100.7:5000";
    if (session) {
      form.try_emplace("_csrf", std::vector<std::string>{session->CSRF});
      req.headers.set("Cookie", "nb_user_sid=" + session->ID);
    }
    req.body = http::encodeValues(form);
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    return req;
  }

  Reply call(Handler handler, const std::string& path, http::Values form, const Session* session) {
    http::Request req = request(path, std::move(form), session);
    http::Response res;
    handler(*app_, req, res);
    EXPECT_EQ(res.status, 200);
    return Reply{Value::parse(res.body, nullptr, false)};
  }
  Reply call(Handler handler, const std::string& path, http::Values form) {
    return call(handler, path, std::move(form), session_.get());
  }

  Reply vote(const std::string& type, int64_t id, const std::string& value) {
    return call(apiVote, "/api/v1/vote",
                {{"target_type", {type}}, {"target_id", {std::to_string(id)}}, {"value", {value}}});
  }
  Reply report(const std::string& type, int64_t id, const std::string& reason,
               const std::string& detail = "") {
    return call(apiReport, "/api/v1/report",
                {{"target_type", {type}},
                 {"target_id", {std::to_string(id)}},
                 {"reason", {reason}},
                 {"detail", {detail}}});
  }
  Reply favorite(int64_t post_id, const std::string& op = "") {
    return call(apiFavorite, "/api/v1/favorite",
                {{"post_id", {std::to_string(post_id)}}, {"op", {op}}});
  }

  testing::TestDatabase db_;
  std::atomic<int64_t> clock_{1'700'000'000};
  std::unique_ptr<App> app_;
  int64_t alice_ = 0;
  SessionPtr session_;
};

}  // namespace nb::reactions_test
