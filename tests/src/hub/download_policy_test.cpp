/*
 * Checks which addresses the program accepts for package downloads, and how addresses on the hub
 * are built. The fixture replaces the hub base and the name resolver with fixed values, so its
 * tests decide on known addresses without a real lookup. A URL passes through scheme, host and
 * resolved addresses; hosts on the official list are accepted whatever they resolve to. Those
 * replacements are process-wide state, so each test that sets them has to put them back. The plain
 * tests at the end cover the address classification and the URL builder directly.
 */
#include "hub/download_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/web/product.h"
#include "hub/hub_address.h"

namespace nb::hub {
namespace {

// Names resolve through a fixed table; anything else does not resolve.
class DownloadPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mixed case, a port and a path are given on purpose: the official host is expected as
    // "hub.example.com", lower case and without the port.
    setHubBaseForTesting("https://Hub.Example.COM:8443/base");
    // The resolver captures this fixture, so it must be removed in TearDown before names_ is
    // destroyed.
    setHostResolverForTesting([this](const std::string& host) {
      auto it = names_.find(host);
      return it == names_.end() ? std::vector<std::string>{} : it->second;
    });
  }
  // Resets all three overrides, including the plain HTTP switch that a single test turns on, so
  // that no later test inherits them.
  void TearDown() override {
    setHubBaseForTesting("");
    setHostResolverForTesting(nullptr);
    setPlainHttpDownloadsForTesting(false);
  }

  // One entry per situation: a public host with both address families, a host where one of two
  // addresses is private, and a private IPv4 address wrapped in IPv6 form. An unknown name yields
  // an empty list, which stands for a failed lookup.
  std::map<std::string, std::vector<std::string>> names_ = {
      {"hub.example.com", {"10.0.0.5"}},  // official, even though private
      {"cdn.example.net", {"93.184.216.34", "2606:2800:220:1::1"}},
      {"mixed.example.net", {"93.184.216.34", "192.168.1.4"}},
      {"inner.example.net", {"::ffff:10.1.1.1"}},
  };
};

TEST_F(DownloadPolicyTest, AddressTable) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://cdn.example.net/nimbora-2.186.3.zip", true},
      {"  HTTPS://CDN.example.net/p.zip  ", true},
      {"https://hub.example.com/dl/p.zip", true},        // official host, any port
      {"https://hub.example.com:9/dl/p.zip", true},
      {"https://93.184.216.34/p.zip", true},              // public literal
      {"https://[2606:2800:220:1::1]/p.zip", true},
      {"http://cdn.example.net/p.zip", false},            // plain http outside tests
      {"ftp://cdn.example.net/p.zip", false},
      {"file:///etc/passwd", false},
      {"cdn.example.net/p.zip", false},                   // no scheme
      {"", false},
      {"https:///p.zip", false},
      {"https://10.1.2.3/p.zip", false},
      {"https://[::1]/p.zip", false},
      {"https://[::ffff:127.0.0.1]/p.zip", false},
      {"https://localhost:8080/p.zip", false},
      {"https://a.b.localhost/p.zip", false},
      {"https://nowhere.example.net/p.zip", false},       // does not resolve
      {"https://mixed.example.net/p.zip", false},         // one public, one private
      {"https://inner.example.net/p.zip", false},
      {"https://169.254.169.254/latest/meta-data", false},
      {"https://0.0.0.0/p.zip", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAllowedOTAPackageURL(c.url), c.allowed) << c.url;
  }
}

// The switch relaxes the scheme rule for http alone. Private addresses stay refused, and so does
// ftp.
TEST_F(DownloadPolicyTest, PlainHttpOnlyWhenAllowedForTests) {
  setPlainHttpDownloadsForTesting(true);
  EXPECT_TRUE(isAllowedOTAPackageURL("http://cdn.example.net/p.zip"));
  EXPECT_FALSE(isAllowedOTAPackageURL("http://10.1.2.3/p.zip"));
  EXPECT_FALSE(isAllowedOTAPackageURL("ftp://cdn.example.net/p.zip"));
}

TEST_F(DownloadPolicyTest, CheckedAddressPinsTheResolvedAddresses) {
  auto checked = checkDownloadAddress("https://cdn.example.net/p.zip?x=1");
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->host, "cdn.example.net");
  EXPECT_EQ(checked->port, 443);
  // The entry has curl's host:port:addresses form, with IPv6 in brackets. It ties the transfer to
  // the addresses that were just checked, so a second lookup cannot give a different answer.
  EXPECT_EQ(curlResolveEntry(*checked),
            "cdn.example.net:443:93.184.216.34,[2606:2800:220:1::1]");
  auto literal = checkDownloadAddress("https://93.184.216.34:8443/p.zip");
  ASSERT_TRUE(literal);
  // A literal address needs no lookup, so there is nothing to pin and the entry is empty.
  EXPECT_EQ(curlResolveEntry(*literal), "");
}

TEST_F(DownloadPolicyTest, OfficialHostsComeFromHubBrandAndBuiltInSites) {
  std::vector<std::string> hosts = officialOTAAllowedHosts();
  ASSERT_FALSE(hosts.empty());
  EXPECT_EQ(hosts.front(), "hub.example.com");
  for (const std::string& site : {GetBrandURL(), makerSiteURL(), hubSiteURL()}) {
    auto checked = checkDownloadAddress(site + "/x.zip");
    EXPECT_TRUE(checked) << site;  // official even though the table does not resolve it
  }
  // Sorting brings duplicates together for std::unique, which returns end() only if it found none.
  // It also destroys the order, so the check of front() has to come before it.
  std::sort(hosts.begin(), hosts.end());
  EXPECT_EQ(std::unique(hosts.begin(), hosts.end()), hosts.end());
}

TEST(IPClassification, Table) {
  const struct {
    const char* ip;
    bool special;
  } cases[] = {
      {"127.0.0.1", true},      {"127.255.1.2", true},     {"10.9.8.7", true},
      {"172.16.0.1", true},     {"172.31.255.255", true},  {"172.32.0.1", false},
      {"192.168.0.1", true},    {"192.169.0.1", false},    {"169.254.1.1", true},
      {"224.0.0.251", true},    {"224.0.1.1", false},      {"0.0.0.0", true},
      {"8.8.8.8", false},       {"::1", true},             {"::", true},
      {"fc00::1", true},        {"fdff::1", true},         {"fe80::1", true},
      {"febf::1", true},        {"fec0::1", false},        {"ff02::1", true},
      {"ff12::1", true},        {"ff05::1", false},        {"::ffff:192.168.1.1", true},
      {"::ffff:8.8.8.8", false}, {"2001:4860:4860::8888", false}, {"", true},
      {"not-an-ip", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ipIsPrivateOrSpecial(c.ip), c.special) << c.ip;
}

TEST(PrivateHost, NamesAndLiterals) {
  EXPECT_TRUE(otaHostIsPrivateOrLoopback("LOCALHOST"));
  EXPECT_TRUE(otaHostIsPrivateOrLoopback("x.localhost"));
  EXPECT_TRUE(otaHostIsPrivateOrLoopback("10.1.2.3"));
  EXPECT_FALSE(otaHostIsPrivateOrLoopback("8.8.4.4"));
  // The .invalid domain is reserved and does not resolve; a name without an address is treated
  // like a private one.
  EXPECT_TRUE(otaHostIsPrivateOrLoopback("does-not-exist.invalid"));
}

TEST(HubAddress, BuildsSortedQueryAndOneSlash) {
  setHubBaseForTesting("http://127.0.0.1:9");
  // Parameters are sorted by key, and a pair with a blank key or a blank value is left out, so " "
  // and "empty" vanish. Leading slashes shrink to one, and the next case shows that a missing
  // slash is added after trimming.
  EXPECT_EQ(officialHubAPIURL("//api/v1/version",
                              {{"release", "20261203"}, {"current", "2.186.2"},
                               {"product", "nimbora"}, {" ", "x"}, {"empty", " "}}),
            "http://127.0.0.1:9/api/v1/version?current=2.186.2&product=nimbora&release=20261203");
  EXPECT_EQ(officialHubAPIURL(" api/v1/notices", {}), "http://127.0.0.1:9/api/v1/notices");
  // Ends the override, since a plain TEST has no TearDown to do it; the address in use afterwards
  // must still be non-empty.
  setHubBaseForTesting("");
  EXPECT_FALSE(hubBaseAddress().empty());
}

}  // namespace
}  // namespace nb::hub
