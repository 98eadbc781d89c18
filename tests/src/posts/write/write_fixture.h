#pragma once
// A fresh database from the installation script with one live board, an App over it, the
// real language packs and a fixed clock. Requests are built by hand and handed to the handlers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "accounts/captcha/captcha.h"
#include "core/app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/web/clock.h"
#include "core/web/link_check.h"
#include "core/web/slug.h"
#include "posts/write/post_write.h"
#include "tests/support/test_db.h"

namespace nb::write_test {

struct Reply {
  Value body;
  bool ok() const { return body.value("success", false); }
  int code() const { return body.value("error_code", 0); }
  std::string message() const { return body.value("message", ""); }
  std::string field() const { return body.value("field", ""); }
  const Value& data() const { return body["data"]; }
};

using Handler = void (*)(App&, http::Request&, http::Response&);

inline std::string en(const std::string& key) { return TLang("en", key); }

class WriteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en"); }

  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    InvalidateSettingsCache();
    setClockForTesting([this] { return clock_; });
    setHostResolverForTesting([](const std::string& host) -> Result<std::vector<std::string>> {
      if (host == "localhost") return std::vector<std::string>{"127.0.0.1"};
      return std::vector<std::string>{"93.184.216.34"};
    });
    app_ = std::make_unique<App>(std::make_shared<Config>());
    board_ = insert("INSERT INTO nb_boards (slug, name, status) VALUES ('b', 'Board', 1)");
    alice_ = addUser("alice");
    bob_ = addUser("bob");
  }

  void TearDown() override {
    setHostResolverForTesting(nullptr);
    setClockForTesting(nullptr);
  }

  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)) << sql; }
  int64_t insert(const std::string& sql) {
    auto id = DB()->InsertPrepared(sql, {});
    EXPECT_TRUE(id.ok()) << sql;
    return id ? *id : 0;
  }
  Value one(const std::string& sql) {
    auto rows = db_.Query(sql);
    if (!rows || rows->empty()) return nullptr;
    return rows->front().begin().value();
  }
  Row row(const std::string& sql) {
    auto rows = db_.Query(sql);
    return rows && !rows->empty() ? rows->front() : Row();
  }

  int64_t addUser(const std::string& name) {
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_users (username, email, password, display_name, profile_slug, gid, "
        "status) VALUES (?, '', '', ?, ?, 2, 1)",
        {name, "dn_" + name, "ps_" + name});
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }

  // A live post of the member, written straight into the table.
  int64_t addPost(int64_t user_id, int status = 1, const std::string& extra_columns = "",
                  const std::string& extra_values = "") {
    return insert(
        "INSERT INTO nb_posts (board_id, user_id, post_type, title, slug, body, status, "
        "created_at" +
        extra_columns + ") VALUES (" + std::to_string(board_) + ", " + std::to_string(user_id) +
        ", 'text', 'Stored title', 'stored', 'Stored body text', " + std::to_string(status) + ", " +
        std::to_string(clock_ - 7200) + extra_values + ")");
  }

  SessionPtr signIn(int64_t user_id, const std::string& name) {
    http::Response res;
    return app_->Sess.Issue(res, nullptr, kSessionKindUser, user_id, name, false);
  }

  Reply call(Handler handler, const SessionPtr& session, http::Values form) {
    if (session && !form.count("_csrf")) form["_csrf"] = {session->CSRF};
    http::Request req;
    req.method = "POST";
    req.path = "/api/v1/post";
    req.remote_addr = "198.51.100.7:5000";
    req.body = http::encodeValues(form);
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    if (session) {
      req.headers.set("Cookie", std::string(sessionCookieName(session->Kind)) + "=" + session->ID);
    }
    http::Response res;
    handler(*app_, req, res);
    EXPECT_EQ(res.status, 200);
    return Reply{Value::parse(res.body, nullptr, false)};
  }

  static void solveCaptcha(http::Values& form) {
    static int counter = 0;
    const std::string key = "writekey" + std::to_string(++counter);
    captchaStore().put(key, "ABCD");
    form["captcha_key"] = {key};
    form["captcha"] = {"ABCD"};
  }

  testing::TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  std::unique_ptr<App> app_;
  int64_t board_ = 0;
  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

}  // namespace nb::write_test
