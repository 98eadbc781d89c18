// The S3 client against a real S3-compatible server on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/s3/r2_client.h"
#include "platform/s3/transport.h"
#include "tests/support/object_store_server.h"

namespace nb::s3 {
namespace {

class ObjectStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store_ = std::make_unique<nb::testing::ObjectStoreServer>();
    store_->start();
    if (!::testing::Test::HasFatalFailure()) store_->createBucket("media");
  }
  static void TearDownTestSuite() { store_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(store_ && store_->port() > 0);
    auto made = R2Client::NewR2Client("", "test", "testsecret", "media", store_->endpoint(), "",
                                      "us-east-1");
    ASSERT_TRUE(made.ok()) << made.error().message();
    client_ = std::make_unique<R2Client>(std::move(*made));
  }

  static Result<TransportAnswer> fetch(const std::string& method, const std::string& url,
                                       std::string_view body = "", Pairs headers = {}) {
    TransportCall call;
    call.method = method;
    call.url = url;
    call.body = body;
    call.headers = std::move(headers);
    call.max_body_bytes = 64 << 20;
    return performTransport(call);
  }

  static std::unique_ptr<nb::testing::ObjectStoreServer> store_;
  std::unique_ptr<R2Client> client_;
};
std::unique_ptr<nb::testing::ObjectStoreServer> ObjectStoreTest::store_;

TEST_F(ObjectStoreTest, PutHeadServeAndDelete) {
  const std::string key = "attachments/2026/01/02/abc def 图.txt";
  ASSERT_FALSE(client_->PutBytes({}, key, "hello store", "text/plain"));
  auto size = client_->HeadSize({}, key);
  ASSERT_TRUE(size.ok()) << size.error().message();
  EXPECT_EQ(*size, 11);

  auto link = client_->PresignGet({}, key, std::chrono::seconds(600));
  ASSERT_TRUE(link.ok());
  auto served = fetch("GET", *link);
  ASSERT_TRUE(served.ok()) << served.error().message();
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, "hello store");

  ASSERT_FALSE(client_->Delete({}, key));
  EXPECT_FALSE(client_->Exists({}, key));
  EXPECT_FALSE(client_->HeadSize({}, key).ok());
}

TEST_F(ObjectStoreTest, PresignedPutTakesTheBrowsersUpload) {
  auto put = client_->PresignPut({}, "up/one.bin", std::chrono::seconds(3600));
  ASSERT_TRUE(put.ok());
  auto sent = fetch("PUT", put->URL, "chunk-bytes",
                    {{"Content-Type", put->Headers.at("Content-Type")}});
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  EXPECT_EQ(sent->status, 200) << sent->body;
  EXPECT_EQ(*client_->HeadSize({}, "up/one.bin"), 11);
}

TEST_F(ObjectStoreTest, ComposeJoinsPartsInOrder) {
  const std::string first(5 * 1024 * 1024, 'a');
  ASSERT_FALSE(client_->PutBytes({}, "join/x.bin.chunk_0", first, ""));
  ASSERT_FALSE(client_->PutBytes({}, "join/x.bin.chunk_1", "tail", ""));
  ASSERT_FALSE(client_->ComposeObjects({}, "join/x.bin",
                                       {"join/x.bin.chunk_0", "join/x.bin.chunk_1"},
                                       "application/pdf"));
  auto size = client_->HeadSize({}, "join/x.bin");
  ASSERT_TRUE(size.ok()) << size.error().message();
  EXPECT_EQ(*size, static_cast<int64_t>(first.size() + 4));
  auto link = client_->PresignGet({}, "join/x.bin", std::chrono::seconds(60));
  auto served = fetch("GET", *link);
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(served->body.substr(served->body.size() - 5), "atail");

  client_->DeleteMany({}, {"join/x.bin.chunk_0", " ", "join/x.bin.chunk_1"});
  EXPECT_FALSE(client_->Exists({}, "join/x.bin.chunk_0"));
  EXPECT_FALSE(client_->Exists({}, "join/x.bin.chunk_1"));
}

TEST_F(ObjectStoreTest, ComposeFailuresLeaveNoOpenUpload) {
  Error none = client_->ComposeObjects({}, "join/none.bin", {}, "");
  ASSERT_TRUE(none);
  EXPECT_EQ(none.message(), "源对象为空");

  ASSERT_FALSE(client_->PutBytes({}, "join/p0", std::string(5 * 1024 * 1024, 'b'), ""));
  ASSERT_FALSE(client_->PutBytes({}, "join/p1", std::string(5 * 1024 * 1024, 'c'), ""));
  Error third = client_->ComposeObjects({}, "join/broken.bin", {"join/p0", "join/p1", "join/p2"},
                                        "");
  ASSERT_TRUE(third);
  EXPECT_EQ(third.message().rfind("UploadPartCopy 3: ", 0), 0u) << third.message();
  auto uploads = fetch("GET", store_->endpoint() + "/media?uploads");
  ASSERT_TRUE(uploads.ok());
  EXPECT_EQ(uploads->body.find("<UploadId>"), std::string::npos) << uploads->body;
  EXPECT_FALSE(client_->Exists({}, "join/broken.bin"));
}

TEST_F(ObjectStoreTest, ConnectionTestNamesAMissingBucket) {
  EXPECT_FALSE(client_->TestConnection({}));
  auto other = R2Client::NewR2Client("", "test", "testsecret", "absent", store_->endpoint(), "",
                                     "");
  ASSERT_TRUE(other.ok());
  Error missing = other->TestConnection({});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.message().rfind("HeadBucket 失败: ", 0), 0u) << missing.message();
}

TEST_F(ObjectStoreTest, CancelledCallsStop) {
  CallLimits limits;
  limits.cancelled = [] { return true; };
  EXPECT_TRUE(client_->PutBytes(limits, "never.txt", "x", ""));
  limits = {};
  limits.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_TRUE(client_->PutBytes(limits, "never.txt", "x", ""));
  EXPECT_FALSE(client_->Exists({}, "never.txt"));
}

}  // namespace
}  // namespace nb::s3
