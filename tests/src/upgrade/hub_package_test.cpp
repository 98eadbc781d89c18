/*
 * Checks how the version endpoint's JSON becomes a package offer. Envelopes first go straight into
 * otaPackageFromAnswer, then the same path runs over real HTTP through fetchHubOTAPackage against
 * a FakeHub on loopback. The fixture points the hub base at that server and permits plain http
 * downloads; both settings live outside the fixture, so they are set back after each test.
 * Refusals are compared by message text, which pins both the wording and which check speaks first.
 * The field readers at the end need no server.
 */
#include "upgrade/hub_package.h"

#include <gtest/gtest.h>

#include "hub/download_policy.h"
#include "hub/hub_address.h"
#include "tests/support/fake_hub.h"

namespace nb::upgrade {
namespace {

using testing::FakeHub;

// Has the length of a SHA-256 in hex and uses a lowercase hex digit, so it passes as a digest; no
// file is hashed here. Dropping one character, as the table below does, leaves 63 and makes it
// invalid.
const std::string kDigest(64, 'a');

class HubPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub::setHubBaseForTesting(hub_.url(""));
    hub::setPlainHttpDownloadsForTesting(true);
  }
  void TearDown() override {
    hub::setHubBaseForTesting("");
    hub::setPlainHttpDownloadsForTesting(false);
  }
  // Wraps the data in a successful envelope. FakeHub keeps one answer per path, so this replaces
  // whatever an earlier step set for the endpoint.
  void offer(Value data, int status = 200) {
    Value envelope = {{"success", true}, {"message", ""}, {"data", std::move(data)}};
    hub_.setAnswer("/api/v1/version", {status, envelope.dump()});
  }
  FakeHub hub_;
};

TEST_F(HubPackageTest, AnswerTable) {
  const std::string url = hub_.url("/dl/nimbora-2.186.3.zip?sig=1");
  const struct {
    Value envelope;
    std::string error;  // "" for an accepted offer
  } cases[] = {
      {{{"success", true}}, "版本接口响应无效"},
      {{{"success", false}, {"data", {{"package_url", url}}}}, "版本接口响应无效"},
      {{{"success", true}, {"data", nullptr}}, "版本接口响应无效"},
      {{{"success", "yes"}, {"data", {{"package_url", url}}}}, "版本接口响应无效"},
      {Value::array(), "版本接口响应无效"},
      {{{"success", true}, {"data", {{"package_url", "  "}}}}, "当前型号暂无可用升级包"},
      {{{"success", true},
        {"data", {{"package_url", url}, {"package_sha256", kDigest}, {"package_product", "vardle"}}}},
       "升级包产品型号不匹配"},
      {{{"success", true}, {"data", {{"package_url", url}, {"package_sha256", kDigest.substr(1)}}}},
       "官方未提供有效的 SHA256"},
      {{{"success", true},
        {"data", {{"package_url", "ftp://x/y"}, {"package_sha256", kDigest},
                  {"package_filename", "vardle-2.186.3.zip"}}}},
       "升级包文件名与本机型号不符"},
      {{{"success", true},
        {"data", {{"package_url", url}, {"package_sha256", kDigest},
                  {"package_filename", "nimbora-2.186.3.zip.part"}}}},
       "升级包文件名与本机型号不符"},
      {{{"success", true},
        {"data", {{"package_url", url}, {"package_sha256", kDigest}, {"latest", "2.187.0"}}}},
       "升级包版本与官方最新版本不符"},
      {{{"success", true},
        {"data", {{"package_url", "https://10.1.2.3/nimbora-2.186.3.zip"},
                  {"package_sha256", kDigest}}}},
       "升级包下载地址无效（须为公网 http/https，禁止内网地址）"},
      {{{"success", true},
        {"data", {{"package_url", "ftp://example.com/nimbora-2.186.3.zip"},
                  {"package_sha256", kDigest}}}},
       "升级包下载地址无效（须为公网 http/https，禁止内网地址）"},
  };
  for (const auto& c : cases) {
    Result<hubOTAPackage> pkg = otaPackageFromAnswer(c.envelope);
    // Has to be fatal: the next line reads the error, which exists only on a refused result.
    ASSERT_FALSE(pkg) << c.envelope.dump();
    EXPECT_EQ(pkg.error().message(), c.error) << c.envelope.dump();
  }
}

// Blanks around the URL go, the digest becomes lowercase, the product matches in any case, and a
// size of 1234.9 is cut to 1234.
TEST_F(HubPackageTest, AcceptedOfferIsNormalised) {
  std::string upper(64, 'A');
  Value data = {{"package_url", "  " + hub_.url("/dl/nimbora-2.186.3.zip?x=1") + " "},
                {"package_sha256", upper},
                {"package_product", "NIMBORA"},
                {"package_size", 1234.9},
                {"latest", "2.186.3"}};
  Result<hubOTAPackage> pkg = otaPackageFromAnswer({{"success", true}, {"data", data}});
  ASSERT_TRUE(pkg) << pkg.error().message();
  EXPECT_EQ(pkg->URL, hub_.url("/dl/nimbora-2.186.3.zip?x=1"));
  EXPECT_EQ(pkg->Filename, "nimbora-2.186.3.zip");
  EXPECT_EQ(pkg->SHA256, std::string(64, 'a'));
  EXPECT_EQ(pkg->Size, 1234);
  // A given file name wins over the one in the URL and loses its folder part. "latest" has to go
  // first, because 2.186.4 would not agree with 2.186.3. A size that is not a number counts as 0
  // and does not refuse the offer.
  data["package_filename"] = "pkgs/nimbora-2.186.4.zip";
  data.erase("latest");
  data["package_size"] = "big";
  pkg = otaPackageFromAnswer({{"success", true}, {"data", data}});
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->Filename, "nimbora-2.186.4.zip");
  EXPECT_EQ(pkg->Size, 0);
}

TEST_F(HubPackageTest, ExchangeFailures) {
  // Nothing offered at the path yet: the fake answers 404.
  Result<hubOTAPackage> pkg = fetchHubOTAPackage(false);
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error().message(), "版本接口返回 404");
  hub_.setAnswer("/api/v1/version", {200, "{not json"});
  EXPECT_EQ(fetchHubOTAPackage(false).error().message(), "版本接口响应无效");
  // The redirect is reported as a plain status, so its Location is not followed.
  hub_.setAnswer("/api/v1/version", {302, "", {{"Location", "http://10.0.0.1/"}}});
  EXPECT_EQ(fetchHubOTAPackage(false).error().message(), "版本接口返回 302");
  // The body is 4194314 blanks. They hold no JSON value, so the message is the same as for broken
  // JSON.
  hub_.setAnswer("/api/v1/version", {200, std::string(4 * 1024 * 1024 + 10, ' ')});
  EXPECT_EQ(fetchHubOTAPackage(false).error().message(), "版本接口响应无效");
  offer({{"package_url", hub_.url("/dl/nimbora-2.186.3.zip")}, {"package_sha256", kDigest}});
  pkg = fetchHubOTAPackage(false);
  ASSERT_TRUE(pkg) << pkg.error().message();
  const std::vector<std::string> seen = hub_.requests();
  // Only the last entry counts, since the failed exchanges above were recorded too. The whole
  // request line is compared, including the order of the query parameters.
  EXPECT_EQ(seen.back(),
            "GET /api/v1/version?current=2.186.2&product=nimbora&release=20261203 HTTP/1.1");
  hub::setHubBaseForTesting("http://127.0.0.1:1");
  // Only the prefix is compared; what follows it describes the connection failure and is not
  // pinned.
  EXPECT_TRUE(fetchHubOTAPackage(false).error().message().starts_with("无法连接官方主站："));
}

// Text reads turn numbers and booleans into words, while null, a missing key and a non-object all
// give "". Integer reads cut towards zero, so -3.7 gives -3 and not -4, and text gives 0.
TEST(JsonFields, LooseValues) {
  const Value obj = {{"s", "text"}, {"i", 42}, {"f", 7.9}, {"b", true}, {"n", nullptr}, {"neg", -3.7}};
  EXPECT_EQ(jsonStringField(obj, "s"), "text");
  EXPECT_EQ(jsonStringField(obj, "i"), "42");
  EXPECT_EQ(jsonStringField(obj, "b"), "true");
  EXPECT_EQ(jsonStringField(obj, "n"), "");
  EXPECT_EQ(jsonStringField(obj, "missing"), "");
  EXPECT_EQ(jsonStringField(Value(), "s"), "");
  EXPECT_EQ(jsonInt64Field(obj, "i"), 42);
  EXPECT_EQ(jsonInt64Field(obj, "f"), 7);
  EXPECT_EQ(jsonInt64Field(obj, "neg"), -3);
  EXPECT_EQ(jsonInt64Field(obj, "s"), 0);
  EXPECT_EQ(defaultOTAFilenameFromURL("https://x.org/dl/nimbora-2.186.3.zip?y=1"),
            "nimbora-2.186.3.zip");
  EXPECT_EQ(defaultOTAFilenameFromURL("https://x.org/"), "");
  EXPECT_EQ(defaultOTAFilenameFromURL("::bad"), "");
}

}  // namespace
}  // namespace nb::upgrade
