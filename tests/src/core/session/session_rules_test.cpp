// Liveness of sessions and the idle-minutes setting.
#include <gtest/gtest.h>

#include "core/session/session.h"

namespace nb {
namespace {

// Sets the process-wide idle limit for one scope and puts the old value back at the end, so a test
// that stops early does not pass its limit on to the next one.
class IdleLimit {
 public:
  explicit IdleLimit(int64_t seconds) : saved_(adminIdleSeconds.exchange(seconds)) {}
  ~IdleLimit() { adminIdleSeconds.store(saved_); }

 private:
  int64_t saved_;
};

Session made(std::string kind, int64_t expires_at, int64_t last_seen) {
  Session s;
  s.Kind = std::move(kind);
  s.ExpiresAt = expires_at;
  s.LastSeen = last_seen;
  return s;
}

// Both limits are inclusive: a session is alive at its exact end and dead one second later. An
// expiry of 0 means no fixed end, and a last-seen time of 0 switches the idle check off.
TEST(SessionAlive, FixedEndAndIdleLimit) {
  IdleLimit limit(1800);
  const int64_t t = 1'700'000'000;
  struct Case {
    Session session;
    int64_t at;
    bool alive;
  } cases[] = {
      {made("user", t + 604800, t), t + 604800, true},
      {made("user", t + 604800, t), t + 604801, false},
      {made("user", 0, t), t + 10 * 604800, true},      // no fixed end
      {made("user", t + 604800, t), t + 604000, true},  // members never go idle
      {made("admin", t + 43200, t), t + 1800, true},
      {made("admin", t + 43200, t), t + 1801, false},
      {made("admin", t + 43200, 0), t + 40000, true},           // last seen unknown
      {made("admin", t + 43200, t + 43000), t + 43201, false},  // fixed end wins
  };
  for (const Case& c : cases) {
    // Times are printed relative to t, which makes a failing row easy to find in the table.
    EXPECT_EQ(sessionAlive(&c.session, c.at), c.alive)
        << c.session.Kind << " expires " << c.session.ExpiresAt - t << " seen "
        << c.session.LastSeen << " at +" << c.at - t;
  }
  EXPECT_FALSE(sessionAlive(nullptr, t));
}

// A limit of 120 seconds is under the 300 allowed, so 1800 is used instead. The session has no
// fixed end, which leaves the idle limit alone to decide.
TEST(SessionAlive, IdleLimitBelowFiveMinutesCountsAsThirty) {
  IdleLimit limit(120);
  const Session s = made("admin", 0, 1000);
  EXPECT_TRUE(sessionAlive(&s, 1000 + 1800));
  EXPECT_FALSE(sessionAlive(&s, 1000 + 1801));
}

// The whole text must be a number, with an optional single sign; spaces, decimals and overflow
// give the default of 30. Valid numbers are then held to 5 to 720, so -5 becomes 5 and 1000
// becomes 720.
TEST(ClampAdminIdleMinutes, ParsesAndClamps) {
  const std::pair<const char*, const char*> cases[] = {
      {"3", "5"},     {"30", "30"},  {"1000", "720"}, {"abc", "30"},
      {"", "30"},     {" 45", "30"}, {"45 ", "30"},   {"+60", "60"},
      {"-5", "5"},    {"+-5", "30"}, {"12.5", "30"},  {"99999999999999999999", "30"},
      {"720", "720"}, {"5", "5"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ClampAdminIdleMinutes(in), want) << in;
}

// An unknown kind gets the member cookie, never the admin one. Admin sessions last twelve hours
// and member sessions seven days.
TEST(SessionCookie, NamesAndLifetimes) {
  EXPECT_EQ(sessionCookieName("admin"), "nb_admin_sid");
  EXPECT_EQ(sessionCookieName("user"), "nb_user_sid");
  EXPECT_EQ(sessionCookieName("other"), "nb_user_sid");
  EXPECT_EQ(sessionLifetime("admin"), 43200);
  EXPECT_EQ(sessionLifetime("user"), 604800);
}

}  // namespace
}  // namespace nb
