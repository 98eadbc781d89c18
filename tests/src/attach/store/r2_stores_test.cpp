// Uploads to the object store against two real S3-compatible servers on loopback, moto and
// s3rver: the one-chunk upload is copied from its staging key after its checks, objects carry
// the type their bytes have and download links the original name, and a merge the store cannot
// do (s3rver has no part copies) fails plainly and leaves nothing in the bucket. Chunked
// uploads that expire lose their staging objects to the collector, and bytes swapped on a staging
// key while a merge runs never become the stored object.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>

#include "attach/store/attach_rows.h"
#include "attach/store/r2.h"
#include "core/web/clock.h"
#include "platform/s3/transport.h"
#include "store_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/object_store_server.h"
#include "tests/support/test_db.h"

namespace nb::attach_test {
namespace {

using Kind = nb::testing::ObjectStoreServer::Kind;

class R2StoresTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    store_ = std::make_unique<nb::testing::ObjectStoreServer>(GetParam());
    store_->start();
    ASSERT_FALSE(HasFatalFailure());
    store_->createBucket("forum");
    ASSERT_TRUE(db_.ready());
    ASSERT_FALSE(db_.RunSQLFile(std::string(NB_SOURCE_DIR) + "/install/database.sql"));
    ASSERT_FALSE(db_.Init("nb_"));
    setClockForTesting([this] { return clock_; });
    // s3rver checks signatures against its own fixed key pair.
    const bool s3rver = GetParam() == Kind::kS3rver;
    settings_.values = {{"attach_driver", "r2"},
                        {"r2_access_key_id", s3rver ? "S3RVER" : "test"},
                        {"r2_secret_access_key", s3rver ? "S3RVER" : "testsecret"},
                        {"r2_bucket", "forum"},
                        {"r2_endpoint", store_->endpoint()},
                        {"r2_region", "us-east-1"}};
    attachdrv::InitBuiltin();
    driver_ = attachdrv::Get("r2");
    ASSERT_TRUE(driver_);
  }
  void TearDown() override {
    setClockForTesting(nullptr);
    store_.reset();
  }

  attachdrv::InitResult begin(const std::string& name, size_t size) {
    auto task = driver_->Init(ctx_, 7, attachdrv::InitMeta{name, static_cast<int64_t>(size), "", ""});
    EXPECT_TRUE(task.ok()) << task.error().message();
    return task ? *task : attachdrv::InitResult{};
  }
  // A PUT of the bytes to the presigned address of one chunk, as the browser sends it.
  static long putChunk(const attachdrv::InitResult& task, int index, std::string_view bytes) {
    s3::TransportCall call;
    call.method = "PUT";
    call.url = task.Data["upload_urls"][index]["upload_url"].get<std::string>();
    call.body = bytes;
    call.headers = {{"Content-Type", "application/octet-stream"}};
    auto answer = s3::performTransport(call);
    return answer ? answer->status : 0;
  }
  // A signed GET of an object (or of a signed link), with its headers.
  static s3::TransportAnswer fetch(const std::string& url) {
    s3::TransportCall call;
    call.method = "GET";
    call.url = url;
    call.max_body_bytes = 64 * 1024 * 1024;
    auto answer = s3::performTransport(call);
    return answer ? *answer : s3::TransportAnswer{};
  }
  static std::string signedLink(const std::string& key) {
    auto client = attachdrv::r2Client();
    auto link = client->PresignGet({}, key, std::chrono::seconds(600));
    return link ? *link : "";
  }
  static bool exists(const std::string& key) {
    auto client = attachdrv::r2Client();
    return client && client->Exists({}, key);
  }

  std::unique_ptr<nb::testing::ObjectStoreServer> store_;
  nb::testing::TestDatabase db_;
  FakeSettings settings_;
  int64_t clock_ = 0;
  attachdrv::DriverPtr driver_;
  attachdrv::CallContext ctx_;
};

TEST_P(R2StoresTest, AOneChunkUploadIsCopiedAfterItsChecksAndCannotBeSwappedLater) {
  clock_ = std::time(nullptr);  // the store checks the signature's date
  const std::string name = "Q1 report – final.png";
  auto task = begin(name, kPNG.size());
  const std::string key = task.Data["r2_key"];
  ASSERT_EQ(putChunk(task, 0, kPNG), 200);
  EXPECT_FALSE(exists(key));  // nothing reaches the final key before the merge
  auto merged = driver_->Merge(ctx_, 7, task.TaskID, name, "application/octet-stream");
  ASSERT_TRUE(merged.ok()) << merged.error().message();
  EXPECT_EQ(merged->StoragePath, key);
  EXPECT_FALSE(exists(key + ".chunk_0"));  // the staging object is gone

  s3::TransportAnswer stored = fetch(signedLink(key));
  ASSERT_EQ(stored.status, 200) << stored.body;
  EXPECT_EQ(stored.body, kPNG);
  EXPECT_EQ(stored.headers["content-type"], "image/png");

  // The same presigned address again, with a page and with more than the limit: the stored
  // object does not change.
  settings_.values["r2_max_file_bytes"] = "1000";
  putChunk(task, 0, kHTML);
  putChunk(task, 0, std::string(4000, 'z'));
  EXPECT_EQ(fetch(signedLink(key)).body, kPNG);
  EXPECT_FALSE(driver_->Merge(ctx_, 7, task.TaskID, name, "").ok());  // the task is over

  // Those chunks sent after the merge made the staging object anew: it goes when the task ends.
  EXPECT_TRUE(exists(key + ".chunk_0"));
  clock_ += attachdrv::kUploadTaskLifeSec + 1;
  EXPECT_GE(attachdrv::SweepExpiredR2Uploads(ctx_), 1);
  EXPECT_FALSE(exists(key + ".chunk_0"));
  clock_ = std::time(nullptr);

  // Its download link makes the browser save it under its own name: the link signs the
  // override, and a store that applies it (s3rver does, moto ignores it) names the file.
  ASSERT_TRUE(persistAttach(7, *merged).ok());
  const std::string download_link = attachdrv::SignR2DownloadURL(key, merged->PublicURL, name);
  EXPECT_NE(download_link.find("&response-content-disposition=attachment%3B%20filename%3D%22Q1%"
                               "20report%20_%20final.png%22%3B%20filename%2A%3DUTF-8%27%27Q1%"
                               "2520report%2520%25E2%2580%2593%2520final.png&"),
            std::string::npos)
      << download_link;
  s3::TransportAnswer download = fetch(download_link);
  ASSERT_EQ(download.status, 200);
  if (GetParam() == Kind::kS3rver) {
    EXPECT_EQ(download.headers["content-disposition"],
              "attachment; filename=\"Q1 report _ final.png\"; "
              "filename*=UTF-8''Q1%20report%20%E2%80%93%20final.png");
  }
}

TEST_P(R2StoresTest, AChunkedMergeStoresTheCheckedTypeOrFailsPlainlyLeavingNothing) {
  clock_ = std::time(nullptr);
  std::string png = kPNG;
  png.resize(2 * 5242880 + 1000, 'p');
  auto task = begin("big.png", png.size());
  const std::string key = task.Data["r2_key"];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(putChunk(task, i, std::string_view(png).substr(i * 5242880, 5242880)), 200);
  }
  auto merged = driver_->Merge(ctx_, 7, task.TaskID, "big.png", "");
  if (GetParam() == Kind::kS3rver) {
    // s3rver answers UploadPartCopy with 501.
    ASSERT_FALSE(merged.ok());
    EXPECT_NE(merged.error().message().find("UploadPartCopy"), std::string::npos)
        << merged.error().message();
    EXPECT_NE(merged.error().message().find("不支持"), std::string::npos);
    EXPECT_FALSE(exists(key));
  } else {
    ASSERT_TRUE(merged.ok()) << merged.error().message();
    s3::TransportAnswer stored = fetch(signedLink(key));
    EXPECT_EQ(stored.headers["content-type"], "image/png");
    EXPECT_EQ(stored.body.size(), png.size());
  }
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(exists(key + ".chunk_" + std::to_string(i))) << i;
}

// The presigned address still works while the merge runs: bytes put there between the checks
// and the copy are caught on the stored object, which then goes with the staging one.
TEST_P(R2StoresTest, BytesSwappedDuringTheMergeAreNeverStored) {
  clock_ = std::time(nullptr);
  for (const std::string& swapped : {kHTML, kGIF, kPNG + "more"}) {
    auto task = begin("cat.png", kPNG.size());
    const std::string key = task.Data["r2_key"];
    ASSERT_EQ(putChunk(task, 0, kPNG), 200);
    attachdrv::setR2BeforeJoinHookForTesting([&] { putChunk(task, 0, swapped); });
    auto merged = driver_->Merge(ctx_, 7, task.TaskID, "cat.png", "image/png");
    attachdrv::setR2BeforeJoinHookForTesting(nullptr);
    EXPECT_FALSE(merged.ok()) << swapped.substr(0, 8);
    EXPECT_FALSE(exists(key)) << swapped.substr(0, 8);
    EXPECT_FALSE(exists(key + ".chunk_0"));
  }
  // Bytes put there again with the same content change nothing.
  auto task = begin("cat.png", kPNG.size());
  ASSERT_EQ(putChunk(task, 0, kPNG), 200);
  attachdrv::setR2BeforeJoinHookForTesting([&] { putChunk(task, 0, kPNG); });
  auto merged = driver_->Merge(ctx_, 7, task.TaskID, "cat.png", "image/png");
  attachdrv::setR2BeforeJoinHookForTesting(nullptr);
  EXPECT_TRUE(merged.ok()) << merged.error().message();
}

// A second merge of the same upload while the first runs (a client's retry) is refused, and
// the object the first one stored and answered with stays.
TEST_P(R2StoresTest, ASecondMergeOfTheSameUploadLeavesTheFirstOnesObject) {
  clock_ = std::time(nullptr);
  auto task = begin("twice.png", kPNG.size());
  const std::string key = task.Data["r2_key"];
  ASSERT_EQ(putChunk(task, 0, kPNG), 200);
  std::optional<Result<attachdrv::AttachResult>> second;
  attachdrv::setR2BeforeJoinHookForTesting([&] {
    if (second) return;  // once is enough
    second = Error("running");
    second = driver_->Merge(ctx_, 7, task.TaskID, "twice.png", "image/png");
  });
  auto first = driver_->Merge(ctx_, 7, task.TaskID, "twice.png", "image/png");
  attachdrv::setR2BeforeJoinHookForTesting(nullptr);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(first.ok()) << first.error().message();
  EXPECT_FALSE(second->ok());
  EXPECT_TRUE(exists(key));
}

// A merged object whose row could not be written is deleted again, unless a row names it.
TEST_P(R2StoresTest, AnObjectLeftWithoutARowIsDeletedUnlessARowNamesIt) {
  clock_ = std::time(nullptr);
  auto task = begin("kept.png", kPNG.size());
  ASSERT_EQ(putChunk(task, 0, kPNG), 200);
  auto merged = driver_->Merge(ctx_, 7, task.TaskID, "kept.png", "");
  ASSERT_TRUE(merged.ok()) << merged.error().message();
  ASSERT_TRUE(persistAttach(7, *merged).ok());
  discardUnrecordedUpload(driver_, *merged);
  EXPECT_TRUE(exists(merged->StoragePath));
  ASSERT_FALSE(db_.Exec("DELETE FROM nb_attachments"));
  discardUnrecordedUpload(driver_, *merged);
  EXPECT_FALSE(exists(merged->StoragePath));
}

TEST_P(R2StoresTest, TheCollectorDeletesTheStagingObjectsOfExpiredUploads) {
  clock_ = std::time(nullptr);
  auto task = begin("late.pdf", kPDF.size());
  const std::string staged = task.Data["r2_key"].get<std::string>() + ".chunk_0";
  ASSERT_EQ(putChunk(task, 0, kPDF), 200);
  attachdrv::SweepExpiredR2Uploads(ctx_);  // (tasks of earlier tests may end here)
  EXPECT_TRUE(exists(staged));
  clock_ += 1801;
  EXPECT_GE(attachdrv::SweepExpiredR2Uploads(ctx_), 1);
  EXPECT_FALSE(exists(staged));
  EXPECT_FALSE(driver_->Merge(ctx_, 7, task.TaskID, "late.pdf", "").ok());
}

// An earlier run of the server staged chunks and began a join, then stopped: nothing tracks
// them, so they go once they are past the upload task lifetime. The chunks of a task this run
// still holds and stored objects stay.
TEST_P(R2StoresTest, StagingAnEarlierRunLeftIsSweptOncePastTheTaskLife) {
  clock_ = std::time(nullptr);
  auto client = attachdrv::r2Client();
  ASSERT_TRUE(client.ok());
  const std::string left = "attachments/2026/01/08/0a1b2c3d.png";
  for (const std::string& key : {left + ".chunk_0", left + ".chunk_1", left}) {
    ASSERT_FALSE(client->PutBytes({}, key, kPNG, "image/png")) << key;
  }
  const bool joins = GetParam() == Kind::kMoto;  // s3rver keeps no list of unfinished joins
  if (joins) {
    nb::testing::HttpClient raw(store_->port());
    nb::testing::HttpResult begun = raw.request("POST", "/forum/attachments/2026/01/08/4e5f6a7b.pdf?uploads");
    ASSERT_EQ(begun.status, 200) << begun.body;
  }
  auto live = begin("live.pdf", kPDF.size());
  const std::string live_chunk = live.Data["r2_key"].get<std::string>() + ".chunk_0";
  ASSERT_EQ(putChunk(live, 0, kPDF), 200);

  // All of it is young, but moto dates every unfinished join 2010-11-10.
  EXPECT_EQ(attachdrv::SweepStaleR2Staging(ctx_), joins ? 1 : 0);
  EXPECT_TRUE(exists(left + ".chunk_0"));
  clock_ += attachdrv::kUploadTaskLifeSec + 60;
  EXPECT_EQ(attachdrv::SweepStaleR2Staging(ctx_), 2);
  EXPECT_FALSE(exists(left + ".chunk_0"));
  EXPECT_FALSE(exists(left + ".chunk_1"));
  EXPECT_TRUE(exists(left));
  EXPECT_TRUE(exists(live_chunk));
  if (joins) {
    auto open = client->ListOpenUploads({}, "attachments/", 1);
    ASSERT_TRUE(open.ok()) << open.error().message();
    EXPECT_TRUE(open->empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, R2StoresTest, ::testing::Values(Kind::kMoto, Kind::kS3rver),
                         [](const auto& info) {
                           return info.param == Kind::kMoto ? std::string("moto")
                                                            : std::string("s3rver");
                         });

}  // namespace
}  // namespace nb::attach_test
