/*
 * Gives console tests a signed-in administrator and the calls to act as one, without a network.
 * SetUp adds the member, then the console account that points to it, then the session; api() adds
 * that session's token and cookie, build() forms the request, and send() hands it to the router
 * and parses the answer into a Reply. page() does the same for HTML. setting(), acts() and
 * auditText() read what was stored, not what was answered. A subclass runs this SetUp before its
 * own steps and this TearDown after them.
 */
#pragma once
// Console tests over a fresh database with the real templates: the community administrator
// ("admin" in group 1) with a console account, its session, and requests sent through the
// two console routers. The audit log goes to a folder of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "admin/audit/audit_log.h"
#include "admin/console/console.h"
#include "platform/crypto/bcrypt.h"
#include "platform/http/fresh_values.h"
#include "tests/src/community/member/page_fixture.h"

namespace nb::console_test {

using page_test::en;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kAdminPassword = "console-pass-1";

// The getters fall back to 0, false or an empty text when a key is absent, so a success without
// error_code reads as code 0. They need body to be a JSON object; value() throws on other types.
struct Reply {
  http::Response res;
  Value body;

  int code() const { return body.value("error_code", 0); }
  bool ok() const { return body.value("success", false); }
  std::string message() const { return body.value("message", ""); }
};

class ConsoleTest : public page_test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    log_dir_ = std::filesystem::temp_directory_path() /
               ("nb-console-log-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id left, so acts() counts from nothing.
    std::filesystem::remove_all(log_dir_);
    setAdminLogDirForTesting(log_dir_.string());
    member_id_ = addUser("admin");
    exec("UPDATE nb_users SET gid = 1, status = 1, email = 'admin@example.com' WHERE id = " +
         std::to_string(member_id_));
    admin_id_ = addAdmin("admin", member_id_);
    admin_ = issue(kSessionKindAdmin, admin_id_, "admin");
  }
  void TearDown() override {
    setAdminLogDirForTesting("");
    std::filesystem::remove_all(log_dir_);
    PageTest::TearDown();
  }

  int64_t addAdmin(const std::string& name, int64_t user_id, const std::string& role = "super") {
    Result<std::string> hash = crypto::bcryptHash(kAdminPassword);
    // Written straight to the table, with must_change 0 and status 1, so the account is usable at
    // once.
    return insert(
        "INSERT INTO nb_admins (username, password, email, user_id, role, must_change, status, "
        "created_at) VALUES (?, ?, '', ?, ?, 0, 1, 1)",
        {name, *hash, user_id, role});
  }
  SessionPtr issue(std::string_view kind, int64_t id, const std::string& name) {
    // This response is thrown away; cookieOf() builds the cookie from the session instead.
    http::Response res;
    return app_->Sess.Issue(res, nullptr, kind, id, name, false);
  }
  static std::string cookieOf(const SessionPtr& s) {
    return std::string(sessionCookieName(s->Kind)) + "=" + s->ID;
  }

  static http::Request build(const std::string& method, const std::string& path,
                             const http::Values& form, const std::string& cookie,
                             const std::string& query = "", const HeaderList& headers = {}) {
    http::Request req = request(path, query, cookie);
    req.method = method;
    // An empty form leaves the body and Content-Type unset, as for a plain GET.
    if (!form.empty()) {
      req.body = http::encodeValues(form);
      req.headers.set("Content-Type", "application/x-www-form-urlencoded");
    }
    for (const auto& [name, value] : headers) req.headers.set(name, value);
    return req;
  }

  // An admin API call as the signed-in administrator, the token in the body unless told.
  Reply api(const std::string& action, http::Values form = {}, bool with_token = true,
            const std::string& method = "POST") {
    if (with_token) form["_csrf"] = {admin_->CSRF};
    return send(build(method, "/api/v1/admin/" + action, form, cookieOf(admin_)));
  }
  Reply send(http::Request req) {
    Reply reply;
    routeAdminAPI(*app_, req, reply.res);
    // Refusals also arrive with HTTP status 200; their code is in the JSON, so tests check code()
    // and not res.status.
    EXPECT_EQ(reply.res.status, 200) << req.path;
    reply.body = Value::parse(reply.res.body, nullptr, false);
    return reply;
  }
  http::Response page(const std::string& path, const std::string& cookie,
                      const std::string& query = "") {
    http::Request req = build("GET", path, {}, cookie, query);
    http::Response res;
    pageAdmin(*app_, req, res);
    http::putFreshValues(res);  // as the server does when the answer goes out
    return res;
  }

  // The acts written to the audit log, in file order.
  std::vector<std::string> acts() {
    std::vector<std::string> out;
    for (const AdminLogFileInfo& file : ListAdminLogFiles()) {
      std::ifstream in(log_dir_ / file.Name);
      for (std::string line; std::getline(in, line);) {
        // A record without an act becomes "?", so it still counts in the list.
        out.push_back(Value::parse(line, nullptr, false).value("act", "?"));
      }
    }
    return out;
  }
  std::string auditText() {
    std::string all;
    for (const AdminLogFileInfo& file : ListAdminLogFiles()) {
      std::ifstream in(log_dir_ / file.Name);
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }
  std::string setting(const std::string& key) {
    auto rows = db_.Query("SELECT v FROM nb_settings WHERE k = '" + key + "'");
    // The marker tells a setting that was never stored from one stored as an empty text.
    return rows && !rows->empty() ? AsString(rows->front()["v"]) : "<none>";
  }

  std::filesystem::path log_dir_;
  int64_t member_id_ = 0;
  int64_t admin_id_ = 0;
  SessionPtr admin_;
};

}  // namespace nb::console_test
