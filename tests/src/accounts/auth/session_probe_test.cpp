// The session probe and sign-out.
#include <gtest/gtest.h>

#include "tests/src/accounts/auth/auth_fixture.h"

namespace nb::auth_test {
namespace {

// These tests call the apiSession and apiLogout handlers directly and compare each reply with the
// state behind it: the session store in app_, the nb_admins row and the lines in audit_. Sessions
// come from issue() instead of a sign-in, so every case starts from a session it knows.
class SessionProbeTest : public AuthTest {
 protected:
  Reply probe(const std::string& kind, const std::string& cookie = "") {
    http::Request req = request("GET", "/api/v1/session", {}, cookie);
    // kind goes into the query without encoding, so the blanks in " user " reach the handler as
    // they stand.
    req.raw_query = "kind=" + kind;
    return call(apiSession, req);
  }
  Reply logout(http::Values form, const std::string& cookie = "") {
    return post(apiLogout, "/api/v1/logout", std::move(form), cookie);
  }
  // A console session that passes verifyAdminSession.
  SessionPtr adminSession() {
    const int64_t member_id = addUser("admin", "secret-pass-1", 1);
    // The member is created first because its id goes into user_id. Status 1 is the active state;
    // setting it to 0 makes the check fail.
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_admins (username, password, user_id, status) VALUES ('admin', '', ?, 1)",
        {member_id});
    EXPECT_TRUE(id.ok());
    return issue(kSessionKindAdmin, *id, "Admin");
  }
};

TEST_F(SessionProbeTest, MemberProbeReportsTheSessionOrNothing) {
  EXPECT_EQ(probe("").data(), (Value{{"logged_in", false}, {"csrf", ""}}));
  SessionPtr s = issue(kSessionKindUser, 42, "alice");
  // The whole object is compared, so an extra field such as the console's "kind" would fail here.
  EXPECT_EQ(
      probe(" user ", cookieFor(*s)).data(),
      (Value{{"logged_in", true}, {"csrf", s->CSRF}, {"username", "alice"}, {"user_id", 42}}));
}

TEST_F(SessionProbeTest, AdminProbeCountsDownTheIdleTime) {
  SessionPtr s = adminSession();
  clock_ += 100;
  Reply reply = probe("admin", cookieFor(*s));
  ASSERT_EQ(reply.data()["logged_in"], true) << reply.body;
  EXPECT_EQ(reply.data()["kind"], "admin");
  EXPECT_EQ(reply.data()["username"], "Admin");
  EXPECT_EQ(reply.data()["csrf"], s->CSRF);
  // The probe itself refreshed last-seen, so the whole limit is left.
  EXPECT_EQ(reply.data()["idle_left"], effectiveAdminIdleSeconds());
  // Only 10 seconds after the last probe the answer is the limit less 10, while after 100 seconds
  // it was the full limit. A short gap therefore does not show up as a new last-seen time.
  clock_ += 10;
  EXPECT_EQ(probe("admin", cookieFor(*s)).data()["idle_left"], effectiveAdminIdleSeconds() - 10);
}

TEST_F(SessionProbeTest, StaleAdminCookieIsClearedButNotOtherwiseAnswered) {
  // 64 characters is the length of a real session id, so this cookie is well formed but belongs to
  // no session.
  Reply stale = probe("admin", "nb_admin_sid=" + std::string(64, 'a'));
  EXPECT_EQ(stale.data(), (Value{{"logged_in", false}, {"csrf", ""}, {"kind", "admin"}}));
  EXPECT_NE(stale.cookie("nb_admin_sid").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(probe("admin").cookie("nb_admin_sid"), "");

  // A live session whose administrator row was disabled fails the check.
  SessionPtr s = adminSession();
  exec("UPDATE nb_admins SET status = 0");
  EXPECT_EQ(probe("admin", cookieFor(*s)).data()["logged_in"], false);
  // The session is still stored, so the refusal above came from the administrator row.
  EXPECT_NE(app_->Sess.Get(s->ID), nullptr);
}

TEST_F(SessionProbeTest, ProbeAnswersOnlyGet) {
  http::Request req = request("POST", "/api/v1/session", {});
  EXPECT_EQ(call(apiSession, req).code(), 405);
}

TEST_F(SessionProbeTest, SignOutNeedsTheTokenOnlyWhenThereIsASession) {
  Reply nobody = logout({});
  EXPECT_TRUE(nobody.ok());
  EXPECT_EQ(nobody.message(), en("api.s581"));
  EXPECT_NE(nobody.cookie("nb_user_sid").find("Max-Age=0"), std::string::npos);

  SessionPtr s = issue(kSessionKindUser, 42, "alice");
  // The refused attempt must leave both session and cookie alone, because the same session is
  // signed out with the right token below.
  Reply refused = logout({{"_csrf", {"wrong"}}}, cookieFor(*s));
  EXPECT_EQ(refused.code(), 403);
  EXPECT_EQ(refused.cookie("nb_user_sid"), "");
  EXPECT_NE(app_->Sess.Get(s->ID), nullptr);

  EXPECT_TRUE(logout({{"_csrf", {s->CSRF}}}, cookieFor(*s)).ok());
  EXPECT_EQ(app_->Sess.Get(s->ID), nullptr);
  // Counting rows shows that the session has left the table too, not just the lookup.
  EXPECT_EQ(AsInt64(one("SELECT COUNT(*) FROM nb_sessions")), 0);
}

TEST_F(SessionProbeTest, ConsoleSignOutIsAudited) {
  SessionPtr s = adminSession();
  // The form's kind selects the console session; the member sign-outs above send none.
  Reply reply = logout({{"kind", {"admin"}}, {"_csrf", {s->CSRF}}}, cookieFor(*s));
  EXPECT_TRUE(reply.ok());
  EXPECT_NE(reply.cookie("nb_admin_sid"), "");
  EXPECT_EQ(app_->Sess.Get(s->ID), nullptr);
  EXPECT_EQ(audit_, std::vector<std::string>{"Admin logout"});
}

TEST_F(SessionProbeTest, SignOutSendsTheBrowserToTheProvidersLogout) {
  enableSingleSignOn("https://idp.test/logout?client=nb");
  http::Request req = request("POST", "/api/v1/logout", {});
  req.headers.set("Host", " forum.test ");
  req.headers.set("X-Forwarded-Proto", "HTTPS");
  EXPECT_EQ(
      call(apiLogout, req).data()["redirect"],
      "https://idp.test/logout?client=nb&post_logout_redirect_uri=https%3A%2F%2Fforum.test%2F");

  enableSingleSignOn("https://idp.test/logout");
  http::Request bare = request("POST", "/api/v1/logout", {});
  EXPECT_EQ(call(apiLogout, bare).data()["redirect"],
            "https://idp.test/logout?post_logout_redirect_uri=http%3A%2F%2F127.0.0.1%3A8383%2F");
}

}  // namespace
}  // namespace nb::auth_test
