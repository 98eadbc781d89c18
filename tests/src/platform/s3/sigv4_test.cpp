#include <gtest/gtest.h>

#include <string>

#include "platform/s3/r2_client.h"
#include "platform/s3/sigv4.h"

namespace nb::s3 {
namespace {

constexpr std::time_t k20130524 = 1369353600;  // 2013-05-24T00:00:00Z

Credentials exampleCredentials() {
  return {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1", "s3"};
}

TEST(SigV4Test, PresignedGetMatchesThePublishedExample) {
  SignInput in;
  in.method = "GET";
  in.host = "examplebucket.s3.amazonaws.com";
  in.path = "/test.txt";
  in.when = k20130524;
  EXPECT_EQ(presignQuery(exampleCredentials(), in, 86400),
            "X-Amz-Algorithm=AWS4-HMAC-SHA256"
            "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
            "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
            "&X-Amz-Signature="
            "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(SigV4Test, AuthorizationHeaderMatchesThePublishedGetObjectExample) {
  SignInput in;
  in.method = "GET";
  in.host = "examplebucket.s3.amazonaws.com";
  in.path = "/test.txt";
  in.headers = {{"Range", "bytes=0-9"}};
  in.payload_hash = payloadHash("");
  in.when = k20130524;
  const Pairs headers = authorizationHeaders(exampleCredentials(), in);
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"x-amz-date", "20130524T000000Z"}));
  EXPECT_EQ(headers[2].second,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
            "aws4_request, SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4Test, UriEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(uriEncode("a b/c~d_e-f.g", true), "a%20b/c~d_e-f.g");
  EXPECT_EQ(uriEncode("a b/c", false), "a%20b%2Fc");
  EXPECT_EQ(uriEncode("图", true), "%E5%9B%BE");
  EXPECT_EQ(uriEncode("+=&?*", true), "%2B%3D%26%3F%2A");
}

R2Client client(const std::string& public_url = "") {
  auto made = R2Client::NewR2Client("", "AKID", "SECRET", "bucket", "http://127.0.0.1:9000/",
                                    public_url, "");
  EXPECT_TRUE(made.ok()) << made.error().message();
  made->setClock([] { return k20130524; });
  return std::move(*made);
}

TEST(R2ClientTest, ConstructionRulesForEndpointAndAccount) {
  auto full = R2Client::NewR2Client("acct", "k", "s", "b", "https://s3.example.test/", "", "");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->endpoint(), "https://s3.example.test");

  auto derived = R2Client::NewR2Client("acct", "k", "s", "b", "r2", "", "");
  ASSERT_TRUE(derived.ok());
  EXPECT_EQ(derived->endpoint(), "https://acct.r2.cloudflarestorage.com");

  auto blank = R2Client::NewR2Client("acct", "k", "s", "b", "  ", "", "");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "R2 配置不完整");
  EXPECT_FALSE(R2Client::NewR2Client("", "", "s", "b", "http://x", "", "").ok());
}

TEST(R2ClientTest, PresignGetRefusesEmptyKeysAndDefaultsLifeToOneHour) {
  const R2Client c = client();
  auto empty = c.PresignGet({}, "/", std::chrono::seconds(60));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "对象键为空");

  auto zero = c.PresignGet({}, "a/b.png", std::chrono::seconds(0));
  ASSERT_TRUE(zero.ok());
  EXPECT_NE(zero->find("X-Amz-Expires=3600&"), std::string::npos) << *zero;
  EXPECT_EQ(zero->rfind("http://127.0.0.1:9000/bucket/a/b.png?", 0), 0u) << *zero;

  auto week = c.PresignGet({}, "a/b.png", std::chrono::seconds(604800));
  ASSERT_TRUE(week.ok());
  EXPECT_NE(week->find("X-Amz-Expires=604800&"), std::string::npos);
  EXPECT_FALSE(c.PresignGet({}, "a/b.png", std::chrono::seconds(604801)).ok());
}

TEST(R2ClientTest, PresignedLinksEscapeSpacesAndUnicodeKeys) {
  const R2Client c = client();
  auto spaced = c.PresignGet({}, "dir/a b+c.png", std::chrono::seconds(60));
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(spaced->rfind("http://127.0.0.1:9000/bucket/dir/a%20b%2Bc.png?", 0), 0u) << *spaced;
  auto unicode = c.PresignGet({}, "图片/猫.png", std::chrono::seconds(60));
  ASSERT_TRUE(unicode.ok());
  EXPECT_EQ(unicode->rfind("http://127.0.0.1:9000/bucket/%E5%9B%BE%E7%89%87/%E7%8C%AB.png?", 0),
            0u)
      << *unicode;
}

TEST(R2ClientTest, PresignedGetMovesToThePublicHostWithItsPrefix) {
  const R2Client on_endpoint = client();
  auto endpoint_link = on_endpoint.PresignGet({}, "k/a b.png", std::chrono::seconds(60));
  ASSERT_TRUE(endpoint_link.ok());
  const std::string query = endpoint_link->substr(endpoint_link->find('?') + 1);

  const R2Client on_public = client("https://cdn.example.test/files/");
  auto public_link = on_public.PresignGet({}, "k/a b.png", std::chrono::seconds(60));
  ASSERT_TRUE(public_link.ok());
  EXPECT_EQ(*public_link, "https://cdn.example.test/files/k/a%20b.png?" + query);

  // A public URL without a scheme has no host: links stay on the endpoint.
  const R2Client schemeless = client("cdn.example.test");
  EXPECT_EQ(*schemeless.PresignGet({}, "k/a b.png", std::chrono::seconds(60)), *endpoint_link);
}

TEST(R2ClientTest, PresignPutSignsTheContentType) {
  const R2Client c = client();
  auto put = c.PresignPut({}, "a/b.bin.chunk_0", std::chrono::seconds(3600));
  ASSERT_TRUE(put.ok());
  EXPECT_NE(put->URL.find("X-Amz-SignedHeaders=content-type%3Bhost"), std::string::npos);
  EXPECT_EQ(put->Headers.at("Content-Type"), "application/octet-stream");
}

TEST(R2ClientTest, PublicObjectURLs) {
  EXPECT_EQ(client().PublicObjectURL("/a/b c.png"), "http://127.0.0.1:9000/bucket/a/b c.png");
  EXPECT_EQ(client("https://cdn.example.test/").PublicObjectURL("a/b.png"),
            "https://cdn.example.test/a/b.png");
}

TEST(ObjectKeyFromURLTest, Table) {
  const ObjectURLHosts hosts{"https://cdn.example.test/files", "bucket",
                             "http://127.0.0.1:9000"};
  struct Case {
    const char* url;
    const char* key;
  } cases[] = {
      {"https://cdn.example.test/files/a/b.png", "a/b.png"},
      {"https://CDN.example.test/files/a/b%20c.png?X-Amz-Signature=1", "a/b c.png"},
      {"https://cdn.example.test/files", ""},
      {"https://cdn.example.test/files/", ""},
      {"https://cdn.example.test/other/x.png", "other/x.png"},
      {"http://127.0.0.1:9000/bucket/a/b.png?x=1", "a/b.png"},
      {"http://127.0.0.1:9001/bucket/a/b.png", ""},    // another port
      {"http://127.0.0.1:9000/other/a/b.png", ""},     // another bucket
      {"https://cdn.example.test.evil.test/files/a.png", ""},  // no suffix tricks
      {"https://evil.test/cdn.example.test/files/a.png", ""},
      {"/attach/abc.png?x=1", ""},
      {"", ""},
      {"https://cdn.example.test/files/%zz", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ObjectKeyFromURL(c.url, hosts), c.key) << c.url;
  }
}

TEST(ObjectKeyFromURLTest, AccountEndpointMatchesOnlyItsExactHost) {
  const ObjectURLHosts hosts{"", "bucket", effectiveEndpoint("acct", "r2")};
  EXPECT_EQ(ObjectKeyFromURL("https://acct.r2.cloudflarestorage.com/bucket/x.png", hosts),
            "x.png");
  EXPECT_EQ(ObjectKeyFromURL("https://other.r2.cloudflarestorage.com/bucket/x.png", hosts), "");
}

TEST(EncodeObjectKeyPathTest, KeepsSubDelimitersAndEscapesTheRest) {
  EXPECT_EQ(encodeObjectKeyPath("/a b/c$&+:=@~;,?.png/"), "a%20b/c$&+:=@~%3B%2C%3F.png");
}

}  // namespace
}  // namespace nb::s3
