#pragma once
// The forum fixture: a fresh database from the installation script, an App over it (session
// store included), the real language packs and a fixed clock; helpers that add members,
// boards, posts, comments and sessions; and requests built by hand for the handlers.
//
//   class StickyTest : public nb::testing::ForumFixture {};
//   TEST_F(StickyTest, PinsAPost) {
//     const int64_t alice = insertMember("alice", {{"gid", 2}});
//     const std::string cookie = signIn(alice, "alice");
//     ...
//   }
//
// Rows are written with the columns a test names on top of a few defaults (a member is shown
// as "dn_<name>" at "ps_<name>", a board is named "Board <slug>"), so each test folder keeps
// the exact rows its cases rely on in small helpers of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/captcha/captcha.h"
#include "core/app/app.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/i18n/i18n.h"
#include "core/render/render.h"
#include "core/session/session.h"
#include "core/web/clock.h"
#include "platform/http/fresh_values.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "tests/support/test_db.h"

namespace nb::testing {

using Handler = void (*)(App&, http::Request&, http::Response&);

// Column names and their values, written in this order.
using Columns = std::vector<std::pair<std::string, Value>>;

inline std::string en(const std::string& key) { return TLang("en", key); }

// The envelope an API handler answers with, and the cookies it sets.
struct ApiReply {
  Value body;
  std::vector<std::string> set_cookies;

  bool ok() const { return body.value("success", false); }
  int code() const { return body.value("error_code", 0); }
  std::string message() const { return body.value("message", ""); }
  std::string field() const { return body.value("field", ""); }
  const Value& data() const { return body["data"]; }
  // The Set-Cookie line of that cookie, or "".
  std::string cookie(const std::string& name) const {
    for (const std::string& line : set_cookies) {
      if (line.rfind(name + "=", 0) == 0) return line;
    }
    return "";
  }
};

class ForumFixture : public ::testing::Test {
 public:
  static constexpr const char* kVisitorAddr = "198.51.100.7:5000";

  // ---- requests built by hand, also for tests outside a fixture

  static http::Request newRequest(const std::string& method, const std::string& path,
                                  const std::string& cookie = "") {
    http::Request req;
    req.method = method;
    req.path = path;
    req.remote_addr = kVisitorAddr;
    if (!cookie.empty()) req.headers.set("Cookie", cookie);
    return req;
  }
  // The form in the query of a GET or HEAD, in a urlencoded body otherwise.
  static http::Request formRequest(const std::string& method, const std::string& path,
                                   const http::Values& form, const std::string& cookie = "") {
    http::Request req = newRequest(method, path, cookie);
    if (method == "GET" || method == "HEAD") {
      req.raw_query = http::encodeValues(form);
    } else {
      req.body = http::encodeValues(form);
      req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    }
    return req;
  }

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

  // The real page templates, read from the source tree as the server reads its own.
  void loadSiteTemplates() {
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(NB_SOURCE_DIR);
    Error loaded = loadTemplates(*app_);
    std::filesystem::current_path(old_cwd);
    ASSERT_FALSE(loaded) << loaded.message();
  }

  // ---- the database

  int64_t insert(const std::string& sql, const Args& args = {}) {
    Result<int64_t> id = DB()->InsertPrepared(sql, args);
    EXPECT_TRUE(id.ok()) << sql << ": " << id.error().message();
    return id ? *id : 0;
  }
  int64_t insertRow(const std::string& table, const Columns& columns) {
    std::string names;
    std::string marks;
    Args values;
    for (const auto& [name, value] : columns) {
      names += (names.empty() ? "" : ", ") + name;
      marks += marks.empty() ? "?" : ", ?";
      values.push_back(value);
    }
    return insert("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", values);
  }
  void exec(const std::string& sql) { ASSERT_FALSE(db_.Exec(sql)) << sql; }
  // The first row, or an empty one.
  Row row(const std::string& sql) {
    auto rows = db_.Query(sql);
    return rows && !rows->empty() ? rows->front() : Row();
  }
  // The first column of the first row, or null.
  Value one(const std::string& sql) {
    auto rows = db_.Query(sql);
    if (!rows || rows->empty()) return nullptr;
    return rows->front().begin().value();
  }
  // The first column of the first row as a number; -1 when there is no row.
  int64_t count(const std::string& sql) {
    auto rows = db_.Query(sql);
    if (!rows || rows->empty()) return -1;
    return AsInt64(rows->front().begin().value());
  }
  void setSetting(const std::string& key, const std::string& value) {
    ASSERT_FALSE(UpsertSetting(key, value));
  }

  // ---- members, boards, posts and comments: `columns` add to or replace the defaults

  int64_t insertMember(const std::string& name, const Columns& columns = {}) {
    return insertRow(
        "nb_users",
        merged({{"username", name}, {"display_name", "dn_" + name}, {"profile_slug", "ps_" + name}},
               columns));
  }
  int64_t insertBoard(const std::string& slug, const Columns& columns = {}) {
    return insertRow("nb_boards", merged({{"slug", slug}, {"name", "Board " + slug}}, columns));
  }
  int64_t insertPost(const Columns& columns) { return insertRow("nb_posts", columns); }
  int64_t insertComment(const Columns& columns) { return insertRow("nb_comments", columns); }
  int64_t insertTag(const std::string& slug, const std::string& name, int64_t status = 1) {
    return insertRow("nb_tags", {{"slug", slug}, {"name", name}, {"status", status}});
  }
  // The post under the tag, with the list columns the tag listing reads copied from the post.
  void tagPost(int64_t post, int64_t tag) {
    insert(
        "INSERT INTO nb_post_tags (post_id, tag_id, status, score, hot_score, created_at) "
        "SELECT id, ?, status, score, hot_score, created_at FROM nb_posts WHERE id = ?",
        {tag, post});
  }
  int64_t addReport(int64_t reporter_id, const std::string& type, int64_t target_id,
                    int64_t status = 0) {
    return insert(
        "INSERT INTO nb_reports (reporter_id, target_type, target_id, reason, status) "
        "VALUES (?, ?, ?, 'spam', ?)",
        {reporter_id, type, target_id, status});
  }
  // A local image row of `user` stored at the "/attach/..." `path` (status 1 live, 0 trashed),
  // used by the post `post` when that is above 0.
  int64_t insertImage(int64_t user, const std::string& path, int64_t post = 0,
                      int64_t status = 1) {
    const int64_t id = insertRow("nb_attachments", {{"user_id", user},
                                                    {"driver", "local"},
                                                    {"attach_key", path.substr(8)},
                                                    {"storage_path", path.substr(1)},
                                                    {"public_url", path},
                                                    {"mime", "image/png"},
                                                    {"ext", "png"},
                                                    {"status", status}});
    if (post > 0) {
      insertRow("nb_attachment_refs", {{"attach_id", id}, {"target_type", "post"}, {"target_id", post}});
    }
    return id;
  }
  void makeModerator(int64_t user_id, int64_t board_id) {
    insert("INSERT INTO nb_board_mods (board_id, user_id) VALUES (?, ?)", {board_id, user_id});
  }

  // ---- sessions

  SessionPtr issue(std::string_view kind, int64_t user_id, const std::string& name) {
    http::Response res;
    return app_->Sess.Issue(res, nullptr, kind, user_id, name, false);
  }
  SessionPtr issue(int64_t user_id, const std::string& name) {
    return issue(kSessionKindUser, user_id, name);
  }
  static std::string cookieFor(const Session& session) {
    return std::string(sessionCookieName(session.Kind)) + "=" + session.ID;
  }
  // The cookie header of a new member session.
  std::string signIn(int64_t user_id, const std::string& name) {
    return cookieFor(*issue(user_id, name));
  }

  // ---- requests and answers

  // A POST of the session, carrying its CSRF token unless the form names its own or `with_csrf`
  // is false.
  static http::Request postAs(const std::string& path, http::Values form, const Session* session,
                              bool with_csrf = true) {
    if (session && with_csrf) form.try_emplace("_csrf", std::vector<std::string>{session->CSRF});
    return formRequest("POST", path, form, session ? cookieFor(*session) : "");
  }

  http::Response run(Handler handler, http::Request req) {
    http::Response res;
    handler(*app_, req, res);
    http::putFreshValues(res);  // as the server does when the answer goes out
    return res;
  }
  static ApiReply parse(const http::Response& res) {
    EXPECT_EQ(res.status, 200);
    return ApiReply{Value::parse(res.body, nullptr, false), res.headers.getAll("Set-Cookie")};
  }
  ApiReply callApi(Handler handler, http::Request req) {
    return parse(run(handler, std::move(req)));
  }

  // Fills in a solved captcha.
  static void solveCaptcha(http::Values& form) {
    static int counter = 0;
    const std::string key = "testkey" + std::to_string(++counter);
    captchaStore().put(key, "ABCD");
    form["captcha_key"] = {key};
    form["captcha"] = {"ABCD"};
  }

  static bool has(const http::Response& res, const std::string& text) {
    return res.body.find(text) != std::string::npos;
  }

  TestDatabase db_;
  int64_t clock_ = 1'700'000'000;
  std::unique_ptr<App> app_;

 private:
  static Columns merged(Columns defaults, const Columns& columns) {
    for (const auto& [name, value] : columns) {
      auto same = std::find_if(defaults.begin(), defaults.end(),
                               [&](const auto& column) { return column.first == name; });
      if (same != defaults.end()) {
        same->second = value;
      } else {
        defaults.emplace_back(name, value);
      }
    }
    return defaults;
  }
};

}  // namespace nb::testing
