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
#include "core/session/session_persister.h"
#include "platform/crypto/bcrypt.h"
#include "tests/support/forum_fixture.h"

namespace nb::auth_test {

using Reply = testing::ApiReply;
using testing::en;
using testing::Handler;

class AuthTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    cfg_ = app_->Cfg;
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
    ForumFixture::TearDown();
    if (old_cwd_.empty()) return;
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(work_dir_);
  }

  // A member with a bcrypt password; returns its id.
  int64_t addUser(const std::string& name, const std::string& password, int64_t gid = 2,
                  int64_t status = 1, int64_t banned_until = 0, const std::string& reason = "",
                  const std::string& email = "") {
    auto hash = crypto::bcryptHash(password);
    EXPECT_TRUE(hash.ok());
    return insertMember(name, {{"email", email},
                               {"password", *hash},
                               {"gid", gid},
                               {"status", status},
                               {"banned_until", banned_until},
                               {"ban_reason", reason}});
  }

  // The form in a urlencoded body, whatever the method.
  static http::Request request(const std::string& method, const std::string& path,
                               const http::Values& form, const std::string& cookie = "") {
    http::Request req = newRequest(method, path, cookie);
    req.body = http::encodeValues(form);
    req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    return req;
  }

  Reply call(Handler handler, http::Request& req) {
    http::Response res;
    handler(*app_, req, res);
    return parse(res);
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

  ConfigPtr cfg_;  // the App's own, changed in place by tests
  std::vector<std::string> audit_;
  std::filesystem::path old_cwd_;
  std::filesystem::path work_dir_;
  static inline int instance_ = 0;
};

}  // namespace nb::auth_test
