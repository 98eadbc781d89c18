// A purge job that the administrator queued for a member's trashed pictures is held between
// reading its batch and deleting it (the test build's hook), and meanwhile the member uploads one
// of them again and the administrator restores another: both stay, and serve their bytes after
// the job, which counts them as skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/src/server/running_site.h"

namespace nb::journey {
namespace {

class PurgeRaceJourney : public RunningSite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RunningSite::SetUp());
    exec("UPDATE nb_settings SET v = '1' WHERE k = 'register_open'");
    hold_ = dir_ / "purge-hold";
    ::setenv("NIMBORA_TEST_PURGE_HOLD", hold_.c_str(), 1);
    start();
    ::unsetenv("NIMBORA_TEST_PURGE_HOLD");
  }

  static std::string picture(int n) {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    png += "harbour picture " + std::to_string(n);
    png.resize(600, static_cast<char>('a' + n % 26));
    return png;
  }
  static Value upload(Browser& who, const std::string& bytes) {
    return parsed(who.upload("/api/v1/attach/upload", "file", "harbour.png", bytes));
  }

  bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 600; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  Value job(int64_t id) { return row("SELECT * FROM nb_purge_jobs WHERE id = " + std::to_string(id)); }

  fs::path hold_;
};

TEST_F(PurgeRaceJourney, UploadsAndRestoresMadeDuringAPurgeKeepTheirFiles) {
  Browser op(port_);
  const std::string token = openConsole(op);
  ASSERT_FALSE(token.empty());
  Browser mira(port_);
  ASSERT_GT(registerMember(mira, "purge_mira"), 0);

  // Twenty pictures, each put in the trash by their owner.
  struct Upload {
    int64_t id;
    std::string key, address;
  };
  std::vector<Upload> uploads;
  for (int n = 0; n < 20; ++n) {
    Value answer = upload(mira, picture(n));
    ASSERT_TRUE(answer.value("success", false)) << answer.dump();
    const Value& data = answer["data"];
    uploads.push_back({data.value("id", int64_t{0}), data.value("attach_key", ""),
                       data.value("public_url", "")});
    ASSERT_TRUE(mira.api("/api/v1/attach/delete", {{"attach_key", uploads.back().key}})
                    .value("success", false));
  }
  std::string ids;
  for (const Upload& u : uploads) ids += (ids.empty() ? "" : ",") + std::to_string(u.id);

  std::ofstream(hold_) << "hold\n";
  Value queued = parsed(op.postForm("/api/v1/admin/attach/purge", {{"ids", ids}, {"_csrf", token}}));
  ASSERT_TRUE(queued.value("success", false)) << queued.dump();
  const int64_t job_id = queued["data"].value("job_id", int64_t{0});
  ASSERT_TRUE(waitFor([&] { return fs::exists(hold_.string() + ".reached"); }));

  // The batch is read; the owner uploads the last picture again and the administrator restores
  // the one before it.
  Value again = upload(mira, picture(19));
  ASSERT_TRUE(again.value("success", false)) << again.dump();
  EXPECT_EQ(again["data"].value("id", int64_t{0}), uploads[19].id);  // the trashed row came back
  Value restored = parsed(op.postForm(
      "/api/v1/admin/attach",
      {{"op", "restore"}, {"id", std::to_string(uploads[18].id)}, {"_csrf", token}}));
  ASSERT_TRUE(restored.value("success", false)) << restored.dump();

  fs::remove(hold_);
  ASSERT_TRUE(waitFor([&] { return job(job_id).value("status", "") == "done"; }))
      << job(job_id).dump();

  for (int n : {18, 19}) {
    HttpResult served = mira.get(uploads[n].address);
    EXPECT_EQ(served.status, 200) << n << " " << uploads[n].address;
    EXPECT_EQ(served.body, picture(n)) << n;
  }
  for (int n = 0; n < 18; ++n) EXPECT_EQ(mira.get(uploads[n].address).status, 404) << n;
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE status = 1"), 2);
  const Value ended = job(job_id);
  EXPECT_EQ(AsInt64(Col(ended, "success")), 18);
  EXPECT_EQ(AsInt64(Col(ended, "skipped")), 2);
  EXPECT_EQ(AsInt64(Col(ended, "failed")), 0);
  Value status = parsed(op.postForm("/api/v1/admin/attach/purge-status",
                                    {{"job_id", std::to_string(job_id)}, {"_csrf", token}}));
  EXPECT_EQ(status["data"].value("skipped", -1), 2) << status.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'attach_purge_done' AND "
                  "note = 'status=done success=18 failed=0 skipped=2'"),
            1);
}

}  // namespace
}  // namespace nb::journey
