// Purge jobs and the orphan collector against the throwaway database, with background runs
// made inline and an injected clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <thread>

#include "attach/purge/purge.h"
#include "attach/store/driver.h"
#include "core/app/json_answer.h"
#include "core/db/settings.h"
#include "core/db/mysql_database.h"
#include "core/db/transaction.h"
#include "core/i18n/i18n.h"
#include "core/i18n/server_text.h"
#include "core/web/clock.h"
#include "platform/mysql/pool.h"
#include "tests/support/forum_fixture.h"
#include "tests/support/tcp_relay.h"

namespace nb::purge_test {
namespace {

class PurgeTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    attachdrv::SetSettingGetter(GetSetting);
    attachdrv::InitBuiltin();
    // Background runs wait in a queue the test drains; pauses cost nothing.
    setPurgeRuntimeForTesting({[this](std::function<void()> work) { queued_.push_back(work); },
                               [](int) {}});
  }
  void TearDown() override {
    setPurgeRuntimeForTesting({});
    ForumFixture::TearDown();
    attachdrv::SetSettingGetter(nullptr);
  }
  void runNext() {
    auto work = queued_.front();
    queued_.pop_front();
    work();
  }
  void drain() {
    while (!queued_.empty()) runNext();
  }
  int64_t addAttach(int status, int64_t created_at, const std::string& key) {
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_attachments (user_id, driver, attach_key, public_url, status, created_at, "
        "updated_at, deleted_at) VALUES (1, 'graflo', ?, ?, ?, ?, ?, ?)",
        {key, "/attach/x/" + key, status, created_at, created_at, status == 0 ? created_at : 0});
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }
  bool exists(int64_t id) {
    auto n = DB()->GetOnePrepared("SELECT COUNT(*) FROM nb_attachments WHERE id = ?", {id});
    return n && AsInt64(*n) == 1;
  }
  Row job(int64_t id) {
    auto row = DB()->GetRowPrepared("SELECT * FROM nb_purge_jobs WHERE id = ?", {id});
    return row && row->has_value() ? **row : Row();
  }

  std::deque<std::function<void()>> queued_;
};

TEST_F(PurgeTest, JobsChunkQueueAndRunOneAtATime) {
  std::vector<int64_t> ids;
  for (int i = 1; i <= 4500; ++i) ids.push_back(i);
  ids.push_back(3);  // repeats and zeros are dropped
  ids.push_back(0);
  EnqueueResult queued = enqueueAttachIDsPurge(*app_, 9, ids);
  ASSERT_FALSE(queued.error) << queued.error.message();
  auto jobs = db_.Query("SELECT id, total, message, status FROM nb_purge_jobs ORDER BY id");
  ASSERT_TRUE(jobs.ok());
  ASSERT_EQ(jobs->size(), 3u);
  EXPECT_EQ(AsInt64(Col((*jobs)[2], "total")), 500);
  EXPECT_EQ(AsString(Col((*jobs)[1], "message")), "彻底删除附件（第 2/3 批，共 4500 个）");
  EXPECT_EQ(queued_.size(), 1u);  // one run started, for the first job

  // Another request of the same administrator is refused with the blocking job.
  EnqueueResult again = enqueueAttachIDsPurge(*app_, 9, {1});
  EXPECT_EQ(again.job_id, queued.job_id);
  EXPECT_NE(again.error.message().find("#" + std::to_string(queued.job_id)), std::string::npos);
  EXPECT_FALSE(enqueueAttachIDsPurge(*app_, 10, {}).error.message().empty());

  drain();  // each run hands on to the next queued job
  jobs = db_.Query("SELECT status, done, success FROM nb_purge_jobs ORDER BY id");
  for (const Row& row : *jobs) {
    EXPECT_EQ(AsString(Col(row, "status")), "done");
    EXPECT_EQ(AsInt64(Col(row, "done")), AsInt64(Col(row, "success")));
  }
}

// Requests of one administrator at the same moment queue one job; the others are refused.
TEST_F(PurgeTest, ParallelRequestsQueueOneJob) {
  std::vector<std::thread> requests;
  std::atomic<int> accepted = 0;
  for (int i = 0; i < 8; ++i) {
    requests.emplace_back([&] {
      if (!enqueueAttachIDsPurge(*app_, 9, {1, 2}).error) ++accepted;
    });
  }
  for (std::thread& request : requests) request.join();
  EXPECT_EQ(accepted.load(), 1);
  auto jobs = db_.Query("SELECT COUNT(*) AS n FROM nb_purge_jobs WHERE admin_id = 9");
  ASSERT_TRUE(jobs.ok());
  EXPECT_EQ(AsInt64(Col(jobs->front(), "n")), 1);
}

TEST_F(PurgeTest, OnlyTrashedRowsArePurged) {
  const int64_t trashed = addAttach(0, clock_, "t");
  const int64_t active = addAttach(1, clock_, "a");
  EnqueueResult queued = enqueueAttachIDsPurge(*app_, 9, {trashed, active});
  ASSERT_FALSE(queued.error);
  drain();
  EXPECT_FALSE(exists(trashed));
  EXPECT_TRUE(exists(active));  // not in the trash: counted a success, left alone
  Row done = job(queued.job_id);
  EXPECT_EQ(AsString(Col(done, "status")), "done");
  EXPECT_EQ(AsInt64(Col(done, "success")), 2);

  // Days purge: 0 means 30 days; nothing that old fails with its message.
  EXPECT_EQ(enqueueAttachDaysPurge(*app_, 9, 0).error.message(), "没有符合条件的回收站附件");
}

// A job a stop left running ends at the next start as a failed run ends: with how many of its
// attachments are still in the trash and its end line in the moderation log, from the figures
// it had written before the stop and what its last batch deleted after them.
TEST_F(PurgeTest, StaleRunningJobsFailAtStartAndQueuedOnesWaitForTheFlag) {
  const int64_t purged_before = 999999;  // deleted before the last figures were written
  const int64_t purged_after = 999998;   // deleted by the batch the stop cut
  const int64_t left_a = addAttach(0, clock_, "la");
  const int64_t left_b = addAttach(0, clock_, "lb");
  const int64_t restored = addAttach(1, clock_, "r");
  ASSERT_FALSE(db_.Exec(
      "INSERT INTO nb_purge_jobs (id, status, admin_id, payload_json, total, done, success) "
      "VALUES (1, 'running', 9, '{\"days\":0,\"ids\":[" + std::to_string(purged_before) +
      "," + std::to_string(left_a) + "," + std::to_string(purged_after) + "," +
      std::to_string(left_b) + "," + std::to_string(restored) + "]}', 5, 1, 1), "
      "(2, 'running', 0, '{\"days\":0,\"ids\":[]}', 0, 0, 0)"));
  FailStaleAttachPurgeJobs(*app_);
  EXPECT_EQ(AsString(Col(job(1), "status")), "failed");
  EXPECT_EQ(AsString(Col(job(1), "last_error")), "进程中断，请重新提交清理任务");
  EXPECT_EQ(AsInt64(Col(job(1), "left_in_trash")), 2);
  EXPECT_EQ(AsInt64(Col(job(1), "success")), 2);
  EXPECT_EQ(AsInt64(Col(job(1), "done")), 2);
  EXPECT_EQ(AsString(Col(job(2), "status")), "failed");
  EXPECT_EQ(AsInt64(Col(job(2), "left_in_trash")), 0);
  auto ends = db_.Query(
      "SELECT admin_id, target_id, note FROM nb_mod_logs WHERE action = 'attach_purge_done'");
  ASSERT_TRUE(ends.ok());
  ASSERT_EQ(ends->size(), 1u);  // the job without an administrator has no line, as at a run's end
  EXPECT_EQ(AsInt64(Col(ends->front(), "admin_id")), 9);
  EXPECT_EQ(AsInt64(Col(ends->front(), "target_id")), 1);
  EXPECT_EQ(AsString(Col(ends->front(), "note")), "status=failed success=2 failed=0");
  ASSERT_FALSE(db_.Exec("DELETE FROM nb_attachments"));

  const int64_t trashed = addAttach(0, clock_, "t");
  ASSERT_TRUE(tryLockAttachPhysical());  // a collector run holds the flag
  EnqueueResult queued = enqueueAttachIDsPurge(*app_, 9, {trashed});
  drain();
  EXPECT_EQ(AsString(Col(job(queued.job_id), "status")), "queued");  // gave up, untouched
  EXPECT_EQ(runOrphanGC(*app_, true), -1);
  unlockAttachPhysical();
  EXPECT_EQ(runOrphanGC(*app_, false), 0);  // frees the flag and starts the queue
  drain();
  EXPECT_EQ(AsString(Col(job(queued.job_id), "status")), "done");
  EXPECT_FALSE(exists(trashed));
}

TEST_F(PurgeTest, CollectorKeepsUsedAndRecentUploads) {
  const int64_t hour = 3600;
  const int64_t old_orphan = addAttach(1, clock_ - 49 * hour, "old");
  const int64_t recent = addAttach(1, clock_ - 47 * hour, "recent");
  const int64_t in_trash = addAttach(0, clock_ - 900 * hour, "trash");
  const int64_t referenced = addAttach(1, clock_ - 900 * hour, "ref");
  const int64_t avatar = addAttach(1, clock_ - 900 * hour, "avatar");
  const int64_t announced = addAttach(1, clock_ - 900 * hour, "announced");
  const int64_t this_second = addAttach(1, clock_, "now");
  const int64_t second_ago = addAttach(1, clock_ - 1, "second");
  ASSERT_FALSE(db_.Exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) "
                        "VALUES (" + std::to_string(referenced) + ", 'comment', 5)"));
  ASSERT_FALSE(db_.Exec("INSERT INTO nb_users (id, username, avatar) VALUES (5, 'av', "
                        "'/attach/x/avatar')"));
  ASSERT_FALSE(db_.Exec("INSERT INTO nb_announcements (title, body, status) VALUES ('n', "
                        "'see ![a](/attach/x/announced) here', 1)"));
  ASSERT_FALSE(UpsertSetting("attach_orphan_grace_hours", "-3"));  // reads as 48

  EXPECT_EQ(runOrphanGC(*app_, false), 1);
  EXPECT_FALSE(exists(old_orphan));
  for (int64_t kept : {recent, in_trash, referenced, avatar, announced, this_second, second_ago}) {
    EXPECT_TRUE(exists(kept)) << kept;
  }
  EXPECT_EQ(runOrphanGC(*app_, true), 2);  // grace ignored: before this second only
  EXPECT_FALSE(exists(recent));
  EXPECT_FALSE(exists(second_ago));
  EXPECT_TRUE(exists(this_second));
  EXPECT_TRUE(exists(avatar));
  EXPECT_TRUE(exists(announced));
}

TEST_F(PurgeTest, CollectorRemovesAtMost200ARun) {
  for (int i = 0; i < 250; ++i) addAttach(1, clock_ - 100 * 3600, "k" + std::to_string(i));
  EXPECT_EQ(runOrphanGC(*app_, false), 200);
  EXPECT_EQ(runOrphanGC(*app_, false), 50);
}

// A statement of a purge that fails leaves the data as a whole: nothing of the failed step
// stays, and the job says it failed.
// A file is deleted through the driver its row names, whichever driver takes uploads now; a
// store that does not answer leaves the row in the trash and the job reports the failure.
TEST_F(PurgeTest, AFileTheStoreCouldNotDeleteIsAFailure) {
  ASSERT_FALSE(db_.Exec(
      "REPLACE INTO nb_settings (k, v) VALUES ('attach_driver', 'local'), "
      "('r2_access_key_id', 'k'), ('r2_secret_access_key', 's'), ('r2_bucket', 'forum'), "
      "('r2_endpoint', 'http://127.0.0.1:1')"));
  InvalidateSettingsCache();
  auto id = DB()->InsertPrepared(
      "INSERT INTO nb_attachments (user_id, driver, attach_key, storage_path, status, created_at, "
      "deleted_at) VALUES (1, 'r2', 'gone', 'attachments/2024/01/01/gone.png', 0, ?, ?)",
      {clock_, clock_});
  ASSERT_TRUE(id.ok());
  EnqueueResult queued = enqueueAttachIDsPurge(*app_, 9, {*id});
  ASSERT_FALSE(queued.error);
  drain();
  Row ended = job(queued.job_id);
  EXPECT_EQ(AsString(Col(ended, "status")), "failed");
  EXPECT_EQ(AsInt64(Col(ended, "success")), 0);
  EXPECT_EQ(AsInt64(Col(ended, "failed")), 1);
  EXPECT_EQ(AsString(Col(ended, "last_error")), "1 个附件未能删除，仍留在回收站，下次清空时再删除");
  EXPECT_TRUE(exists(*id));
}

class PurgeWriteFaults : public PurgeTest {
 protected:
  int64_t count(const std::string& sql) {
    auto rows = db_.Query(sql);
    return rows && !rows->empty() ? AsInt64(rows->front().begin().value()) : -1;
  }
};

TEST_F(PurgeWriteFaults, AFailedRowDeleteKeepsItsReferencesAndCountsAsFailed) {
  const int64_t trashed = addAttach(0, clock_, "t");
  ASSERT_FALSE(db_.Exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) "
                        "VALUES (" + std::to_string(trashed) + ", 'post', 5)"));
  EnqueueResult queued = enqueueAttachIDsPurge(*app_, 9, {trashed});
  ASSERT_FALSE(queued.error);
  {
    StatementFaultScope fault("DELETE FROM nb_attachments WHERE id");
    drain();
    EXPECT_EQ(fault.matched(), 1);
  }
  EXPECT_TRUE(exists(trashed));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs"), 1);
  Row ended = job(queued.job_id);
  EXPECT_EQ(AsString(Col(ended, "status")), "failed");
  EXPECT_EQ(AsInt64(Col(ended, "failed")), 1);
  EXPECT_EQ(AsInt64(Col(ended, "success")), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'attach_purge_done' AND "
                  "note = 'status=failed success=0 failed=1'"),
            1);

  // The collector counts only what it removed.
  const int64_t orphan = addAttach(1, clock_ - 100 * 3600, "o");
  {
    StatementFaultScope fault("DELETE FROM nb_attachment_refs", 1);
    EXPECT_EQ(runOrphanGC(*app_, false), 0);
  }
  EXPECT_TRUE(exists(orphan));
}

// A job some of whose rows fail has done part of its work: it says how many stay in the trash,
// in words each console language has, and the fault itself goes to the log only. The next
// emptying takes the rows left. Rows fail here because their object store does not answer.
TEST_F(PurgeWriteFaults, RowsThatFailStayForTheNextEmptyingAndTheOperatorIsToldHowMany) {
  ASSERT_FALSE(GetI18n().LoadLanguage("en"));
  ASSERT_FALSE(GetI18n().LoadLanguage("zh-cn"));
  ASSERT_FALSE(db_.Exec(
      "REPLACE INTO nb_settings (k, v) VALUES ('attach_driver', 'local'), "
      "('r2_access_key_id', 'k'), ('r2_secret_access_key', 's'), ('r2_bucket', 'forum'), "
      "('r2_endpoint', 'http://127.0.0.1:1')"));
  InvalidateSettingsCache();
  const struct {
    std::vector<bool> fails;
    std::string status, note, en;
  } cases[] = {
      {{false, true, false}, "done", "1 个附件未能删除，仍留在回收站，下次清空时再删除",
       "1 attachment could not be deleted; it stays in the trash for the next emptying."},
      {{true, false, true, false}, "done", "2 个附件未能删除，仍留在回收站，下次清空时再删除",
       "2 attachments could not be deleted; they stay in the trash for the next emptying."},
      {{true, true}, "failed", "2 个附件未能删除，仍留在回收站，下次清空时再删除",
       "2 attachments could not be deleted; they stay in the trash for the next emptying."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.en);
    ASSERT_FALSE(db_.Exec("DELETE FROM nb_attachments"));
    std::vector<int64_t> ids;
    int64_t failing = 0;
    for (bool fails : c.fails) {
      const std::string key = "r" + std::to_string(ids.size());
      ids.push_back(addAttach(0, clock_, key));
      if (!fails) continue;
      ++failing;
      ASSERT_FALSE(db_.Exec("UPDATE nb_attachments SET driver = 'r2', storage_path = "
                            "'attachments/2024/01/01/" + key + ".png' WHERE id = " +
                            std::to_string(ids.back())));
      ASSERT_FALSE(db_.Exec("INSERT INTO nb_attachment_refs (attach_id, target_type, target_id) "
                            "VALUES (" + std::to_string(ids.back()) + ", 'post', 5)"));
    }
    EnqueueResult queued = enqueueAttachIDsPurge(*app_, 9, ids);
    ASSERT_FALSE(queued.error) << queued.error.message();
    ::testing::internal::CaptureStderr();
    drain();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    Row ended = job(queued.job_id);
    EXPECT_EQ(AsString(Col(ended, "status")), c.status);
    EXPECT_EQ(AsInt64(Col(ended, "failed")), failing);
    EXPECT_EQ(AsInt64(Col(ended, "success")), static_cast<int64_t>(ids.size()) - failing);
    const std::string note = AsString(Col(ended, "last_error"));
    EXPECT_EQ(note, c.note);
    EXPECT_EQ(wordedServerText("en", note), c.en);
    EXPECT_EQ(wordedServerText("zh-cn", note), c.note);
    EXPECT_NE(logged.find("delete stored file (r2)"), std::string::npos) << logged;
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE status = 0"), failing);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs"), failing)
        << "a row put back keeps its references";

    // Once the store answers again, the next emptying takes what was left and ends clean.
    ASSERT_FALSE(db_.Exec("UPDATE nb_attachments SET driver = 'graflo'"));
    std::vector<int64_t> left;
    for (int64_t id : ids) {
      if (exists(id)) left.push_back(id);
    }
    EnqueueResult again = enqueueAttachIDsPurge(*app_, 9, left);
    ASSERT_FALSE(again.error) << again.error.message();
    drain();
    EXPECT_EQ(AsString(Col(job(again.job_id), "status")), "done");
    EXPECT_EQ(AsString(Col(job(again.job_id), "last_error")), "");
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs"), 0);
  }
}

// The console reads a job in its own language: its title by how it came out, the note of
// failures, and never a fault an older release stored.
TEST_F(PurgeTest, TheStatusAnswerSpeaksTheConsolesLanguage) {
  ASSERT_FALSE(GetI18n().LoadLanguage("en"));
  ASSERT_FALSE(GetI18n().LoadLanguage("zh-cn"));
  ASSERT_FALSE(db_.Exec(
      "INSERT INTO nb_purge_jobs (id, job_type, status, admin_id, total, done, success, failed, "
      "last_error, message) VALUES (1, 'attach_ids', 'done', 9, 5, 5, 2, 3, "
      "'id=7: Error 2013 (HY000): Lost connection to server during query', '彻底删除附件'), "
      "(2, 'attach_days', 'failed', 9, 1, 0, 0, 0, '进程中断，请重新提交清理任务', "
      "'清理 1 天前回收站'), "
      "(3, 'attach_ids', 'failed', 9, 2, 2, 0, 2, '', '彻底删除附件'), "
      "(4, 'attach_ids', 'failed', 9, 2, 2, 0, 2, '', '彻底删除附件（第 2/3 批，共 4500 个）')"));
  ASSERT_FALSE(db_.Exec(
      "INSERT INTO nb_purge_jobs (id, job_type, status, admin_id, total, done, success, failed, "
      "message) VALUES (5, 'attach_ids', 'running', 9, 100, 40, 40, 0, '彻底删除附件'), "
      "(6, 'attach_ids', 'done', 9, 100, 100, 97, 0, '彻底删除附件'), "
      "(7, 'attach_days', 'done', 9, 9, 9, 9, 0, '清理 1 天前回收站'), "
      "(8, 'attach_days', 'done', 9, 99, 99, 98, 1, '清理 30 天前回收站（第 1/2 批）'), "
      "(9, 'attach_days', 'failed', 9, 100, 57, 57, 0, '清理 30 天前回收站')"));
  const Session admin{.Kind = "admin", .UserID = 9};
  auto status = [&](const std::string& lang, int job) {
    AnswerLanguageScope scope(lang);
    http::Request req = newRequest("GET", "/api/v1/admin/attach/purge-status");
    req.raw_query = "job_id=" + std::to_string(job);
    http::Response res;
    apiAdminAttachPurgeStatus(*app_, req, res, admin);
    const Value body = Value::parse(res.body, nullptr, false);
    return std::pair{body["data"].value("message", ""), body["data"].value("last_error", "")};
  };
  using Shown = std::pair<std::string, std::string>;
  // Some deleted and some not: neither deleted for good nor failed.
  EXPECT_EQ(status("en", 1), (Shown{"Some of the chosen attachments could not be deleted",
                                    "3 attachments could not be deleted; they stay in the trash "
                                    "for the next emptying."}));
  EXPECT_EQ(status("zh-cn", 1), (Shown{"所选附件未能全部彻底删除",
                                       "3 个附件未能删除，仍留在回收站，下次清空时再删除"}));
  // A job that failed is not titled as if it had done what was asked.
  EXPECT_EQ(status("en", 2), (Shown{"Emptying the trash older than 1 day failed",
                                    "The server restarted during the clean-up; queue it again"}));
  EXPECT_EQ(status("en", 3).first, "Deleting the chosen attachments failed");
  EXPECT_EQ(status("zh-cn", 3).first, "未能彻底删除附件");
  EXPECT_EQ(status("en", 4).first,
            "Deleting the chosen attachments failed (batch 2 of 3, 4500 in all)");
  const struct {
    int job;
    std::string en, zh;
  } titles[] = {
      {5, "Deleting the chosen attachments for good", "彻底删除附件"},  // still running
      {6, "Chosen attachments deleted for good", "已彻底删除所选附件"},
      {7, "Trash older than 1 day emptied", "已清理 1 天前回收站"},
      {8, "Some of the trash older than 30 days could not be deleted (batch 1 of 2)",
       "30 天前回收站未能全部清理（第 1/2 批）"},
      // Cut short by a stop after deleting some: the rest is still in the trash.
      {9, "Some of the trash older than 30 days could not be deleted", "30 天前回收站未能全部清理"},
  };
  for (const auto& t : titles) {
    EXPECT_EQ(status("en", t.job).first, t.en) << t.job;
    EXPECT_EQ(status("zh-cn", t.job).first, t.zh) << t.job;
  }
}

// Without a job id the answer is the administrator's running job; the page asks for the latest
// one as well, so that the last outcome stays in view until the next job starts.
TEST_F(PurgeTest, TheLatestJobIsAnsweredWhenThePageAsksForIt) {
  ASSERT_FALSE(db_.Exec(
      "INSERT INTO nb_purge_jobs (id, status, admin_id, total, done, success, failed, "
      "left_in_trash) VALUES (1, 'done', 9, 3, 3, 3, 0, 0), (2, 'done', 9, 2, 2, 1, 1, 1), "
      "(3, 'done', 10, 1, 1, 1, 0, 0)"));
  auto status = [&](const std::string& query) {
    http::Request req = newRequest("GET", "/api/v1/admin/attach/purge-status");
    req.raw_query = query;
    http::Response res;
    apiAdminAttachPurgeStatus(*app_, req, res, Session{.Kind = "admin", .UserID = 9});
    return Value::parse(res.body, nullptr, false)["data"];
  };
  EXPECT_EQ(status(""), (Value{{"active", false}}));
  Value latest = status("latest=1");
  EXPECT_EQ(latest.value("job_id", 0), 2) << latest.dump();
  EXPECT_EQ(latest.value("active", true), false);
  EXPECT_EQ(latest.value("left_in_trash", -1), 1);

  ASSERT_FALSE(db_.Exec("INSERT INTO nb_purge_jobs (id, status, admin_id) VALUES (4, 'queued', 9)"));
  latest = status("latest=1");
  EXPECT_EQ(latest.value("job_id", 0), 4);
  EXPECT_EQ(latest.value("left_in_trash", 0), -1);  // not known before the job ends
}

TEST_F(PurgeWriteFaults, QueuingIsAllTheJobsWithTheirLogLinesOrNothing) {
  std::vector<int64_t> ids;
  for (int i = 1; i <= 4500; ++i) ids.push_back(i);
  for (const auto& [fragment, nth] : {std::pair{"INSERT INTO nb_purge_jobs", 3},
                                      std::pair{"INSERT INTO nb_mod_logs", 2}}) {
    StatementFaultScope fault(fragment, nth);
    EnqueueResult queued = enqueueAttachIDsPurge(*app_, 9, ids);
    EXPECT_TRUE(queued.error) << fragment;
    EXPECT_EQ(queued.job_id, 0) << fragment;
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_purge_jobs"), 0) << fragment;
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs"), 0) << fragment;
    EXPECT_TRUE(queued_.empty()) << fragment;  // no run started
  }
  EnqueueResult queued = enqueueAttachIDsPurge(*app_, 9, ids);
  ASSERT_FALSE(queued.error);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_purge_jobs"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'attach_purge_enqueue'"), 3);
}

TEST_F(PurgeWriteFaults, AJobWhoseLogLineFailsIsEndedAndItsLogLineWrittenAfter) {
  const int64_t first = addAttach(0, clock_, "a");
  const int64_t second = addAttach(0, clock_, "b");
  EnqueueResult mine = enqueueAttachIDsPurge(*app_, 9, {first});
  ASSERT_FALSE(mine.error);
  EnqueueResult theirs = enqueueAttachIDsPurge(*app_, 10, {second});
  ASSERT_FALSE(theirs.error);
  {
    // The first job's closing log line fails once; the next job's does not.
    StatementFaultScope fault("INSERT INTO nb_mod_logs", 1);
    drain();
    EXPECT_EQ(fault.matched(), 3);
  }
  Row ended = job(mine.job_id);
  EXPECT_EQ(AsString(Col(ended, "status")), "done");
  EXPECT_EQ(AsInt64(Col(ended, "success")), 1);
  EXPECT_EQ(AsInt64(Col(ended, "left_in_trash")), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'attach_purge_done' AND "
                  "target_id = " + std::to_string(mine.job_id)),
            1);
  EXPECT_EQ(AsString(Col(job(theirs.job_id), "status")), "done");
  EXPECT_FALSE(exists(second));
}

// A row whose delete committed though its answer was lost (the connection cut after the
// commit) is gone: the job counts it deleted, as it counts what is gone when it ends.
TEST_F(PurgeWriteFaults, ARowWhoseDeleteAnswerWasLostIsCountedByWhatIsGone) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(addAttach(0, clock_, "row" + std::to_string(i)));
  const int64_t kept = ids[2];
  EnqueueResult queued = enqueueAttachIDsPurge(*app_, 9, ids);
  ASSERT_FALSE(queued.error) << queued.error.message();

  const Config cfg = db_.config();
  nb::testing::TcpRelay relay(cfg.Database.Host, std::stoi(cfg.Database.Port));
  ASSERT_NE(relay.port(), 0);
  mysql::PoolOptions options;
  options.connect.host = "127.0.0.1";
  options.connect.port = static_cast<unsigned>(relay.port());
  options.connect.user = cfg.Database.User;
  options.connect.password = cfg.Database.Password;
  options.connect.database = cfg.Database.Database;
  std::shared_ptr<Database> direct = DB();
  SetDBForTesting(std::make_shared<MySQLDatabase>(mysql::Pool::open(options), direct->Prefix()));
  relay.loseAnswerTo("COMMIT");  // the first row's
  {
    // The third row's delete fails outright: it stays.
    StatementFaultScope fault("DELETE FROM nb_attachments WHERE id", 3);
    drain();
  }
  SetDBForTesting(direct);

  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments"), 1);
  EXPECT_TRUE(exists(kept));
  Row ended = job(queued.job_id);
  EXPECT_EQ(AsString(Col(ended, "status")), "done");
  EXPECT_EQ(AsInt64(Col(ended, "success")), 3);
  EXPECT_EQ(AsInt64(Col(ended, "failed")), 1);
  EXPECT_EQ(AsInt64(Col(ended, "left_in_trash")), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'attach_purge_done' AND "
                  "note = 'status=done success=3 failed=1'"),
            1);
}

// A batch that could not be read is not counted as deleted: its rows stay in the trash, the job
// says how many, and the next emptying takes them.
TEST_F(PurgeWriteFaults, ABatchThatCouldNotBeReadIsCountedFailedAndStaysInTheTrash) {
  const struct {
    int failing_batch;
    int64_t success, failed;
  } cases[] = {{1, 5, 20}, {2, 20, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing_batch);
    ASSERT_FALSE(db_.Exec("DELETE FROM nb_attachments"));
    std::vector<int64_t> ids;
    for (int i = 0; i < 25; ++i) ids.push_back(addAttach(0, clock_, "k" + std::to_string(i)));
    EnqueueResult queued = enqueueAttachIDsPurge(*app_, 9, ids);
    ASSERT_FALSE(queued.error) << queued.error.message();
    {
      StatementFaultScope fault("SELECT * FROM nb_attachments WHERE status = 0 AND id IN",
                                c.failing_batch);
      drain();
    }
    Row ended = job(queued.job_id);
    EXPECT_EQ(AsString(Col(ended, "status")), "done");
    EXPECT_EQ(AsInt64(Col(ended, "done")), 25);
    EXPECT_EQ(AsInt64(Col(ended, "success")), c.success);
    EXPECT_EQ(AsInt64(Col(ended, "failed")), c.failed);
    EXPECT_EQ(AsInt64(Col(ended, "left_in_trash")), c.failed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments WHERE status = 0"), c.failed);

    EnqueueResult again = enqueueAttachIDsPurge(*app_, 9, ids);
    ASSERT_FALSE(again.error) << again.error.message();
    drain();
    EXPECT_EQ(AsInt64(Col(job(again.job_id), "left_in_trash")), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachments"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nb_attachment_refs"), 0);
  }
}

// A job whose end could not be written stays "running" only until the database answers: the
// administrator's next request ends it (as the waiting settler would) and is taken.
TEST_F(PurgeWriteFaults, AJobWhoseEndCouldNotBeWrittenIsEndedOnceTheDatabaseAnswers) {
  const int64_t first = addAttach(0, clock_, "a");
  EnqueueResult mine = enqueueAttachIDsPurge(*app_, 9, {first});
  ASSERT_FALSE(mine.error);
  ASSERT_EQ(queued_.size(), 1u);
  {
    StatementFaultScope fault("SELECT COUNT(*) FROM nb_attachments WHERE status = 0", 1);
    runNext();
    EXPECT_EQ(fault.matched(), 1);
  }
  EXPECT_FALSE(exists(first));
  EXPECT_EQ(AsString(Col(job(mine.job_id), "status")), "running");
  EXPECT_EQ(queued_.size(), 1u);  // the settler waits for its next try

  const int64_t second = addAttach(0, clock_, "b");
  EnqueueResult again = enqueueAttachIDsPurge(*app_, 9, {second});
  ASSERT_FALSE(again.error) << again.error.message();
  Row ended = job(mine.job_id);
  EXPECT_EQ(AsString(Col(ended, "status")), "done");
  EXPECT_EQ(AsInt64(Col(ended, "success")), 1);
  EXPECT_EQ(AsInt64(Col(ended, "left_in_trash")), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_mod_logs WHERE action = 'attach_purge_done' AND "
                  "note = 'status=done success=1 failed=0'"),
            1);
  drain();
  EXPECT_EQ(AsString(Col(job(again.job_id), "status")), "done");
  EXPECT_FALSE(exists(second));
}

// A run that could not look up the next queued job leaves it to the settler, which starts it.
TEST_F(PurgeWriteFaults, AQueueThatCouldNotBeReadIsStartedOnceTheDatabaseAnswers) {
  const int64_t first = addAttach(0, clock_, "a");
  ASSERT_TRUE(tryLockAttachPhysical());  // a collector run holds the flag
  EnqueueResult queued = enqueueAttachIDsPurge(*app_, 9, {first});
  ASSERT_FALSE(queued.error);
  drain();  // the run gave up: the flag was held
  unlockAttachPhysical();
  {
    StatementFaultScope fault("SELECT id FROM nb_purge_jobs WHERE status = 'running'", 1);
    tryStartNextAttachPurge(*app_);
  }
  EXPECT_EQ(AsString(Col(job(queued.job_id), "status")), "queued");
  drain();  // the settler, then the run it started
  EXPECT_EQ(AsString(Col(job(queued.job_id), "status")), "done");
  EXPECT_FALSE(exists(first));
}

}  // namespace
}  // namespace nb::purge_test
