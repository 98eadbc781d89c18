// requireUser, the ban test, the CSRF check and the sign-in address record.
#include "core/guards/guards.h"
#include "tests/src/core/guards/guard_fixture.h"

namespace nb::guards_test {
namespace {

using MemberGuardTest = GuardTest;

// The refusal travels in the body: the HTTP status stays 200 while error_code is 401.
TEST_F(MemberGuardTest, NoSessionAnswersSignInFirst) {
  http::Response res;
  EXPECT_FALSE(requireUser(*app_, res, requestFor(nullptr)));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.body, "{\"error_code\":401,\"message\":\"Sign in first\",\"success\":false}\n");
  EXPECT_FALSE(res.headers.has("Set-Cookie"));
}

TEST_F(MemberGuardTest, ActiveMemberPassesAndNothingIsWritten) {
  addUser(7, "alice", 2, 1);
  SessionPtr s = issue("user", 7);
  http::Response res;
  EXPECT_EQ(requireUser(*app_, res, requestFor(s.get())), s);
  EXPECT_FALSE(res.written());
}

TEST_F(MemberGuardTest, BarredMemberIsSignedOutEverywhere) {
  // Status 2 with banned_until 0 is a ban without an end.
  addUser(7, "alice", 2, 2, 0);
  // Only the first session makes the request. The second shows that the refusal signs the member
  // out on other devices too, in the store as well as in nb_sessions.
  SessionPtr here = issue("user", 7), elsewhere = issue("user", 7);
  http::Response res;
  EXPECT_FALSE(requireUser(*app_, res, requestFor(here.get())));
  EXPECT_EQ(
      res.body,
      "{\"error_code\":401,\"message\":\"Account \\u003cbarred\\u003e\",\"success\":false}\n");
  EXPECT_EQ(res.headers.get("Set-Cookie"), "nb_user_sid=; Path=/; Max-Age=0");
  EXPECT_FALSE(app_->Sess.Get(elsewhere->ID));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_sessions WHERE user_id = 7"), 0);
}

// A failed read must not be taken for a ban. If it were, a short database fault would sign members
// out for good; here both session rows survive and the same session works again once the table is
// back.
TEST_F(MemberGuardTest, UnreadableMemberRowAnswersServerErrorAndRevokesNothing) {
  addUser(7, "alice", 2, 1);
  SessionPtr here = issue("user", 7), elsewhere = issue("user", 7);
  exec("RENAME TABLE nb_users TO nb_users_away");
  http::Response res;
  EXPECT_FALSE(requireUser(*app_, res, requestFor(here.get())));
  EXPECT_EQ(res.body, "{\"error_code\":500,\"message\":\"Server error\",\"success\":false}\n");
  EXPECT_FALSE(res.headers.has("Set-Cookie"));
  EXPECT_TRUE(app_->Sess.Get(elsewhere->ID));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_sessions WHERE user_id = 7"), 2);

  exec("RENAME TABLE nb_users_away TO nb_users");
  http::Response again;
  EXPECT_EQ(requireUser(*app_, again, requestFor(here.get())), here);
}

// banned_until matters only with status 2: an active member with a future date may still act. A
// ban that ran out one second ago no longer holds even though the status is still 2, while one
// with a second left does.
TEST_F(MemberGuardTest, BanRules) {
  struct Case {
    int64_t status;
    int64_t banned_until;  // relative to now; 0 stays 0
    UserBanState want;
  } cases[] = {
      {1, 0, UserBanState::kMayAct},  {0, 0, UserBanState::kBarred},
      {2, 0, UserBanState::kBarred},  {2, 3600, UserBanState::kBarred},
      {2, -1, UserBanState::kMayAct}, {2, 1, UserBanState::kBarred},
      {3, 0, UserBanState::kMayAct},  {1, 3600, UserBanState::kMayAct},
  };
  int64_t id = 100;
  for (const Case& c : cases) {
    ++id;
    // Zero is passed on as it is, because it stands for a ban without end. Adding the clock to it
    // would turn the case into a ban that ends right now.
    addUser(id, "m" + std::to_string(id), 2, c.status,
            c.banned_until == 0 ? 0 : clock_ + c.banned_until);
    EXPECT_EQ(userBanned(*app_, id), c.want)
        << "status " << c.status << " banned_until now+" << c.banned_until;
  }
  // At the ban's last second it has run out.
  addUser(200, "m200", 2, 2, clock_);
  // A ban holds only while banned_until is greater than the current time, so equality already lets
  // the member act.
  EXPECT_EQ(userBanned(*app_, 200), UserBanState::kMayAct);
  EXPECT_EQ(userBanned(*app_, 999), UserBanState::kBarred);  // no row
}

TEST_F(MemberGuardTest, CheckCSRFFormValueFirstThenHeader) {
  SessionPtr s = issue("user", 7);
  // Sends the token by query, by header or by both, always with the same session, so that only the
  // token's place and value differ between calls.
  auto judge = [&](const std::string& query, const std::string& header) {
    http::Request req = requestFor(s.get());
    req.raw_query = query;
    if (!header.empty()) req.headers.add("X-CSRF-Token", header);
    return checkCSRF(*app_, req, s.get());
  };
  EXPECT_TRUE(judge("_csrf=" + s->CSRF, ""));
  EXPECT_TRUE(judge("", s->CSRF));
  EXPECT_TRUE(judge("_csrf=", s->CSRF));  // empty form value: the header decides
  // A form value that is present but wrong settles the matter; the correct header beside it is not
  // consulted.
  EXPECT_FALSE(judge("_csrf=wrong", s->CSRF));
  // A leading part of the token is not enough: the whole value has to match.
  EXPECT_FALSE(judge("_csrf=" + s->CSRF.substr(0, 31), ""));
  EXPECT_FALSE(judge("", ""));

  // The form value may also come from a urlencoded POST body. Without a session there is no token
  // to compare with, so the same request is then refused.
  http::Request body_req = requestFor(s.get());
  body_req.method = "POST";
  body_req.headers.add("Content-Type", "application/x-www-form-urlencoded");
  body_req.body = "_csrf=" + s->CSRF;
  EXPECT_TRUE(checkCSRF(*app_, body_req, s.get()));
  EXPECT_FALSE(checkCSRF(*app_, body_req, nullptr));
}

TEST_F(MemberGuardTest, TouchUserLoginIPRecordsTrimmedAddress) {
  addUser(7, "alice", 2, 1);
  touchUserLoginIP(*app_, 7, "  198.51.100.9 ");
  // A blank address leaves the stored one alone, which is why the query below still finds the
  // address from the first call, without its spaces.
  touchUserLoginIP(*app_, 7, "   ");  // nothing to record
  auto rows = db_.Query("SELECT last_login_ip, last_login_at FROM nb_users WHERE id = 7");
  ASSERT_TRUE(rows && rows->size() == 1);
  EXPECT_EQ(AsString(Col(rows->front(), "last_login_ip")), "198.51.100.9");
  EXPECT_EQ(AsInt64(Col(rows->front(), "last_login_at")), clock_);
}

}  // namespace
}  // namespace nb::guards_test
