// Stored files and the rows that name them: a failed upload removes only the file it wrote
// itself and no row names, deciding while a row write naming it waits; a row written for an
// upload always names a file that is on the disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "attach/store/attach_rows.h"
#include "attach/store/local_driver.h"
#include "platform/mysql/connection.h"
#include "store_fixture.h"
#include "tests/support/forum_fixture.h"

namespace nb::attach_test {
namespace {

namespace fs = std::filesystem;

class StoredFilesTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    dir_ = fs::temp_directory_path() / ("nb-stored-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    auto cfg = std::make_shared<Config>();
    cfg->Upload.SavePath = dir_.string();
    config::Set(cfg);
    attachdrv::InitBuiltin();
    local_ = attachdrv::Get("local");
    ASSERT_TRUE(local_);
  }
  void TearDown() override {
    ForumFixture::TearDown();
    config::Set(std::make_shared<Config>());
    fs::remove_all(dir_);
  }

  // A PNG whose bytes differ by `tag`.
  static std::string png(const std::string& tag) { return pad(kPNG.substr(0, 8) + tag); }
  attachdrv::AttachResult upload(const std::string& bytes) {
    attachdrv::StringReader reader(bytes);
    attachdrv::CallContext ctx;
    auto r = attachdrv::LocalDriver().UploadLocal(ctx, 0, "a.png", reader,
                                                  static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r ? *r : attachdrv::AttachResult{};
  }
  void discard(const attachdrv::AttachResult& r) { discardUnrecordedUpload(local_, r); }
  fs::path fileOf(const attachdrv::AttachResult& r) const { return dir_ / r.StoragePath; }
  static std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A session of its own on the database, as another writer has.
  std::unique_ptr<mysql::Connection> writerSession() {
    auto conn = db_.OwnSession();
    EXPECT_TRUE(conn);
    return conn;
  }

  FakeSettings settings_;
  attachdrv::DriverPtr local_;
  fs::path dir_;
};

TEST_F(StoredFilesTest, AFailedUploadRemovesOnlyAFileItWroteThatNoRowNames) {
  // Nothing else has it: gone.
  const auto alone = upload(png("alone"));
  ASSERT_TRUE(alone.NewlyStored);
  discard(alone);
  EXPECT_FALSE(fs::exists(fileOf(alone)));

  // Another member's upload of the same bytes got its row: it stays.
  const auto first = upload(png("shared"));
  const auto second = upload(png("shared"));
  EXPECT_FALSE(second.NewlyStored);
  ASSERT_TRUE(persistAttach(8, second).ok());
  discard(first);
  EXPECT_EQ(contentOf(fileOf(first)), png("shared"));

  // An upload that found the file in place never removes it, row or not.
  const auto earlier = upload(png("earlier"));
  const auto later = upload(png("earlier"));
  discard(later);
  EXPECT_TRUE(fs::exists(fileOf(earlier)));

  // The file was removed and written again by another upload since: no longer this one's.
  const auto gone = upload(png("again"));
  fs::remove(fileOf(gone));
  const auto rewritten = upload(png("again"));
  ASSERT_TRUE(rewritten.NewlyStored);
  discard(gone);
  EXPECT_TRUE(fs::exists(fileOf(rewritten)));
}

// Another writer is writing a row that names the file: the clean-up waits for it, and removes
// the file only when that row does not come to be.
TEST_F(StoredFilesTest, TheCleanUpWaitsForARowWriteNamingTheFile) {
  for (const char* end : {"COMMIT", "ROLLBACK"}) {
    SCOPED_TRACE(end);
    exec("DELETE FROM nb_attachments");
    const auto failed = upload(png(end));
    auto writer = writerSession();
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->exec("START TRANSACTION"));
    ASSERT_FALSE(writer->exec(
        "INSERT INTO nb_attachments (user_id, attach_key, storage_path) VALUES (9, ?, ?)",
        {failed.AttachKey + "-u9", failed.StoragePath}));

    std::thread cleanup([&] { discard(failed); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(fs::exists(fileOf(failed)));  // still waiting for the writer
    EXPECT_FALSE(writer->exec(end));
    cleanup.join();
    EXPECT_EQ(fs::exists(fileOf(failed)), std::string(end) == "COMMIT");
  }
}

// A purge removes the file only when no other row names it, deciding while a row write naming
// it waits: an upload of the same bytes whose row lands meanwhile keeps its file.
TEST_F(StoredFilesTest, APurgeWaitsForARowWriteNamingTheFile) {
  for (const char* end : {"COMMIT", "ROLLBACK"}) {
    SCOPED_TRACE(end);
    exec("DELETE FROM nb_attachments");
    const auto stored = upload(png(std::string("purged ") + end));
    const int64_t id = *persistAttach(7, stored);
    auto row = DB()->GetRowPrepared("SELECT * FROM nb_attachments WHERE id = ?", {id});
    ASSERT_TRUE(row.ok() && row->has_value());
    auto writer = writerSession();
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->exec("START TRANSACTION"));
    ASSERT_FALSE(writer->exec(
        "INSERT INTO nb_attachments (user_id, attach_key, driver, storage_path) "
        "VALUES (9, ?, 'local', ?)",
        {stored.AttachKey + "-u9", stored.StoragePath}));

    std::thread purge([&] { EXPECT_FALSE(purgeAttachRecord(**row)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(fs::exists(fileOf(stored)));  // still waiting for the writer
    EXPECT_FALSE(writer->exec(end));
    purge.join();
    EXPECT_EQ(fs::exists(fileOf(stored)), std::string(end) == "COMMIT");
  }
}

// A row written for an upload names a file on the disk, whether the file went after the upload
// stored it or the reused row names the file of an earlier day.
TEST_F(StoredFilesTest, ARowWrittenForAnUploadGetsItsMissingFileBack) {
  const auto first = upload(png("reused"));
  const int64_t id = *persistAttach(7, first);

  const auto again = upload(png("reused"));
  fs::remove(fileOf(first));  // a failed upload's clean-up took it meanwhile
  ASSERT_EQ(*persistAttach(7, again), id);
  EXPECT_EQ(contentOf(fileOf(first)), png("reused"));

  const std::string old_day =
      "attachments/2020/01/01/" + fs::path(first.StoragePath).filename().string();
  exec("UPDATE nb_attachments SET storage_path = '" + old_day + "' WHERE id = " +
       std::to_string(id));
  ASSERT_EQ(*persistAttach(7, upload(png("reused"))), id);
  EXPECT_EQ(contentOf(dir_ / old_day), png("reused"));

  // Where the file cannot be had, the upload gets no row to answer with.
  const auto lost = upload(png("lost"));
  attachdrv::AttachResult without_copy = lost;
  without_copy.LocalCopy.reset();
  fs::remove(fileOf(lost));
  EXPECT_FALSE(persistAttach(7, without_copy).ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE attach_key = '" + lost.AttachKey +
                  "'"),
            0);
}

}  // namespace
}  // namespace nb::attach_test
