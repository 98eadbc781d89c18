/*
 * Covers the check that refuses links leading to the local machine or network. IsPrivateURL
 * returns an empty error for an acceptable link, and otherwise the invalid-link error, the
 * local-link error or whatever the resolver reported. Host names go through a fake resolver backed
 * by a map, so these results do not depend on real DNS, and its counter shows which links are
 * refused before a lookup. One test works on the machine's real interface addresses instead.
 */
#include "core/web/link_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <map>

#include "core/web/ip_address.h"

namespace nb {
namespace {

class LinkCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures this, so TearDown has to remove it before the fixture is destroyed.
    setHostResolverForTesting([this](const std::string& host) -> Result<std::vector<std::string>> {
      ++lookups_;
      auto it = dns_.find(host);
      if (it == dns_.end()) return Error("lookup " + host + ": no such host");
      return it->second;
    });
  }
  void TearDown() override { setHostResolverForTesting(nullptr); }

  // One local address is enough to refuse a name, which is why mixed.example and nat64.example
  // pair a public address with a local one. In the latter, a00:1 is 0a00:0001, that is 10.0.0.1.
  std::map<std::string, std::vector<std::string>> dns_ = {
      {"example.com", {"93.184.216.34", "2606:2800:220:1::1"}},
      {"mixed.example", {"93.184.216.34", "192.168.0.5"}},
      {"v6local.example", {"fe80::1"}},
      {"mapped.example", {"::ffff:10.1.2.3"}},
      {"mcast.example", {"ff02::1"}},
      {"mcast4.example", {"224.0.0.251"}},
      {"empty.example", {}},
      {"metadata.example", {"100.100.100.200"}},
      {"nat64.example", {"93.184.216.34", "64:ff9b::a00:1"}},
  };
  int lookups_ = 0;
};

TEST_F(LinkCheckTest, InvalidLinks) {
  // Covers a scheme other than http or https, a missing scheme, an empty host, blank input and a
  // space inside the host.
  for (const char* url : {"ftp://example.com/x", "http://", "http:///path", "example.com",
                          "javascript:alert(1)", "", "   ", "https://exa mple.com/"}) {
    Error err = IsPrivateURL(url);
    EXPECT_EQ(err.message(), "链接地址无效") << url;
  }
  EXPECT_EQ(lookups_, 0);
}

TEST_F(LinkCheckTest, LocalNamesAreRefusedWithoutLookup) {
  for (const char* url : {"http://localhost:8080/a", "https://LOCALHOST", "http://printer.local/",
                          "http://Box.LOCAL:80"}) {
    EXPECT_EQ(IsPrivateURL(url).message(), "不允许内网或本机链接") << url;
  }
  // Neither localhost nor a .local name may reach the resolver, in any letter case or with a port.
  EXPECT_EQ(lookups_, 0);
}

TEST_F(LinkCheckTest, AddressClasses) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"http://[::1]/", true},
      {"http://127.0.0.2/", true},
      {"http://10.0.0.1/", true},
      {"http://172.16.0.1/", true},
      {"http://172.31.255.255/", true},
      {"http://172.32.0.1/", false},
      {"http://192.168.1.1/", true},
      {"http://169.254.169.254/", true},
      {"http://224.0.0.1/", true},
      {"http://224.0.1.1/", false},
      {"http://[fc00::1]/", true},
      {"http://[fd12::1]/", true},
      {"http://[fe80::1]/", true},
      {"http://[ff02::1]/", true},
      {"http://[ff05::1]/", false},
      {"http://[::ffff:192.168.0.1]/", true},
      {"http://[::ffff:8.8.8.8]/", false},
      {"http://0.0.0.0/", true},
      {"http://[::]/", true},
      {"https://8.8.8.8:443/x", false},
      {"http://mixed.example/", true},
      {"http://v6local.example/", true},
      {"http://mapped.example/", true},
      {"http://mcast.example/", true},
      {"http://mcast4.example/", true},
      {"https://example.com/path?q=1#f", false},
      {"HTTPS://example.com", false},
      {"http://empty.example/", false},
      // Shared address space (cloud metadata), benchmarking, reserved and "this network".
      {"http://100.100.100.200/", true},
      {"http://100.64.0.1/", true},
      {"http://100.127.255.255/", true},
      {"http://100.128.0.1/", false},
      {"http://198.18.0.1/", true},
      {"http://198.19.255.255/", true},
      {"http://198.20.0.1/", false},
      {"http://240.0.0.1/", true},
      {"http://255.255.255.255/", true},
      {"http://0.1.2.3/", true},
      {"http://[::ffff:100.100.100.200]/", true},
      // IPv4-compatible and NAT64 forms reach the IPv4 address they carry.
      {"http://[::127.0.0.1]/", true},
      {"http://[::10.0.0.1]/", true},
      {"http://[::169.254.169.254]/", true},
      {"http://[::8.8.8.8]/", false},
      {"http://[64:ff9b::7f00:1]/", true},
      {"http://[64:ff9b::192.168.1.1]/", true},
      {"http://[64:ff9b::100.100.100.200]/", true},
      {"http://[64:ff9b::8.8.8.8]/", false},
      // The local-use NAT64 prefix, wherever its gateway's prefix length puts the address.
      {"http://[64:ff9b:1::7f00:1]/", true},
      {"http://[64:ff9b:1::a9fe:a9fe]/", true},
      {"http://[64:ff9b:1:abcd::10.1.2.3]/", true},
      {"http://[64:ff9b:1:a00:1::]/", true},       // /48 prefix: 10.0.1.0
      {"http://[64:ff9b:1:0:a:0:800:0]/", true},   // /64 prefix: 10.0.0.8
      {"http://[64:ff9b:1:0:8:808:800:0]/", false},  // /64 prefix: 8.8.8.8
      {"http://[64:ff9b:1::8.8.8.8]/", false},
      {"http://[64:ff9b:1:abcd::8.8.4.4]/", false},
      // IPv4-mapped and IPv4-translated.
      {"http://[::ffff:7f00:1]/", true},
      {"http://[::ffff:0:7f00:1]/", true},
      {"http://[::ffff:0:a9fe:a9fe]/", true},
      {"http://[::ffff:0:808:808]/", false},
      // 6to4 carries its address after 2002:; Teredo its client's, inverted, last.
      {"http://[2002:7f00:1::1]/", true},
      {"http://[2002:a00:1::]/", true},
      {"http://[2002:c0a8:101:1::1]/", true},
      {"http://[2002:808:808::1]/", false},
      {"http://[2001:0:4136:e378:8000:63bf:80ff:fffe]/", true},  // client 127.0.0.1
      {"http://[2001:0:4136:e378:8000:63bf:5601:5601]/", true},  // client 169.254.169.254
      {"http://[2001:0:4136:e378:8000:63bf:f7f7:f7f7]/", false},  // client 8.8.8.8
      {"http://[2001:db8::7f00:1]/", false},  // documentation, not Teredo
      {"http://nat64.example/", true},
      {"http://metadata.example/", true},
  };
  for (const Case& c : cases) {
    Error err = IsPrivateURL(c.url);
    if (c.local) {
      EXPECT_EQ(err.message(), "不允许内网或本机链接") << c.url;
    } else {
      // An empty error means the link is accepted; the message is printed to show which rule fired
      // if it is not.
      EXPECT_FALSE(err) << c.url << ": " << err.message();
    }
  }
}

// The machine's own interface addresses count as its own, whatever their range.
TEST_F(LinkCheckTest, OwnInterfaceAddressesAreRefused) {
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  std::vector<std::string> own;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface can have no address, so the pointer is tested before the family is read. The
    // family test also makes the cast to sockaddr_in below valid.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    // The text is copied into own, so nothing refers to the list once it is freed.
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) own.emplace_back(text);
  }
  ::freeifaddrs(list);
  // With no addresses the loop below would pass without checking anything.
  ASSERT_FALSE(own.empty());
  for (const std::string& address : own) {
    auto parsed = parseIPAddress(address);
    ASSERT_TRUE(parsed) << address;
    EXPECT_TRUE(isNonPublicAddress(*parsed)) << address;
    for (const std::string& wrapped : {"::" + address, "64:ff9b::" + address}) {
      auto carried = parseIPAddress(wrapped);
      ASSERT_TRUE(carried) << wrapped;
      EXPECT_TRUE(isNonPublicAddress(*carried)) << wrapped;
    }
  }
}

TEST_F(LinkCheckTest, ResolverErrorIsPassedThrough) {
  Error err = IsPrivateURL("http://nowhere.invalid/");
  // The text comes from the fake resolver unchanged, so a failed lookup stays distinct from the
  // two fixed refusals.
  EXPECT_EQ(err.message(), "lookup nowhere.invalid: no such host");
}

TEST_F(LinkCheckTest, FixedErrorsKeepTheirIdentity) {
  // Each call must return a reference to the same object, so that callers can tell the error by
  // its address.
  EXPECT_EQ(&invalidLinkError(), &invalidLinkError());
  EXPECT_EQ(invalidLinkError().message(), "链接地址无效");
  EXPECT_EQ(localLinkError().message(), "不允许内网或本机链接");
}

}  // namespace
}  // namespace nb
