// A thread page's object-store pictures against a real S3-compatible server (s3rver) on
// loopback: each view signs its links afresh, for a short time only, so a link copied out of a
// page stops working soon after. The site's clock is set back instead of waiting.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "attach/store/driver.h"
#include "attach/store/r2.h"
#include "core/db/settings.h"
#include "body/render/body.h"
#include "platform/s3/transport.h"
#include "site/thread/thread.h"
#include "tests/src/site/thread/thread_fixture.h"
#include "tests/support/object_store_server.h"

namespace nb::thread_test {
namespace {

using Kind = nb::testing::ObjectStoreServer::Kind;

constexpr const char* kKey = "attachments/2026/01/02/0123456789abcdef0123456789abcdef.png";
constexpr int64_t kMinute = 60;

class ObjectLinksTest : public ThreadTest {
 protected:
  static void SetUpTestSuite() {
    ThreadTest::SetUpTestSuite();
    store_ = std::make_unique<nb::testing::ObjectStoreServer>(Kind::kS3rver);
    store_->start();
    if (!::testing::Test::HasFatalFailure()) store_->createBucket("forum");
  }
  static void TearDownTestSuite() { store_.reset(); }

  void SetUp() override {
    ThreadTest::SetUp();
    ASSERT_TRUE(store_ && store_->port() > 0);
    // s3rver checks signatures against its own fixed key pair.
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"r2_access_key_id", "S3RVER"},
             {"r2_secret_access_key", "S3RVER"},
             {"r2_bucket", "forum"},
             {"r2_endpoint", store_->endpoint()},
             {"r2_region", "us-east-1"}}) {
      setSetting(k, v);
    }
    attachdrv::SetSettingGetter(GetSetting);
  }
  void TearDown() override {
    attachdrv::SetSettingGetter(nullptr);
    ThreadTest::TearDown();
  }

  std::string stable() const { return store_->endpoint() + "/forum/" + kKey; }

  // A published post in an open board that shows the stored picture.
  int64_t postShowingPicture() {
    auto client = attachdrv::r2Client();
    EXPECT_TRUE(client.ok());
    if (client) EXPECT_FALSE(client->PutBytes({}, kKey, "\x89PNG\r\n\x1A\n picture", "image/png"));
    const int64_t author = addUser("painter");
    const int64_t post = addPost(author, addBoard("gallery"), "pictures", 1,
                                 "![harbour](" + stable() + ")");
    const int64_t attach = insertRow("nb_attachments", {{"user_id", author},
                                                        {"driver", "r2"},
                                                        {"attach_key", "0123456789abcdef0123456789abcdef"},
                                                        {"filename", "harbour.png"},
                                                        {"storage_path", kKey},
                                                        {"public_url", stable()},
                                                        {"thumb_url", stable()},
                                                        {"ext", "png"},
                                                        {"mime", "image/png"},
                                                        {"status", 1}});
    insertRow("nb_attachment_refs",
              {{"attach_id", attach}, {"target_type", "post"}, {"target_id", post}});
    return post;
  }

  // The signed link of the picture in a visitor's view of the thread, made at `signed_at`.
  std::string linkInPage(int64_t post, int64_t signed_at) {
    clock_ = signed_at;
    http::Request req = request("/topic/" + std::to_string(post) + "/pictures");
    http::Response res;
    pageThread(*app_, req, res);
    EXPECT_EQ(res.status, 200);
    const size_t at = res.body.find(stable() + "?X-Amz-");
    if (at == std::string::npos) return "";
    return htmlUnescapeBasic(res.body.substr(at, res.body.find('"', at) - at));
  }

  static long fetched(const std::string& link) {
    s3::TransportCall call;
    call.method = "GET";
    call.url = link;
    auto answer = s3::performTransport(call);
    return answer ? answer->status : 0;
  }

  static std::unique_ptr<nb::testing::ObjectStoreServer> store_;
};
std::unique_ptr<nb::testing::ObjectStoreServer> ObjectLinksTest::store_;

TEST_F(ObjectLinksTest, PictureLinksInAPageWorkForAQuarterOfAnHourOnly) {
  const int64_t post = postShowingPicture();
  const int64_t real_now = std::time(nullptr);
  const std::string fresh = linkInPage(post, real_now);
  ASSERT_FALSE(fresh.empty());
  EXPECT_NE(fresh.find("X-Amz-Expires=900"), std::string::npos) << fresh;
  EXPECT_EQ(fetched(fresh), 200);
  // Signed 14 minutes ago: still good; 16 minutes ago: the store refuses it.
  EXPECT_EQ(fetched(linkInPage(post, real_now - 14 * kMinute)), 200);
  const std::string old = linkInPage(post, real_now - 16 * kMinute);
  ASSERT_FALSE(old.empty());
  EXPECT_EQ(fetched(old), 403) << old;
}

}  // namespace
}  // namespace nb::thread_test
