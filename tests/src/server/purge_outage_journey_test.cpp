// The console empties 100 old trashed files in one job (batches of 20) while the database goes
// away behind a relay the test cuts, after the first batch is deleted and the second read (the
// test build's hold hook). The job counts as deleted only what is gone and says how many stay
// in the trash; its end, which could not be written while the database was away, is written
// once it is back, and the next emptying is taken and deletes the rest. Rows and stored files
// agree throughout.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/src/server/running_site.h"
#include "tests/support/tcp_relay.h"

namespace nb::journey {
namespace {

using nb::testing::TcpRelay;

constexpr int kFiles = 100;

class PurgeOutageJourney : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    Config cfg = db_.config(kTablePrefix);
    relay_ = std::make_unique<TcpRelay>(cfg.Database.Host, std::stoi(cfg.Database.Port));
    ASSERT_NE(relay_->port(), 0);
    cfg.Database.Host = "127.0.0.1";
    cfg.Database.Port = std::to_string(relay_->port());
    cfg.Database.IOTimeoutSec = 2;
    cfg.Server.Host = "127.0.0.1";
    cfg.Server.Port = port_;
    cfg.App.Secret = "journey-test-secret-0123456789abcdef";
    std::ofstream(dir_ / "config.json", std::ios::trunc) << config::ToJSONText(cfg);

    hold_ = dir_ / "purge-hold";
    reached_ = hold_.string() + ".reached";
    ::setenv("NIMBORA_TEST_PURGE_HOLD", hold_.c_str(), 1);
    start();
    ::unsetenv("NIMBORA_TEST_PURGE_HOLD");
    for (int n = 0; n < kFiles; ++n) addOldTrashedFile(n);
  }

  void TearDown() override {
    RunningSite::TearDown();
    relay_.reset();
  }

  static std::string stored(int n) {
    return "attachments/2025/01/03/outage-" + std::to_string(n) + ".txt";
  }
  fs::path onDisk(int n) const { return dir_ / "filestore" / stored(n); }

  // A file of the local store, trashed 40 days ago.
  void addOldTrashedFile(int n) {
    fs::create_directories(onDisk(n).parent_path());
    std::ofstream(onDisk(n)) << "old notes " << n << "\n";
    const std::string key = "outage-" + std::to_string(n);
    exec("INSERT INTO nb_attachments (user_id, driver, attach_key, filename, storage_path, "
         "public_url, mime, ext, bytes, status, deleted_at, created_at, updated_at) VALUES (1, "
         "'local', '" + key + "', '" + key + ".txt', '" + stored(n) + "', '/attach/" +
         stored(n).substr(std::string("attachments/").size()) + "', 'text/plain', 'txt', 12, "
         "0, UNIX_TIMESTAMP() - 40 * 86400, UNIX_TIMESTAMP() - 41 * 86400, "
         "UNIX_TIMESTAMP() - 40 * 86400)");
  }

  // Each stored file is on disk exactly while its row is in the trash; the rows in the trash.
  int64_t rowsAndFilesAgree() {
    int64_t trashed = 0;
    for (int n = 0; n < kFiles; ++n) {
      const int64_t rows = count("SELECT COUNT(*) FROM nb_attachments WHERE status = 0 AND "
                                 "attach_key = 'outage-" + std::to_string(n) + "'");
      EXPECT_EQ(rows == 1, fs::exists(onDisk(n))) << n;
      trashed += rows;
    }
    return trashed;
  }

  static bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
  }

  Value job(int64_t id) {
    return row("SELECT * FROM nb_purge_jobs WHERE id = " + std::to_string(id));
  }
  Value empty30Days(Browser& op, const std::string& token) {
    return parsed(op.postForm("/api/v1/admin/attach/purge", {{"days", "30"}, {"_csrf", token}}));
  }

  std::unique_ptr<TcpRelay> relay_;
  fs::path hold_;
  fs::path reached_;
};

TEST_F(PurgeOutageJourney, AJobCutOffFromItsDatabaseSaysWhatIsLeftAndEndsOnceItIsBack) {
  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());

  std::ofstream(hold_) << "hold\n";
  Value queued = empty30Days(op, token);
  ASSERT_TRUE(queued.value("success", false)) << queued.dump();
  const int64_t job_id = queued["data"].value("job_id", int64_t{0});
  const auto held = [&] { return fs::exists(reached_); };
  // The first batch is read; let it be deleted and hold again once the second is read.
  ASSERT_TRUE(waitFor(held, std::chrono::seconds(30)));
  fs::remove(reached_);
  ASSERT_TRUE(waitFor(held, std::chrono::seconds(30)));
  EXPECT_EQ(rowsAndFilesAgree(), kFiles - 20);

  relay_->cut();
  fs::remove(hold_);
  fs::remove(reached_);
  const std::string not_recorded = "job " + std::to_string(job_id) + " end not recorded yet";
  const auto run_ended = [&] {
    return readFile(dir_ / "server.log").find(not_recorded) != std::string::npos;
  };
  ASSERT_TRUE(waitFor(run_ended, std::chrono::seconds(60))) << readFile(dir_ / "server.log");
  EXPECT_EQ(job(job_id).value("status", ""), "running");

  relay_->restore();
  ASSERT_TRUE(waitFor([&] { return job(job_id).value("status", "") != "running"; },
                      std::chrono::seconds(60)));
  const Value ended = job(job_id);
  EXPECT_EQ(ended.value("status", ""), "done");
  EXPECT_EQ(AsInt64(Col(ended, "success")), 20);
  EXPECT_EQ(AsInt64(Col(ended, "failed")), 80);
  EXPECT_EQ(AsInt64(Col(ended, "left_in_trash")), 80);
  EXPECT_EQ(ended.value("last_error", ""), "80 个附件未能删除，仍留在回收站，下次清空时再删除");
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'attach_purge_done' AND "
                  "note = 'status=done success=20 failed=80'"),
            1);
  EXPECT_EQ(rowsAndFilesAgree(), 80);

  // The console shows the outcome, and the next emptying is taken and deletes the rest.
  Value shown = parsed(op.postForm("/api/v1/admin/attach/purge-status",
                                   {{"latest", "1"}, {"_csrf", token}}));
  EXPECT_EQ(shown["data"].value("job_id", int64_t{0}), job_id) << shown.dump();
  EXPECT_EQ(shown["data"].value("left_in_trash", -1), 80) << shown.dump();
  Value again = empty30Days(op, token);
  ASSERT_TRUE(again.value("success", false)) << again.dump();
  const int64_t next_id = again["data"].value("job_id", int64_t{0});
  ASSERT_TRUE(waitFor([&] { return job(next_id).value("status", "") == "done"; },
                      std::chrono::seconds(60)))
      << job(next_id).dump();
  EXPECT_EQ(AsInt64(Col(job(next_id), "success")), 80);
  EXPECT_EQ(AsInt64(Col(job(next_id), "left_in_trash")), 0);
  EXPECT_EQ(rowsAndFilesAgree(), 0);
}

}  // namespace
}  // namespace nb::journey
