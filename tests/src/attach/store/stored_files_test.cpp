// Stored files and the rows that name them: a failed upload removes only the file it wrote
// itself and no row names, deciding while a row write naming it waits; a row written for an
// upload always names a file that is on the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "attach/store/attach_rows.h"
#include "attach/store/local_driver.h"
#include "core/web/clock.h"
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

  // Last written two hours ago.
  static void age(const fs::path& file) {
    const timespec times[2] = {{now() - 7200, 0}, {now() - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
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
    exec("UPDATE nb_attachments SET status = 0 WHERE id = " + std::to_string(id));
    auto row = DB()->GetRowPrepared("SELECT * FROM nb_attachments WHERE id = ?", {id});
    ASSERT_TRUE(row.ok() && row->has_value());
    auto writer = writerSession();
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->exec("START TRANSACTION"));
    ASSERT_FALSE(writer->exec(
        "INSERT INTO nb_attachments (user_id, attach_key, driver, storage_path) "
        "VALUES (9, ?, 'local', ?)",
        {stored.AttachKey + "-u9", stored.StoragePath}));

    std::thread purge([&] { EXPECT_TRUE(*purgeAttachRecord(**row, PurgeIf::kStillTrashed)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(fs::exists(fileOf(stored)));  // still waiting for the writer
    EXPECT_FALSE(writer->exec(end));
    purge.join();
    EXPECT_EQ(fs::exists(fileOf(stored)), std::string(end) == "COMMIT");
  }
}

// A purge removes the stored file only once the removal of its row has committed: what the
// store's delete sees from another session is a row already gone. A process stopped between
// the commit and the file's removal leaves a file that no row names, never a row in the trash
// without its file, and the collector's sweep takes that file once it is an hour old.
TEST_F(StoredFilesTest, APurgeRemovesTheFileOnlyOnceTheRowsRemovalHasCommitted) {
  struct WatchedLocal : attachdrv::LocalDriver {
    std::function<void(const attachdrv::AttachRecord&)> before_delete;
    Error Delete(const attachdrv::CallContext& ctx, const attachdrv::AttachRecord& r) override {
      before_delete(r);
      return LocalDriver::Delete(ctx, r);
    }
  };
  auto watched = std::make_shared<WatchedLocal>();
  attachdrv::Register(watched);
  auto trashed = [&](const std::string& tag) {
    const auto stored = upload(png(tag));
    const int64_t id = *persistAttach(7, stored);
    exec("UPDATE nb_attachments SET status = 0 WHERE id = " + std::to_string(id));
    auto row = DB()->GetRowPrepared("SELECT * FROM nb_attachments WHERE id = ?", {id});
    EXPECT_TRUE(row.ok() && row->has_value());
    return std::make_pair(stored, row && row->has_value() ? **row : Row());
  };

  // The store is asked once nobody can see the row any more.
  const auto [purged, purged_row] = trashed("committed first");
  int64_t rows_seen = -1;
  watched->before_delete = [&](const attachdrv::AttachRecord& r) {
    rows_seen = count("SELECT COUNT(*) FROM nb_attachments WHERE id = " + std::to_string(r.ID));
  };
  EXPECT_TRUE(*purgeAttachRecord(purged_row, PurgeIf::kStillTrashed));
  EXPECT_EQ(rows_seen, 0);
  EXPECT_FALSE(fs::exists(fileOf(purged)));

  // Stopped just before the file's removal.
  const auto [left, left_row] = trashed("stopped between");
  watched->before_delete = [](const attachdrv::AttachRecord&) {
    throw std::runtime_error("the process stops here");
  };
  EXPECT_TRUE(*purgeAttachRecord(left_row, PurgeIf::kStillTrashed));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments"), 0);
  ASSERT_TRUE(fs::exists(fileOf(left)));
  age(fileOf(left));
  EXPECT_EQ(removeUnnamedLocalFiles(now() - 3600, 200), 1);
  EXPECT_FALSE(fs::exists(fileOf(left)));
  attachdrv::Register(std::make_shared<attachdrv::LocalDriver>());
}

// A purge works from rows it read earlier: it deletes one only while it is still in the state
// it was chosen in. Brought back meanwhile, the row, its references and its file stay.
TEST_F(StoredFilesTest, APurgeSkipsARowBroughtBackSinceItWasRead) {
  struct Case {
    const char* name;
    int status;  // when read for the purge
    PurgeIf condition;
    std::function<void(int64_t id, const attachdrv::AttachResult&)> bring_back;
  };
  const std::vector<Case> cases = {
      {"uploaded again", 0, PurgeIf::kStillTrashed,
       [&](int64_t id, const attachdrv::AttachResult& r) {
         EXPECT_EQ(*persistAttach(7, r), id);
       }},
      {"restored", 0, PurgeIf::kStillTrashed,
       [&](int64_t id, const attachdrv::AttachResult&) {
         exec("UPDATE nb_attachments SET status = 1 WHERE id = " + std::to_string(id));
       }},
      {"used by a post", 1, PurgeIf::kStillUnused,
       [&](int64_t id, const attachdrv::AttachResult&) {
         exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) VALUES (" +
              std::to_string(id) + ", 'post', 3)");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stored = upload(png(c.name));
    const int64_t id = *persistAttach(7, stored);
    exec("UPDATE nb_attachments SET status = " + std::to_string(c.status) +
         " WHERE id = " + std::to_string(id));
    auto read = DB()->GetRowPrepared("SELECT * FROM nb_attachments WHERE id = ?", {id});
    ASSERT_TRUE(read.ok() && read->has_value());
    c.bring_back(id, stored);
    auto purged = purgeAttachRecord(**read, c.condition);
    ASSERT_TRUE(purged.ok());
    EXPECT_FALSE(*purged);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE status = 1 AND id = " +
                    std::to_string(id)),
              1);
    EXPECT_TRUE(fs::exists(fileOf(stored)));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs"), 1);
}

// An upload of the same bytes that comes while a purge is deleting the owner's trashed row waits
// for it, then writes a new row and puts the file back: it never answers with a row the purge
// has taken.
TEST_F(StoredFilesTest, AnUploadDuringAPurgeOfItsRowGetsARowAndFileOfItsOwn) {
  const auto stored = upload(png("purged meanwhile"));
  const int64_t id = *persistAttach(7, stored);
  exec("UPDATE nb_attachments SET status = 0 WHERE id = " + std::to_string(id));
  auto purge = writerSession();
  ASSERT_TRUE(purge);
  ASSERT_FALSE(purge->exec("START TRANSACTION"));
  ASSERT_FALSE(purge->exec("DELETE FROM nb_attachments WHERE id = ? AND status = 0", {id}));

  const auto again = upload(png("purged meanwhile"));
  Result<int64_t> revived = Error("not run");
  std::thread uploader([&] { revived = persistAttach(7, again); });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  fs::remove(fileOf(stored));  // the purge removes the file no row names, then commits
  EXPECT_FALSE(purge->exec("COMMIT"));
  uploader.join();
  ASSERT_TRUE(revived.ok()) << revived.error().message();
  EXPECT_NE(*revived, id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE status = 1 AND id = " +
                  std::to_string(*revived)),
            1);
  EXPECT_EQ(contentOf(fileOf(stored)), png("purged meanwhile"));
}

// A file moved into place whose row never came (the process stopped in between) goes once it
// is an hour old and no row names it; a file a row names, a fresh one and anything not named
// as a stored file stay.
TEST_F(StoredFilesTest, StoredFilesNoRowNamesGoOnceAnHourOld) {
  const auto unnamed = upload(png("unnamed"));
  const auto fresh = upload(png("fresh"));
  const auto named = upload(png("named"));
  ASSERT_TRUE(persistAttach(7, named).ok());
  const auto by_address = upload(png("by address"));
  ASSERT_TRUE(persistAttach(7, by_address).ok());
  exec("UPDATE nb_attachments SET storage_path = '' WHERE storage_path = '" +
       by_address.StoragePath + "'");
  const fs::path stray = fileOf(unnamed).parent_path() / "notes.txt";
  std::ofstream(stray) << "the operator's";
  for (const fs::path& file : {fileOf(unnamed), fileOf(named), fileOf(by_address), stray}) {
    age(file);
  }

  EXPECT_EQ(removeUnnamedLocalFiles(now() - 3600, 200), 1);
  EXPECT_FALSE(fs::exists(fileOf(unnamed)));
  for (const fs::path& kept : {fileOf(fresh), fileOf(named), fileOf(by_address), stray}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
}

// A row naming the file is being written by another session: the sweep waits for it and
// removes the file only when that row does not come to be.
TEST_F(StoredFilesTest, TheSweepWaitsForARowWriteNamingTheFile) {
  for (const char* end : {"COMMIT", "ROLLBACK"}) {
    SCOPED_TRACE(end);
    const auto stored = upload(png(std::string("swept ") + end));
    age(fileOf(stored));
    auto writer = writerSession();
    ASSERT_TRUE(writer);
    ASSERT_FALSE(writer->exec("START TRANSACTION"));
    ASSERT_FALSE(writer->exec(
        "INSERT INTO nb_attachments (user_id, attach_key, storage_path) VALUES (9, ?, ?)",
        {stored.AttachKey, stored.StoragePath}));

    std::thread sweep([&] { removeUnnamedLocalFiles(now() - 3600, 200); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(fs::exists(fileOf(stored)));  // still waiting for the writer
    EXPECT_FALSE(writer->exec(end));
    sweep.join();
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
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE storage_path = '" +
                  lost.StoragePath + "'"),
            0);
}

}  // namespace
}  // namespace nb::attach_test
