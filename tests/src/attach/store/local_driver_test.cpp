// The local driver against a temporary upload folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "attach/store/local_driver.h"
#include "core/config/config.h"
#include "core/web/clock.h"
#include "store_fixture.h"

namespace nb::attach_test {
namespace {

namespace fs = std::filesystem;
using namespace nb::attachdrv;

// Runs a real LocalDriver on real files. The configuration and the clock are process-wide, so
// SetUp replaces both and TearDown must put them back for the tests that follow.
class LocalDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    // Removing the folder first clears what an aborted run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("nb-attach-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    auto cfg = std::make_shared<Config>();
    cfg->Upload.SavePath = dir_.string();
    config::Set(cfg);
    // The hook reads clock_ at each call, so a test moves time simply by changing the member.
    setClockForTesting([this] { return clock_; });
  }
  void TearDown() override {
    // The hook holds a pointer to this fixture and must be gone before the fixture is destroyed.
    setClockForTesting(nullptr);
    config::Set(std::make_shared<Config>());
    fs::remove_all(dir_);
  }
  // Declares the true size, so the check of the declared size and the check of the bytes read see
  // the same number. The owner matters because it goes into the stored file name.
  Result<AttachResult> upload(const std::string& bytes, const std::string& name,
                              int64_t owner = 1) {
    StringReader reader(bytes);
    CallContext ctx;
    return driver_.UploadLocal(ctx, owner, name, reader, static_cast<int64_t>(bytes.size()));
  }
  // declared_size -1: the real size.
  std::string errorOf(const std::string& bytes, const std::string& name, int64_t declared = -1) {
    StringReader reader(bytes);
    CallContext ctx;
    // Only a negative value is replaced by the real size. A declared 0 is passed on as it is,
    // which lets a test reach the limit that applies during reading.
    auto got = driver_.UploadLocal(ctx, 1, name, reader,
                                   declared < 0 ? static_cast<int64_t>(bytes.size()) : declared);
    return got ? "" : got.error().message();
  }

  FakeSettings settings_;
  LocalDriver driver_;
  fs::path dir_;
  int64_t clock_ = 1736380800;  // 2025-01-09 00:00 UTC
};

// The clock stands exactly at midnight UTC, so the zone is pinned to UTC; in a zone west of it, a
// day taken in local time would be 2025/01/08 and the paths would not match.
TEST_F(LocalDriverTest, StoresUnderTheDayByContentHashAndUploader) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto first = upload(kPNG, "shot.png");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(first->PublicURL.starts_with("/attach/2025/01/09/")) << first->PublicURL;
  // After the 19 characters of the dated prefix come 48 characters of name and 4 of ".png". The
  // first 32 are the start of the content hash, and the other 16 differ from member to member.
  EXPECT_EQ(first->PublicURL.size(), std::string("/attach/2025/01/09/").size() + 48 + 4);
  EXPECT_EQ(first->PublicURL.substr(19, 32), first->SHA256.substr(0, 32));
  // Dropping the 8 characters of "/attach/" leaves the dated path, which the disk path shares.
  EXPECT_EQ(first->StoragePath, "attachments/" + first->PublicURL.substr(8));
  // The key uses only 16 characters of the content hash and neither the day nor the uploader, so
  // it does not identify one stored file.
  EXPECT_EQ(first->AttachKey, "local_" + first->SHA256.substr(0, 16));
  EXPECT_EQ(first->ThumbURL, first->PublicURL);
  EXPECT_EQ(first->Bytes, 64);
  const fs::path stored = dir_ / first->StoragePath;
  EXPECT_TRUE(fs::is_regular_file(stored));
  EXPECT_EQ((fs::status(stored).permissions() & fs::perms::all), fs::perms(0644));

  // The same bytes again: same paths and key, the file left as it was, no temporary left.
  const auto written = fs::last_write_time(stored);
  auto second = upload(kPNG, "again.png");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->PublicURL, first->PublicURL);
  EXPECT_EQ(second->AttachKey, first->AttachKey);
  EXPECT_EQ(fs::last_write_time(stored), written);
  size_t entries = 0;
  // One entry in the day folder shows that the repeat added no second file, and the prefix check
  // that its temporary file is gone.
  for (const auto& entry : fs::directory_iterator(stored.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".upload-"));
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  // Another member's upload of the same bytes is a file of its own, and a third member's
  // another again; the first file stays as it was.
  auto others = upload(kPNG, "mine.png", 2);
  auto third = upload(kPNG, "ours.png", 3);
  ASSERT_TRUE(others.ok() && third.ok());
  EXPECT_EQ(others->AttachKey, first->AttachKey);
  for (const auto& other : {*others, *third}) {
    EXPECT_TRUE(other.NewlyStored);
    EXPECT_NE(other.StoragePath, first->StoragePath);
    // 51 is the 19 characters of prefix plus the 32 of content hash; the names differ only after
    // that.
    EXPECT_EQ(other.PublicURL.substr(0, 51), first->PublicURL.substr(0, 51));
    EXPECT_TRUE(ValidatePublicPath(other.PublicURL, dir_.string() + "/attachments"));
  }
  EXPECT_NE(others->StoragePath, third->StoragePath);
  EXPECT_EQ(fs::last_write_time(stored), written);

  // Another day: same key, new date in the paths.
  clock_ += 86400;
  auto next_day = upload(kPNG, "shot.png");
  ASSERT_TRUE(next_day.ok());
  EXPECT_EQ(next_day->AttachKey, first->AttachKey);
  EXPECT_TRUE(next_day->PublicURL.starts_with("/attach/2025/01/10/"));
}

// Temporary files a stopped run left behind go once they are past the upload task lifetime;
// fresh ones (an upload being written) and stored files stay.
TEST_F(LocalDriverTest, TemporaryFilesOfAStoppedRunAreSweptOncePastTheTaskLife) {
  const fs::path day = dir_ / "attachments/2025/01/08";
  fs::create_directories(day);
  auto file = [&](const std::string& name, int64_t age) {
    std::ofstream(day / name) << "bytes";
    // The times are set after the write because writing would move them forward again. The unnamed
    // stream is closed at the end of its statement, so nothing is flushed later.
    const timespec times[2] = {{clock_ - age, 0}, {clock_ - age, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, (day / name).c_str(), times, 0), 0);
  };
  // Three cases: a temporary file 60 seconds past the limit, one only 60 seconds old, and a
  // week-old file without the temporary prefix. Only the first may go, so a file needs both the
  // prefix and the age.
  file(".upload-Ab12Cd", kUploadTaskLifeSec + 60);
  file(".upload-Ef34Gh", 60);
  file("0123456789abcdef0123456789abcdef.png", 7 * 86400);

  EXPECT_EQ(SweepStaleLocalTempFiles(), 1);
  EXPECT_FALSE(fs::exists(day / ".upload-Ab12Cd"));
  EXPECT_TRUE(fs::exists(day / ".upload-Ef34Gh"));
  EXPECT_TRUE(fs::exists(day / "0123456789abcdef0123456789abcdef.png"));
  fs::remove_all(dir_);
  EXPECT_EQ(SweepStaleLocalTempFiles(), 0);  // no attachment root yet
}

// Ext follows the spelling in the uploaded name while Mime follows the bytes, so a PNG named
// shot.jpeg is stored with Ext jpeg and Mime image/png.
TEST_F(LocalDriverTest, JpegExtensionFollowsTheNameWhenAllowed) {
  EXPECT_EQ(upload(kJPEG, "photo.jpeg")->Ext, "jpeg");
  EXPECT_EQ(upload(kPNG, "shot.jpeg")->Ext, "jpeg");
  EXPECT_EQ(upload(kPNG, "shot.jpeg")->Mime, "image/png");
  settings_.values["attach_image_exts"] = "jpg,png";
  // With jpeg missing from the list, the same upload is still accepted, but under the listed
  // spelling jpg.
  EXPECT_EQ(upload(kJPEG, "photo.jpeg")->Ext, "jpg");
}

// The limit depends on the kind: 150 bytes are too many for an image at 100 but fit media at 200.
// It is applied twice, to the declared size and again to the bytes read, since a caller may
// declare 0.
TEST_F(LocalDriverTest, SizeLimitsFromTheSettings) {
  settings_.values["local_attach_max_bytes"] = "100";
  settings_.values["local_media_max_bytes"] = "200";
  EXPECT_EQ(errorOf(pad(kPNG, 150), "a.png"), "文件超过大小限制");  // image: general limit
  EXPECT_EQ(errorOf(pad(kMP4, 150), "a.mp4"), "");                 // media: media limit
  EXPECT_EQ(errorOf(pad(kMP4, 201), "a.mp4"), "文件超过大小限制");       // declared size
  EXPECT_EQ(errorOf(pad(kMP4, 201), "a.mp4", 0), "文件超过大小限制或为空");  // cut while read
  EXPECT_EQ(errorOf("", "a.png"), "文件超过大小限制或为空");
  StringReader reader(kPNG);
  CallContext ctx;
  // The body is only 64 bytes and would fit; the declared 201 alone is enough for the refusal.
  EXPECT_EQ(driver_.UploadLocal(ctx, 1, "a.png", reader, 201).error().message(), "文件超过大小限制");
  // Refusals leave nothing behind.
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    // The one accepted upload was the 150-byte mp4, so a regular file with another extension must
    // come from a refused one.
    if (entry.is_regular_file()) {
      EXPECT_TRUE(entry.path().extension() == ".mp4") << entry.path();
    }
  }
  EXPECT_EQ(errorOf(kHTML, "x.jpg"), "不是允许的图片格式");
}

TEST_F(LocalDriverTest, PathGuards) {
  // The root comes from the configuration that SetUp installed, so it lies in the temporary
  // folder.
  const std::string root = LocalRoot();
  const std::string hash(32, 'a');
  EXPECT_TRUE(ValidatePublicPath("/attach/2025/01/02/" + hash + ".png", root));
  // The leading slash is optional and a query string is ignored.
  EXPECT_TRUE(ValidatePublicPath("attach/2025/01/02/" + hash + ".png?v=1", root));
  // One fault each: a one-digit month, a hash that is too short, climbing before the name,
  // climbing after it, a percent escape in the extension, and a path without a date.
  for (std::string bad : {"/attach/2025/1/02/" + hash + ".png",
                          "/attach/2025/01/02/" + std::string(15, 'a') + ".png",
                          "/attach/2025/01/02/../../../../etc/" + hash + ".png",
                          "/attach/2025/01/02/" + hash + ".png/../../x",
                          "/attach/2025/01/02/" + hash + ".p%6eg",
                          std::string("/attach/qn/key")}) {
    EXPECT_FALSE(ValidatePublicPath(bad, root)) << bad;
  }
  AttachRecord climbing;
  // The path starts with the expected folder and climbs out afterwards, so a check of the prefix
  // alone would let it through.
  climbing.StoragePath = "attachments/../../../etc/passwd";
  EXPECT_EQ(ResolveLocalDiskPath(&climbing), "");
  CallContext ctx;
  EXPECT_FALSE(driver_.Delete(ctx, climbing));  // nothing to remove, not an error
  http::Request req;
  req.method = "GET";
  http::Response res;
  // These calls return an error that tests true when set. Serving an unresolvable record is
  // therefore a failure, while deleting it above is not.
  EXPECT_TRUE(driver_.ServeLocal(res, req, climbing));
}

TEST_F(LocalDriverTest, ServesRangesAndRefusesLinks) {
  auto stored = upload(pad(kPNG, 1000), "big.png");
  ASSERT_TRUE(stored.ok());
  AttachRecord record;
  record.StoragePath = stored->StoragePath;
  record.Mime = stored->Mime;
  http::Request req;
  req.method = "GET";
  req.headers.add("Range", "bytes=0-99");
  http::Response res;
  ASSERT_FALSE(driver_.ServeLocal(res, req, record));
  EXPECT_EQ(res.status, 206);
  // A small file may be answered from memory, a larger one from the open file.
  EXPECT_EQ(res.headers.get("Content-Range").substr(0, 11), "bytes 0-99/");
  // Both ways of answering are accepted, but each must give exactly the 100 bytes asked for.
  if (res.file) {
    EXPECT_EQ(res.file->offset, 0u);
    EXPECT_EQ(res.file->length, 100u);
  } else {
    EXPECT_EQ(res.body, pad(kPNG, 1000).substr(0, 100));
  }
  EXPECT_EQ(res.headers.get("Content-Type"), "image/png");
  EXPECT_EQ(res.headers.get("Cache-Control"), "public, max-age=86400");

  // A link planted in the store, to a file outside it or to a folder, is never opened.
  const fs::path day = (dir_ / stored->StoragePath).parent_path();
  const std::string hash(32, 'b');
  fs::path outside = dir_ / "secret.png";
  std::ofstream(outside) << kPNG;
  // First trap: the last part of the path is a link to a real PNG outside the store.
  fs::create_symlink(outside, day / (hash + ".png"));
  fs::create_directories(dir_ / "elsewhere" / "01");
  std::ofstream(dir_ / "elsewhere" / "01" / (hash + ".png")) << kPNG;
  fs::create_directories(dir_ / "attachments" / "2030");
  // Second trap: a folder on the way is the link. attachments/2030/01/01/<hash>.png leads to
  // elsewhere/01/<hash>.png, a regular file.
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "attachments" / "2030" / "01");
  // Both paths have the valid date and hash shape and both targets exist, so the refusal has to
  // come from noticing the link, not from the path check or a missing file.
  for (std::string rel : {stored->StoragePath.substr(0, stored->StoragePath.rfind('/') + 1) + hash + ".png",
                          std::string("attachments/2030/01/01/") + hash + ".png"}) {
    AttachRecord linked;
    linked.StoragePath = rel;
    http::Response denied;
    EXPECT_TRUE(driver_.ServeLocal(denied, req, linked)) << rel;
    EXPECT_FALSE(denied.file.has_value()) << rel;
  }
}

}  // namespace
}  // namespace nb::attach_test
