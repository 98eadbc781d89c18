#pragma once
// A fresh database from the installation script, an App over it, the real language packs and
// a working directory of its own (reset links are written under it). Requests are built by
// hand and handed to the handlers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "accounts/auth/auth.h"
#include "accounts/captcha/captcha.h"
#include "core/app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/session/session_persister.h"
#include "core/web/clock.h"
#include "platform/crypto/bcrypt.h"
#include "tests/support/test_db.h"

namespace nb::auth_test {

struct Reply {
  Value body;
  std::vector<std::string> set_cookies;

  bool ok() const { return body.value("success", false); }
  int code() const { return body.value("error_code", 0); }
  std::string message() const { return body.value("message", ""); }
  const Value& data() const { return body["data"]; }
  // The Set-Cookie line of that cookie, or "".
  std::string cookie(const std::string& name) const {
    for (const std::string& line : set_cookies) {
      if (line.rfind(name + "=", 0) == 0) return line;
    }
    return "";
  }
};

using Handler = void (*)(App&, http::Request&, http::Response&);

inline std::string en(const std::string& key) { return TLang("en", key); }

class AuthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitI18n(std::string(NB_SOURCE_DIR) + "/language", "en"); }

  void SetUp() override {
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    InvalidateSettingsCache();
    setClockForTesting([this] { return clock_; });
    cfg_ = std::make_shared<Config>();
    app_ = std::make_unique<App>(cfg_);
    app_->Sess.SetPersister(dbSessionPersister());
    old_cwd_ = std::filesystem::current_path();
    work_dir_ = std::filesystem::temp_directory_path() /
                ("nb-auth-" + std::to_string(getpid()) + "-" + std::to_string(++instance_));
    std::filesystem::create_directories(work_dir_);
    std::filesystem::current_path(work_dir_);
    setAdminAudit([this](const http::Request&, const std::string& name, const std::string& act) {
      audit_.push_back(name + " " + act);
    });
  }

  void TearDown() override {
    setAdminAudit(nullptr);
    setClockForTesting(nullptr);
    if (old_cwd_.empty()) return;
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(work_dir_);
  }

  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)) << sql; }
  Value one(const std::string& sql) {
    auto rows = db_.Query(sql);
    if (!rows || rows->empty()) return nullptr;
    return rows->front().begin().value();
  }

  // A member with a bcrypt password; returns its id.
  int64_t addUser(const std::string& name, const std::string& password, int64_t gid = 2,
                  int64_t status = 1, int64_t banned_until = 0, const std::string& reason = "",
                  const std::string& email = "") {
    auto hash = crypto::bcryptHash(password);
    EXPECT_TRUE(hash.ok());
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_users (username, email, password, display_name, profile_slug, gid, "
        "status, banned_until, ban_reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {name, email, *hash, "dn_" + name, "ps_" + name, gid, status, banned_until, reason});
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }

  // Adds a solved captcha to the form.
  static void solveCaptcha(http::Values& form) {
    static int counter = 0;
    const std::string key = "testkey" + std::to_string(++counter);
    captchaStore().put(key, "ABCD");
    form["captcha_key"] = {key};
    form["captcha"] = {"ABCD"};
  }

  static http::Request request(const std::string& method, const std::string& path,
                               const http::Values& form, const std::string& cookie = "") {
    http::Request req;
    req.method = method;
    req.path = path;
    req.remote_addr = "198.51.100.7:5000";
    req.body = http::encodeValues(form);
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    if (!cookie.empty()) req.headers.set("Cookie", cookie);
    return req;
  }

  Reply call(Handler handler, http::Request& req) {
    http::Response res;
    handler(*app_, req, res);
    EXPECT_EQ(res.status, 200);
    Reply reply;
    reply.body = Value::parse(res.body, nullptr, false);
    reply.set_cookies = res.headers.getAll("Set-Cookie");
    return reply;
  }

  Reply post(Handler handler, const std::string& path, http::Values form,
             const std::string& cookie = "") {
    http::Request req = request("POST", path, form, cookie);
    return call(handler, req);
  }

  // A POST with a solved captcha.
  Reply postSolved(Handler handler, const std::string& path, http::Values form,
                   const std::string& cookie = "") {
    solveCaptcha(form);
    return post(handler, path, std::move(form), cookie);
  }

  SessionPtr issue(std::string_view kind, int64_t user_id, const std::string& name) {
    http::Response res;
    return app_->Sess.Issue(res, nullptr, kind, user_id, name, false);
  }
  static std::string cookieFor(const Session& s) {
    return std::string(sessionCookieName(s.Kind)) + "=" + s.ID;
  }

  void enableSingleSignOn(const std::string& logout_url = "") {
    OAuth2Config o;
    o.Enabled = true;
    o.ClientID = "id";
    o.ClientSecret = "secret";
    o.AuthorizeURL = "https://idp.test/authorize";
    o.TokenURL = "https://idp.test/token";
    o.UserinfoURL = "https://idp.test/userinfo";
    o.RedirectURI = "http://127.0.0.1:8383/oauth/callback";
    o.LogoutURL = logout_url;
    cfg_->OAuth2 = o;
  }

  testing::TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  ConfigPtr cfg_;
  std::unique_ptr<App> app_;
  std::vector<std::string> audit_;
  std::filesystem::path old_cwd_;
  std::filesystem::path work_dir_;
  static inline int instance_ = 0;
};

}  // namespace nb::auth_test
