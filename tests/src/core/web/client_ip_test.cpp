/*
 * Covers how the client address is derived from the peer, the forwarded list and the real-IP
 * values. Headers count when the peer itself is in the trusted set, which SetTrustedProxies
 * replaces and later calls consult. A returned error converts to true, so ASSERT_FALSE means the
 * set was accepted.
 */
#include "core/web/client_ip.h"

#include <gtest/gtest.h>

namespace nb {
namespace {

class ClientIPTest : public ::testing::Test {
 protected:
  // Empties the shared set so that one test's proxies do not affect the next.
  void TearDown() override { ASSERT_FALSE(SetTrustedProxies({})); }
};

TEST_F(ClientIPTest, WithoutTrustedProxiesHeadersAreIgnored) {
  EXPECT_EQ(ClientIP("198.51.100.9:5123", "203.0.113.7", {"203.0.113.8"}), "198.51.100.9");
  EXPECT_EQ(ClientIP("[2001:db8::5]:443", "203.0.113.7", {}), "2001:db8::5");
  EXPECT_EQ(ClientIP("127.0.0.1:80", "203.0.113.7", {"203.0.113.8"}), "127.0.0.1");
  EXPECT_EQ(ClientIP("not-an-address", "", {}), "not-an-address");
}

TEST_F(ClientIPTest, TrustedPeerUsesRightMostUntrustedForwardedEntry) {
  ASSERT_FALSE(SetTrustedProxies({"10.0.0.2", "fd00::/8"}));
  struct Case {
    const char* peer;
    const char* forwarded;
    std::vector<std::string> real;
    const char* want;
  };
  const Case cases[] = {
      {"10.0.0.2:999", "203.0.113.7, 198.51.100.2", {}, "198.51.100.2"},
      {"10.0.0.2:999", "203.0.113.7, 198.51.100.2, 10.0.0.2", {}, "198.51.100.2"},
      {"10.0.0.2:999", " 203.0.113.7 ,, ", {}, "203.0.113.7"},
      {"[fd00::1]:999", "203.0.113.7", {}, "203.0.113.7"},
      {"10.0.0.2:999", "", {" 192.0.2.4 ", "192.0.2.5"}, "192.0.2.4"},
      {"10.0.0.2:999", "10.0.0.2", {"192.0.2.4"}, "192.0.2.4"},
      {"10.0.0.2:999", "", {"  "}, "10.0.0.2"},
      {"10.0.0.3:999", "203.0.113.7", {"192.0.2.4"}, "10.0.0.3"},  // untrusted peer
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientIP(c.peer, c.forwarded, c.real), c.want) << c.peer << " / " << c.forwarded;
  }
}

TEST_F(ClientIPTest, ForwardedEntryThatIsItselfTrustedIsSkipped) {
  ASSERT_FALSE(SetTrustedProxies({"10.0.0.0/8", "198.51.100.2"}));
  EXPECT_EQ(ClientIP("10.1.2.3:80", "203.0.113.7, 198.51.100.2", {}), "203.0.113.7");
}

TEST_F(ClientIPTest, BadTrustedEntriesAreRefusedWholesale) {
  ASSERT_FALSE(SetTrustedProxies({"10.0.0.2"}));
  for (const char* bad : {"10.0.0.0/33", "proxy.example", "10.0.0.0/", "::1/129", "1.2.3.4/x"}) {
    EXPECT_TRUE(SetTrustedProxies({"192.0.2.1", bad})) << bad;
  }
  EXPECT_TRUE(IsTrustedProxy("10.0.0.2"));  // the earlier set stays
  EXPECT_FALSE(IsTrustedProxy("192.0.2.1"));
}

TEST_F(ClientIPTest, V4MappedPeerMatchesV4Network) {
  ASSERT_FALSE(SetTrustedProxies({"127.0.0.0/8"}));
  EXPECT_TRUE(IsTrustedProxy("::ffff:127.0.0.1"));
  EXPECT_FALSE(IsTrustedProxy("::1"));
}

}  // namespace
}  // namespace nb
