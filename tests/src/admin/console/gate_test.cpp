// The console gate: who gets in, the forced password change, the token and method checks, and
// the audit record every console request leaves.
#include <gtest/gtest.h>

#include "tests/src/admin/console/console_fixture.h"

namespace nb::console_test {
namespace {

// Sends requests to the console as different callers and checks which are turned away, with what
// answer, and what the audit log keeps. The checks run in an order the tests rely on: first the
// session, then a pending password change, then the token and method, and only then the action
// itself. That order is why an unknown action can answer 401, 403 or 404 depending on the caller.
// API calls are refused with a code, whereas pages lead to the sign-in form or to the password
// page. acts returns the audited requests in order, so its exact list also shows which requests
// left nothing.
class GateTest : public ConsoleTest {};

TEST_F(GateTest, OnlyAWorkingConsoleSessionGetsIn) {
  // A live session of the wrong kind: it belongs to a real member but was not issued for the
  // console.
  SessionPtr member = issue(kSessionKindUser, member_id_, "admin");
  const struct {
    const char* name;
    std::string cookie;
    const char* message;
  } cases[] = {
      {"no cookie", "", "请先登录管理后台"},
      {"stale cookie", "nb_admin_sid=" + std::string(64, 'a'), "后台长时间未操作超时"},
      {"member session in the console slot", "nb_admin_sid=" + member->ID, "后台长时间未操作超时"},
  };
  for (const auto& c : cases) {
    // The form carries the administrator's own valid token, so only the missing or unfit session
    // can cause the refusal.
    http::Values form{{"_csrf", {admin_->CSRF}}, {"site_name", {"Hijacked"}}};
    Reply reply = send(build("POST", "/api/v1/admin/settings", form, c.cookie));
    EXPECT_EQ(reply.code(), 401) << c.name;
    EXPECT_EQ(reply.message(), c.message) << c.name;

    http::Response res = page("/admin/settings", c.cookie);
    // A page request is answered with the sign-in form itself under status 200, not with a
    // redirect.
    EXPECT_EQ(res.status, 200) << c.name;
    EXPECT_NE(res.body.find("/api/v1/admin/login"), std::string::npos) << c.name;
    // An empty value makes the browser drop its old console cookie.
    EXPECT_NE(res.headers.get("Set-Cookie").find("nb_admin_sid=;"), std::string::npos) << c.name;
    // The idle notice is only for callers who sent a cookie; someone who never signed in has not
    // timed out.
    const bool idle_notice = res.body.find(en("admin.idle_notice")) != std::string::npos;
    EXPECT_EQ(idle_notice, !c.cookie.empty()) << c.name;
  }
  EXPECT_EQ(setting("site_name"), "<none>");
  // Refused callers leave no audit record at all.
  EXPECT_TRUE(acts().empty());

  // A console account that is not the community administrator never passes.
  const int64_t other_member = addUser("helper");
  exec("UPDATE nb_users SET gid = 1 WHERE id = " + std::to_string(other_member));
  SessionPtr helper = issue(kSessionKindAdmin, addAdmin("helper", other_member), "helper");
  // The session is a genuine console one and its member has gid 1, yet neither is enough. No token
  // is sent either, and the answer is 401, not 403, so the session is judged first.
  EXPECT_EQ(send(build("POST", "/api/v1/admin/settings", {}, cookieOf(helper))).code(), 401);
}

TEST_F(GateTest, SignInPageOffersTheBootstrapOnlyWhileNoAdministratorExists) {
  // The reason in the address is enough to show the idle notice, with no cookie needed.
  http::Response with_admin = page("/admin", "", "reason=idle");
  EXPECT_NE(with_admin.body.find(en("admin.idle_notice")), std::string::npos);
  EXPECT_EQ(with_admin.body.find("/api/v1/admin/bootstrap"), std::string::npos);
  // With no administrator left, the sign-in page has to offer the form that creates the first one.
  exec("DELETE FROM nb_admins");
  http::Response empty = page("/admin", "");
  EXPECT_NE(empty.body.find("/api/v1/admin/bootstrap"), std::string::npos);
  EXPECT_EQ(empty.body.find(en("admin.idle_notice")), std::string::npos);
}

TEST_F(GateTest, APendingPasswordChangeAllowsOnlyTheChange) {
  exec("UPDATE nb_admins SET must_change = 1");
  // The list includes an action that does not exist: it gets 403 like the others, so the pending
  // change is checked before the action is looked up.
  const char* refused[] = {"settings", "compliance", "admin-account", "sticky", "sticky/batch",
                           "stickies", "no-such-action", "users"};
  for (const char* action : refused) {
    EXPECT_EQ(api(action).code(), 403) << action;
  }
  // Even the read-only list, which needs no token, stays closed.
  EXPECT_EQ(api("stickies", {}, false, "GET").code(), 403);
  Reply change = api("password", {{"old_password", {""}}});
  // 400 comes from the password action itself, which objects to the empty old password, and so
  // shows that the gate let the request through.
  EXPECT_EQ(change.code(), 400);
  EXPECT_EQ(change.message(), en("api.t020"));

  const std::string cookie = cookieOf(admin_);
  // A page that does not exist redirects as well, for the same reason as the unknown action above.
  for (const char* path : {"/admin", "/admin/settings", "/admin/logs", "/admin/admins",
                           "/admin/stats", "/admin/users", "/admin/nowhere"}) {
    http::Response res = page(path, cookie);
    EXPECT_EQ(res.status, 302) << path;
    EXPECT_EQ(res.headers.get("Location"), "/admin/password") << path;
  }
  EXPECT_EQ(page("/admin/password", cookie).status, 200);
  // The form with a trailing slash must count as the password page too; otherwise it would
  // redirect to the page it already is.
  EXPECT_EQ(page("/admin/password/", cookie).status, 200);
}

TEST_F(GateTest, StateChangesNeedTheTokenFromHeaderOrBodyNeverTheQuery) {
  const std::string cookie = cookieOf(admin_);
  const http::Values change{{"site_name", {"Renamed"}}};
  http::Values with_body_token = change;
  with_body_token["_csrf"] = {admin_->CSRF};
  http::Values wrong = change;
  // Dropping the first character and adding one at the end keeps the length, so the token is
  // refused for its content.
  wrong["_csrf"] = {admin_->CSRF.substr(1) + "0"};
  const std::string json_body =
      R"({"_csrf":")" + admin_->CSRF + R"("})";
  const struct {
    const char* name;
    http::Request req;
    int code;  // 0: success
  } cases[] = {
      {"no token", build("POST", "/api/v1/admin/settings", change, cookie), 403},
      {"wrong token", build("POST", "/api/v1/admin/settings", wrong, cookie), 403},
      {"token in the query", build("POST", "/api/v1/admin/settings", change, cookie,
                                   "_csrf=" + admin_->CSRF), 403},
      {"GET with the token in the header",
       build("GET", "/api/v1/admin/settings", {}, cookie, "site_name=x", {{"X-CSRF-Token", admin_->CSRF}}),
       405},
      {"token in the body", build("POST", "/api/v1/admin/settings", with_body_token, cookie), 0},
      {"token in the header", build("POST", "/api/v1/admin/settings", change, cookie, "",
                                    {{"X-CSRF-Token", admin_->CSRF}}), 0},
  };
  for (const auto& c : cases) {
    // The table is const and send takes its request by move, so each case is rebuilt here and
    // given its own body and headers.
    http::Request req = build(c.req.method, c.req.path, {}, cookie, c.req.raw_query);
    req.body = c.req.body;
    req.headers = c.req.headers;
    Reply reply = send(std::move(req));
    if (c.code == 0) {
      EXPECT_TRUE(reply.ok()) << c.name << ": " << reply.res.body;
    } else {
      EXPECT_EQ(reply.code(), c.code) << c.name;
    }
  }
  // The body is set by hand because build takes form values. The token must be found in a JSON
  // body just as in a form.
  http::Request json = build("POST", "/api/v1/admin/settings", {}, cookie, "",
                             {{"Content-Type", "application/json"}});
  json.body = json_body;
  EXPECT_TRUE(send(std::move(json)).ok());
  // Only the three accepted calls were audited.
  EXPECT_EQ(acts(), (std::vector<std::string>{"api:settings", "api:settings", "api:settings"}));
}

TEST_F(GateTest, EveryAcceptedRequestLeavesOneAuditRecord) {
  const std::string cookie = cookieOf(admin_);
  EXPECT_EQ(api("no-such-action").code(), 404);
  EXPECT_EQ(api("users").code(), 404);  // a screen still to come answers as unknown
  // The path names no action, and the audit record carries the name api:api for it.
  EXPECT_EQ(send(build("POST", "/api/v1/admin/", {{"_csrf", {admin_->CSRF}}}, cookie)).code(), 404);
  EXPECT_TRUE(api("stickies", {}, false, "GET").ok());  // read-only list: no token, no record
  EXPECT_EQ(page("/admin/", cookie).status, 200);
  // Unknown screens are audited before they answer 404, so these two requests give two records.
  EXPECT_EQ(page("/admin/no-such-screen/", cookie).status, 404);
  EXPECT_EQ(page("/admin/no-such-screen/", cookie).body, "404 page not found\n");
  // This request and the next both go to the log viewer, but together they leave a single
  // view:logs record.
  EXPECT_EQ(page("/admin/logs", cookie, "format=JSON").status, 200);
  EXPECT_EQ(page("/admin/logs", cookie).status, 200);
  EXPECT_EQ(acts(), (std::vector<std::string>{"api:no-such-action", "api:users", "api:api",
                                              "view:dashboard", "view:no-such-screen",
                                              "view:no-such-screen",
                                              "view:logs"}));
}

TEST_F(GateTest, TheLogViewerAnswersJSON) {
  const std::string cookie = cookieOf(admin_);
  // Puts one record in the log and gives it a password field whose value must not be written
  // there.
  EXPECT_EQ(api("no-such-action", {{"password", {"leak-me"}}}).code(), 404);
  // The file asked for is not one of the listed logs, so the viewer answers with the active file,
  // as the current_file check shows.
  http::Response res = page("/admin/logs", cookie, "format=json&file=../../etc/passwd");
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json; charset=utf-8");
  Value body = Value::parse(res.body);
  EXPECT_EQ(body["success"], true);
  const Value& data = body["data"];
  EXPECT_EQ(data["retention_days"], 15);
  ASSERT_EQ(data["files"].size(), 1u);
  EXPECT_EQ(data["files"][0]["Active"], true);
  EXPECT_EQ(data["current_file"], data["files"][0]["Name"]);
  ASSERT_EQ(data["logs"].size(), 1u);
  EXPECT_EQ(data["logs"][0]["act"], "api:no-such-action");
  EXPECT_EQ(auditText().find("leak-me"), std::string::npos);
}

}  // namespace
}  // namespace nb::console_test
