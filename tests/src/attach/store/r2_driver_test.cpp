// The object-store driver and link signing against a real S3-compatible server on loopback
// and the throwaway database.
#include <gtest/gtest.h>

#include <memory>

#include "attach/store/attach_rows.h"
#include "attach/store/r2.h"
#include "core/config/config.h"
#include "core/web/clock.h"
#include "core/web/link_check.h"
#include "platform/s3/transport.h"
#include "store_fixture.h"
#include "tests/support/object_store_server.h"
#include "tests/support/test_db.h"

namespace nb::attach_test {
namespace {

using attachdrv::CallContext;

// Drives the r2 driver through real HTTP requests to a loopback S3-compatible server, with a
// database loaded from the install script for each test. The server and its bucket live for the
// whole suite, so objects of earlier tests stay, while settings, clock and driver handle belong to
// one test. The usual path is init for a task with presigned addresses, put or the driver's Chunk
// to fill the staging keys, then Merge to check them and produce the object. storeRow records that
// object, which link signing requires. Tests steer the driver by changing settings_ and clock_
// between calls.
class R2DriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store_ = std::make_unique<nb::testing::ObjectStoreServer>();
    store_->start();
    // A fatal assertion inside a called function only leaves that function, so the failure state
    // is asked for here before the bucket is created on a server that may not run.
    if (!::testing::Test::HasFatalFailure()) store_->createBucket("forum");
  }
  static void TearDownTestSuite() { store_.reset(); }

  void SetUp() override {
    // The pointer is tested before the port, and both before endpoint() is used below, so a failed
    // suite start ends as an assertion instead of a null dereference.
    ASSERT_TRUE(store_ && store_->port() > 0);
    ASSERT_TRUE(db_.ready());
    // These calls return an error value that is true on failure, so ASSERT_FALSE means success
    // here and in the similar checks below.
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    // The lambda reads clock_ at each call, so a test moves time just by adding to the member.
    setClockForTesting([this] { return clock_; });
    settings_.values = {{"attach_driver", "r2"},
                        {"r2_access_key_id", "test"},
                        {"r2_secret_access_key", "testsecret"},
                        {"r2_bucket", "forum"},
                        {"r2_endpoint", store_->endpoint()},
                        {"r2_region", "us-east-1"}};
    attachdrv::InitBuiltin();
    driver_ = attachdrv::Get("r2");
    ASSERT_TRUE(driver_);
  }
  // The installed lambda holds this, so it must be removed before the fixture is destroyed.
  void TearDown() override { setClockForTesting(nullptr); }

  Result<attachdrv::InitResult> init(const std::string& name, int64_t size, int64_t user = 7) {
    return driver_->Init(ctx_, user, attachdrv::InitMeta{name, size, "", ""});
  }
  // Sends the bytes straight to a presigned address, around the driver, as a browser would. The
  // fixed octet-stream type says nothing about the content, so a type reported later cannot come
  // from this header.
  static Result<s3::TransportAnswer> put(const std::string& url, std::string_view body) {
    s3::TransportCall call;
    call.method = "PUT";
    call.url = url;
    call.body = body;
    call.headers = {{"Content-Type", "application/octet-stream"}};
    return s3::performTransport(call);
  }
  static std::string urlOf(const attachdrv::InitResult& r, int index) {
    return r.Data["upload_urls"][index]["upload_url"].get<std::string>();
  }
  // Also false when no client can be built from the current settings, so the r2 settings must be
  // intact for a negative answer to mean an absent object.
  bool objectExists(const std::string& key) {
    auto client = attachdrv::r2Client();
    return client && client->Exists({}, key);
  }
  // Uses EXPECT because the ASSERT macros need a void function; a failed insert yields id 0.
  int64_t storeRow(const attachdrv::AttachResult& result) {
    auto id = persistAttach(7, result);
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }
  // Runs the full init, PUT and merge path for a one-chunk image. The two names let a test declare
  // one name at Init and send another at Merge, and the text/html passed to Merge is deliberately
  // untrue.
  attachdrv::AttachResult uploadedPNG(const std::string& name = "cat.png",
                                      const std::string& merge_name = "cat.png") {
    auto task = init(name, static_cast<int64_t>(kPNG.size()));
    EXPECT_TRUE(task.ok()) << task.error().message();
    auto sent = put(urlOf(*task, 0), kPNG);
    EXPECT_TRUE(sent.ok() && sent->status == 200);
    auto merged = driver_->Merge(ctx_, 7, task->TaskID, merge_name, "text/html");
    EXPECT_TRUE(merged.ok()) << merged.error().message();
    return merged ? *merged : attachdrv::AttachResult{};
  }

  static std::unique_ptr<nb::testing::ObjectStoreServer> store_;
  nb::testing::TestDatabase db_;
  FakeSettings settings_;
  // This is 2023-11-14 22:13:20 UTC, which fixes the date in object keys.
  int64_t clock_ = 1'700'000'000;
  attachdrv::DriverPtr driver_;
  CallContext ctx_;
};
std::unique_ptr<nb::testing::ObjectStoreServer> R2DriverTest::store_;

TEST_F(R2DriverTest, InitAnnouncesOnePresignedAddressPerChunk) {
  EXPECT_TRUE(driver_->Enabled());
  // 12 MiB is 12582912 bytes: two full chunks of 5242880 leave 2097152 for a third.
  auto task = init("photo.png", 12 * 1024 * 1024);
  ASSERT_TRUE(task.ok()) << task.error().message();
  const Value& data = task->Data;
  EXPECT_FALSE(task->Instant);
  EXPECT_EQ(data["upload_mode"], "direct");
  EXPECT_EQ(data["chunk_size"], 5242880);
  EXPECT_EQ(data["total_chunks"], 3);
  ASSERT_EQ(data["upload_urls"].size(), 3u);
  const std::string key = data["r2_key"];
  // Just the first digit of the day is compared, because the chosen moment is the 14th in UTC but
  // already the 15th in time zones further east.
  EXPECT_TRUE(key.starts_with("attachments/2023/11/1")) << key;
  EXPECT_TRUE(key.ends_with(data["attach_key"].get<std::string>() + ".png")) << key;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(data["upload_urls"][i]["chunk_index"], i);
    EXPECT_EQ(data["upload_urls"][i]["expires_at"], data["expires_at"]);
    // The closing question mark pins the end of the path, so the chunk suffix has to be complete
    // and followed directly by the query.
    EXPECT_NE(urlOf(*task, i).find("/forum/" + key + ".chunk_" + std::to_string(i) + "?"),
              std::string::npos);
  }
  EXPECT_EQ(data["expires_at"], clock_ + 900);

  // Exactly one chunk: it too goes to a staging key, never to the object itself.
  auto single = init("doc.pdf", 5242880);
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single->Data["total_chunks"], 1);
  EXPECT_NE(urlOf(*single, 0).find(single->Data["r2_key"].get<std::string>() + ".chunk_0?"),
            std::string::npos);
  // One byte past the chunk size already needs a second chunk, so the count rounds up.
  EXPECT_EQ(init("doc.pdf", 5242881)->Data["total_chunks"], 2);
}

TEST_F(R2DriverTest, InitChecksSizeAndExtension) {
  struct Case {
    std::string name;
    int64_t size;
    std::string max;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"a.pdf", 33554432, "", nullptr},
      {"a.pdf", 33554433, "", "文件大小无效或超限"},
      {"a.pdf", 0, "", "文件大小无效或超限"},
      {"a.pdf", 8388609, "0", "文件大小无效或超限"},  // 0 reads as 8 MiB
      {"a.mp4", 33554432, "0", nullptr},            // media: the larger media limit
      {"a.exe", 10, "", "扩展名不允许"},
      {"noext", 10, "", "扩展名不允许"},
      {"a.svg", 10, "", "扩展名不允许"},
  };
  for (const auto& c : cases) {
    // The limit is changed under a live driver, so Init has to read it on each call. The first two
    // cases show that the limit is inclusive: 33554432 bytes pass and 33554433 do not.
    settings_.values["r2_max_file_bytes"] = c.max;
    auto r = init(c.name, c.size);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name << " " << c.size;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    } else {
      EXPECT_TRUE(r.ok()) << c.name << " " << c.size << " " << r.error().message();
    }
  }
  settings_.values["r2_bucket"] = "";
  EXPECT_FALSE(driver_->Enabled());
  EXPECT_EQ(init("a.pdf", 10).error().message(), "R2 未就绪");
}

TEST_F(R2DriverTest, DirectUploadStoresTheCheckedTypeNotTheBrowsers) {
  // Three misleading hints are in play: the PUT says octet-stream, Merge is told text/html, and
  // the merge name ends in .bin. The result must still be a PNG.
  const auto result = uploadedPNG("cat.png", "image.bin");
  EXPECT_EQ(result.Driver, "r2");
  EXPECT_EQ(result.Mime, "image/png");
  EXPECT_EQ(result.Ext, "png");
  EXPECT_EQ(result.Bytes, static_cast<int64_t>(kPNG.size()));
  EXPECT_EQ(result.Filename, "cat.png");  // "image.bin" at the end keeps the first name
  // With no r2_public_url configured, the public address is built from the endpoint, the bucket
  // and the key.
  EXPECT_EQ(result.PublicURL, store_->endpoint() + "/forum/" + result.StoragePath);
  EXPECT_EQ(result.ThumbURL, result.PublicURL);
  EXPECT_TRUE(objectExists(result.StoragePath));

  // The task is gone after a successful merge.
  attachdrv::AttachRecord record;
  record.StoragePath = result.StoragePath;
  EXPECT_FALSE(driver_->Delete(ctx_, record));
  EXPECT_FALSE(objectExists(result.StoragePath));
  // A blank path counts as nothing to delete and is not an error.
  record.StoragePath = "  ";
  EXPECT_FALSE(driver_->Delete(ctx_, record));
}

TEST_F(R2DriverTest, RelayedChunksAreJoinedInsideTheStore) {
  std::string pdf = kPDF;
  // The real PDF start is kept for the type check, and padding brings the size to one full chunk
  // plus 100 bytes, the smallest kind of upload that needs a join.
  pdf.resize(5242880 + 100, 'p');
  auto task = init("report.pdf", static_cast<int64_t>(pdf.size()));
  ASSERT_TRUE(task.ok());
  const std::string key = task->Data["r2_key"];
  // Not every chunk is there yet.
  ASSERT_FALSE(driver_->Chunk(ctx_, 7, task->TaskID, 0, std::string_view(pdf).substr(0, 5242880),
                              ""));
  // This refusal must leave the task and its first chunk in place, since the same task id is
  // completed and merged below.
  auto early = driver_->Merge(ctx_, 7, task->TaskID, "report.pdf", "");
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().message(), "分片未上传完整");
  // The second chunk goes through the server to its own presigned address.
  ASSERT_FALSE(driver_->Chunk(ctx_, 7, task->TaskID, 1, std::string_view(pdf).substr(5242880),
                              urlOf(*task, 1)));
  auto merged = driver_->Merge(ctx_, 7, task->TaskID, "report.pdf", "");
  ASSERT_TRUE(merged.ok()) << merged.error().message();
  EXPECT_EQ(merged->Bytes, static_cast<int64_t>(pdf.size()));
  EXPECT_EQ(merged->Mime, "application/pdf");
  EXPECT_TRUE(objectExists(key));
  // After a join only the final object may remain, so both staging keys are checked.
  EXPECT_FALSE(objectExists(key + ".chunk_0"));
  EXPECT_FALSE(objectExists(key + ".chunk_1"));
}

TEST_F(R2DriverTest, ChunkRefusesForeignTasksIndexesAndAddresses) {
  // 6 MiB makes two chunks, so 0 and 1 are the valid indexes and 2 is the first one out of range.
  auto task = init("a.pdf", 6 * 1024 * 1024);
  ASSERT_TRUE(task.ok());
  const std::string id = task->TaskID;
  // Another user's task gets the same answer as an unknown id, so the reply does not reveal that
  // the task exists.
  EXPECT_EQ(driver_->Chunk(ctx_, 8, id, 0, "x", "").message(), "上传任务无效或已过期");
  EXPECT_EQ(driver_->Chunk(ctx_, 7, id, 2, "x", "").message(), "分片索引无效");
  EXPECT_EQ(driver_->Chunk(ctx_, 7, id, -1, "x", "").message(), "分片索引无效");
  // The address is one of this task's own but belongs to chunk 1; it has to match the index as
  // well as the task.
  EXPECT_EQ(driver_->Chunk(ctx_, 7, id, 0, "x", urlOf(*task, 1)).message(),
            "上传任务无效或已过期");
  EXPECT_EQ(driver_->Chunk(ctx_, 7, id, 0, "x", "http://127.0.0.1:1/evil").message(),
            "上传任务无效或已过期");
  EXPECT_EQ(driver_->Merge(ctx_, 8, id, "a.pdf", "").error().message(), "上传任务无效或已过期");
  EXPECT_EQ(driver_->Chunk(ctx_, 7, "nope", 0, "x", "").message(), "上传任务无效或已过期");

  clock_ += 1800;  // exactly half an hour: still valid
  // The bad index is intentional: an index error proves that the task was still found, without
  // sending any bytes. One second later the lookup itself fails.
  EXPECT_EQ(driver_->Chunk(ctx_, 7, id, 2, "x", "").message(), "分片索引无效");
  clock_ += 1;
  EXPECT_EQ(driver_->Chunk(ctx_, 7, id, 0, "x", "").message(), "上传任务无效或已过期");
}

TEST_F(R2DriverTest, MergeChecksTheStoredObject) {
  // Larger than the limit although the declaration was within it: refused and removed.
  settings_.values["r2_max_file_bytes"] = "1000";
  // The declared 900 bytes pass the limit of 1000, but 5000 are sent, so only a check of the
  // stored size during Merge can refuse this.
  auto big = init("big.pdf", 900);
  ASSERT_TRUE(big.ok());
  std::string body = kPDF;
  body.resize(5000, 'z');
  ASSERT_EQ(put(urlOf(*big, 0), body)->status, 200);
  auto refused = driver_->Merge(ctx_, 7, big->TaskID, "big.pdf", "");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "文件大小无效或超限");
  EXPECT_FALSE(objectExists(big->Data["r2_key"]));
  settings_.values["r2_max_file_bytes"] = "";

  // A page disguised as an image: refused and removed.
  auto fake = init("x.png", static_cast<int64_t>(kHTML.size()));
  // Both the extension and the type given to Merge claim PNG, so the refusal has to come from the
  // bytes.
  ASSERT_EQ(put(urlOf(*fake, 0), kHTML)->status, 200);
  EXPECT_FALSE(driver_->Merge(ctx_, 7, fake->TaskID, "x.png", "image/png").ok());
  EXPECT_FALSE(objectExists(fake->Data["r2_key"]));

  // Size tolerance: 1 000 000 declared, 978 976 stored is accepted, 978 975 is not.
  for (auto [stored, ok] : {std::pair{978976, true}, {978975, false}, {5000000, true}}) {
    // A shortfall of 21024 bytes passes and one of 21025 fails. The 5000000 case, five times the
    // declaration, is not a mismatch: the check looks at missing bytes, and a surplus is left to
    // the file limit.
    auto task = init("t.pdf", 1000000);
    ASSERT_TRUE(task.ok());
    std::string bytes = kPDF;
    bytes.resize(stored, 'q');
    ASSERT_EQ(put(urlOf(*task, 0), bytes)->status, 200);
    auto merged = driver_->Merge(ctx_, 7, task->TaskID, "t.pdf", "");
    EXPECT_EQ(merged.ok(), ok) << stored;
    if (!ok) {
      EXPECT_EQ(merged.error().message(), "对象大小与声明不符");
    }
  }
  // Nothing uploaded at all.
  auto empty = init("e.pdf", 10);
  // A chunk that never arrived is reported like an incomplete upload, even when it is the only
  // one.
  EXPECT_EQ(driver_->Merge(ctx_, 7, empty->TaskID, "e.pdf", "").error().message(), "分片未上传完整");
}

TEST_F(R2DriverTest, SigningOnlyForActiveRows) {
  settings_.values["r2_public_url"] = "https://cdn.example.test/media";
  const auto result = uploadedPNG();
  const std::string stable = "https://cdn.example.test/media/" + result.StoragePath;
  // Not stored as a row yet: the stable form.
  EXPECT_EQ(attachdrv::SignR2URL("", stable), stable);
  const int64_t id = storeRow(result);
  // An old query is dropped before signing, so signing a link again does not stack parameters.
  const std::string signed_url = attachdrv::SignR2URL("", stable + "?old=1");
  EXPECT_TRUE(signed_url.starts_with(stable + "?X-Amz-Algorithm=AWS4-HMAC-SHA256")) << signed_url;
  EXPECT_NE(signed_url.find("X-Amz-Expires=900"), std::string::npos);
  // The signed link fetches the object from the store when moved back to the endpoint host.
  const std::string on_endpoint =
      store_->endpoint() + "/forum/" + result.StoragePath + signed_url.substr(stable.size());
  // The query can be moved by cutting at stable.size() because the signed link is exactly the
  // stable form plus its query.
  s3::TransportCall get;
  get.method = "GET";
  get.url = on_endpoint;
  EXPECT_EQ(s3::performTransport(get)->body, kPNG);

  // Signing switched off for the class, attachments off, or the row trashed: stable form.
  settings_.values["r2_sign_image"] = "off";
  // The text "off" does not disable signing; of the two values tried here, "0" does.
  EXPECT_NE(attachdrv::SignR2URL("", stable), stable);
  settings_.values["r2_sign_image"] = "0";
  EXPECT_EQ(attachdrv::SignR2URL("", stable), stable);
  // Each switch is put back before the next is tried, so every stable result has a single cause.
  settings_.values["r2_sign_image"] = "1";
  settings_.values["attach_enabled"] = "0";
  EXPECT_EQ(attachdrv::SignR2URL("", stable), stable);
  settings_.values["attach_enabled"] = "1";
  // The row stays in the table with status 0, so signing has to look at the status and not just at
  // the row's existence.
  ASSERT_FALSE(db_.Exec("UPDATE nb_attachments SET status = 0 WHERE id = " + std::to_string(id)));
  EXPECT_EQ(attachdrv::SignR2URL("", stable), stable);
  // Another key of the bucket, and the configured host with a suffix: never signed.
  EXPECT_EQ(attachdrv::SignR2URL("", "https://cdn.example.test/media/attachments/secret.png"),
            "https://cdn.example.test/media/attachments/secret.png");
  // The configured host is a prefix of this one, so a plain prefix comparison would match. The
  // link is left unsigned but still loses its query.
  EXPECT_EQ(attachdrv::SignR2URL("", "https://cdn.example.test.evil.test/media/a.png?x=1"),
            "https://cdn.example.test.evil.test/media/a.png");
  EXPECT_EQ(attachdrv::SignR2URL("", "/attach/2024/01/01/a.png?x=1"), "/attach/2024/01/01/a.png");
}

TEST_F(R2DriverTest, RowsAreDescribedWithSignedAddresses) {
  const auto result = uploadedPNG();
  const int64_t id = storeRow(result);
  const Value payload = attachPayload(id, result);
  EXPECT_EQ(payload["public_url"], result.PublicURL);
  const std::string signed_url = payload["signed_url"];
  EXPECT_TRUE(signed_url.starts_with(result.PublicURL + "?X-Amz-")) << signed_url;
  // The thumbnail gets the signed address too, although ThumbURL in the result is the unsigned
  // one.
  EXPECT_EQ(payload["thumb_url"], signed_url);

  auto row = DB()->GetRowPrepared("SELECT * FROM nb_attachments WHERE id = ?", {id});
  // Two layers are checked: the query itself may fail, or succeed without finding a row. Both must
  // hold before the double dereference below.
  ASSERT_TRUE(row && row->has_value());
  const Value item = decorateUserAttachListItem(**row);
  EXPECT_TRUE(item["signed_url"].get<std::string>().starts_with(result.PublicURL + "?X-Amz-"));
  Rows rows = {**row};
  // Changes the rows in place and overwrites public_url with the signed address, unlike
  // attachPayload, which keeps public_url stable and adds signed_url.
  decorateAdminAttachRows(rows);
  EXPECT_TRUE(rows[0]["public_url"].get<std::string>().starts_with(result.PublicURL + "?X-Amz-"));
  EXPECT_EQ(rows[0]["thumb_src"], rows[0]["public_url"]);
}

TEST_F(R2DriverTest, TextsAndFragments) {
  settings_.values["r2_public_url"] = "https://cdn.example.test";
  const auto result = uploadedPNG();
  storeRow(result);
  const std::string stable = "https://cdn.example.test/" + result.StoragePath;

  const std::string text = "see " + stable + "?X-Amz-Signature=old). and (" + stable + ") and " +
                           stable + " HTTPS://cdn.example.test/" + result.StoragePath;
  // The text names the object four times, but the map is keyed by the stable form, so the queries
  // and repeats collapse into one entry.
  const Value map = attachdrv::BuildR2SignedMap(text);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_TRUE(map[stable].get<std::string>().starts_with(stable + "?X-Amz-"));

  // The old query ends at the closing bracket, so the punctuation around each link survives.
  EXPECT_EQ(attachdrv::StabilizeR2Text(text),
            "see " + stable + "). and (" + stable + ") and " + stable + " HTTPS://cdn.example.test/" +
                result.StoragePath);

  const std::string html = "<a href=\"" + stable + "?a=1&amp;b=2\">x</a> https://other.test/y.png";
  const std::string resigned = attachdrv::ResignR2HTML(html);
  // Inside an attribute the ampersands are escaped: the old query is recognised with &amp; and the
  // new one has to be written the same way.
  EXPECT_NE(resigned.find("href=\"" + stable + "?X-Amz-Algorithm=AWS4-HMAC-SHA256&amp;"),
            std::string::npos)
      << resigned;
  EXPECT_NE(resigned.find("https://other.test/y.png"), std::string::npos);
  // A reader who may not fetch the file gets no signed link of it.
  EXPECT_EQ(attachdrv::ResignR2HTML(html, [](const Row&) { return false; }).find("X-Amz-"),
            std::string::npos);

  // The callback receives the address without the trailing bracket and full stop; otherwise "#1"
  // would land after them.
  EXPECT_EQ(attachdrv::RewriteHTTPURLs("(http://a.test/x.png).", [](const std::string& u) {
              return u + "#1";
            }),
            "(http://a.test/x.png#1).");
  EXPECT_EQ(attachdrv::StabilizeR2URL("https://other.test/x.png?sig=1"), "https://other.test/x.png");
}

// The exact origins the page's content security policy opens for the store.
TEST_F(R2DriverTest, BrowserOriginsOfTheStore) {
  using Origins = std::vector<std::string>;
  EXPECT_EQ(attachdrv::R2BrowserOrigins(), Origins{store_->endpoint()});
  // An origin has no path and its host is compared in lower case, so "/media/" disappears and
  // "CDN" becomes "cdn".
  settings_.values["r2_public_url"] = "https://CDN.example.test/media/";
  EXPECT_EQ(attachdrv::R2BrowserOrigins(),
            (Origins{store_->endpoint(), "https://cdn.example.test"}));
  // A semicolon ends a directive in a content security policy, so such a value must be dropped
  // whole, as must an address that is not http or https.
  settings_.values["r2_endpoint"] = "http://a.test;script-src";
  settings_.values["r2_public_url"] = "javascript:alert(1)";
  EXPECT_EQ(attachdrv::R2BrowserOrigins(), Origins{});
  settings_.values["r2_endpoint"] = "";
  EXPECT_EQ(attachdrv::R2BrowserOrigins(), Origins{});
}

TEST_F(R2DriverTest, ConnectionTestAndChunkRelayErrors) {
  // The store on loopback is tested only when config.json allows its host.
  EXPECT_EQ(attachdrv::TestR2Connection(ctx_).message(), "Endpoint: 不允许本机地址");
  auto allowed = std::make_shared<Config>();
  allowed->Upload.PrivateHostsAllowed = {"127.0.0.1"};
  config::Set(allowed);
  EXPECT_FALSE(attachdrv::TestR2Connection(ctx_));
  settings_.values["r2_bucket"] = "absent";
  // rfind with position 0 is a starts-with test; the rest of the message comes from the store and
  // is not fixed.
  EXPECT_EQ(attachdrv::TestR2Connection(ctx_).message().rfind("HeadBucket 失败: ", 0), 0u);
  // Presigning is local computation, so Init succeeds and the absent bucket shows only when the
  // bytes are sent.
  auto task = init("a.pdf", 10);  // presigned for a bucket that does not exist
  ASSERT_TRUE(task.ok());
  Error relay = attachdrv::PutChunkToPresignedURL(ctx_, urlOf(*task, 0), "x");
  EXPECT_EQ(relay.message().rfind("chunk upload failed (404): ", 0), 0u) << relay.message();
  // The address carries its signature in the query, so the error text must not repeat it.
  EXPECT_EQ(relay.message().find("X-Amz-Signature"), std::string::npos);
  EXPECT_EQ(attachdrv::PutChunkToPresignedURL(ctx_, " ", "x").message(), "upload url required");
  settings_.values["r2_secret_access_key"] = "";
  EXPECT_EQ(attachdrv::TestR2Connection(ctx_).message(), "R2 配置不完整");
  // The configuration outlives the fixture, so a default one is set again to keep the allowed host
  // from reaching later tests.
  config::Set(std::make_shared<Config>());
}

// The test connects to the addresses the check resolved, not to a second lookup of the name:
// the system resolver knows no "objectstore" (a name without a dot, which moto reads as
// path-style addressing), so only the checked address can answer.
TEST_F(R2DriverTest, ConnectionTestReachesTheCheckedAddresses) {
  setHostResolverForTesting([](const std::string& host) -> Result<std::vector<std::string>> {
    if (host == "objectstore") return std::vector<std::string>{"127.0.0.1"};
    return Error("lookup " + host + ": no such host");
  });
  settings_.values["r2_endpoint"] = "http://objectstore:" + std::to_string(store_->port());
  // The name itself looks harmless; the refusal comes from the address it resolves to.
  EXPECT_EQ(attachdrv::TestR2Connection(ctx_).message(), "Endpoint: 不允许内网地址");
  auto allowed = std::make_shared<Config>();
  // The exception is matched by the host as written in the endpoint, here the name and not
  // 127.0.0.1.
  allowed->Upload.PrivateHostsAllowed = {"objectstore"};
  config::Set(allowed);
  Error tested = attachdrv::TestR2Connection(ctx_);
  EXPECT_FALSE(tested) << tested.message();
  config::Set(std::make_shared<Config>());
  // The resolver is global like the configuration, so later tests need it removed.
  setHostResolverForTesting(nullptr);
}

}  // namespace
}  // namespace nb::attach_test
