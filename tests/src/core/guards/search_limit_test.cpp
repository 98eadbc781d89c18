// The search rate limit: by address for everyone, and by member for the signed in.
#include "core/guards/guards.h"
#include "tests/src/core/guards/guard_fixture.h"

namespace nb::guards_test {
namespace {

using SearchLimitTest = GuardTest;

TEST_F(SearchLimitTest, ThirtyFirstSearchFromOneAddressIsRefusedEvenForAMember) {
  SessionPtr s = issue("user", 7);
  http::Request req = requestFor(s.get());
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(allowSearch(*app_, req)) << i;
  EXPECT_FALSE(allowSearch(*app_, req));
  http::Request other = requestFor(nullptr);
  other.remote_addr = "203.0.113.6:1";
  EXPECT_TRUE(allowSearch(*app_, other));
  clock_ += 61;  // the window has moved on
  EXPECT_TRUE(allowSearch(*app_, req));
}

TEST_F(SearchLimitTest, SixtyFirstSearchOfAMemberIsRefusedFromAnyAddress) {
  SessionPtr s = issue("user", 7);
  for (int i = 0; i < 60; ++i) {
    http::Request req = requestFor(s.get());
    req.remote_addr = "198.51.100." + std::to_string(i) + ":80";
    ASSERT_TRUE(allowSearch(*app_, req)) << i;
  }
  http::Request req = requestFor(s.get());
  req.remote_addr = "192.0.2.200:80";
  EXPECT_FALSE(allowSearch(*app_, req));
  req.headers.remove("Cookie");  // the same address as a visitor is still within its limit
  EXPECT_TRUE(allowSearch(*app_, req));
}

TEST_F(SearchLimitTest, ClientKeyIgnoresForwardingFromUntrustedPeers) {
  http::Request req = requestFor(nullptr);
  req.headers.add("X-Forwarded-For", "10.9.9.9");
  EXPECT_EQ(clientKey(*app_, req), "203.0.113.5");
}

}  // namespace
}  // namespace nb::guards_test
