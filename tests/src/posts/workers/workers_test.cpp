// One run of the hot-score refresh and of scheduled publishing against a throwaway database,
// and the task loops with a scripted sleep.
#include "posts/workers/workers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/forum_fixture.h"

namespace nb {
namespace {

// Checks what one refresh pass and one publishing pass leave in nb_posts, then how their task
// loops wait and stop. The fixture pins clock_ to kNow and addPost writes rows with updated_at 0,
// so a touched row is known by updated_at equal to kNow. The loops take their sleep as a function:
// ScriptedSleep replaces it, which runs a loop inside the test without waiting and lets data
// change between passes. The closing tests use real background tasks and an app with no database.
constexpr int64_t kNow = 1'700'000'000;
constexpr int64_t kDay = 86400;

class WorkersTest : public testing::ForumFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ForumFixture::SetUp());
    clock_ = kNow;
  }

  int64_t countPosts(const std::string& where) {
    return AsInt64(one("SELECT COUNT(*) FROM nb_posts WHERE " + where));
  }

  // One post; updated_at 0 marks it untouched by a refresh.
  int64_t addPost(int status, int64_t created_at, double hot_score, int64_t boost_until = 0,
                  int64_t publish_at = 0, int64_t score = 0, double quality = 0) {
    // Any boost_until above 0 brings a boost of 2.5 and the note 'promo', even when that time is
    // past; 0 leaves both unset. A failed insert is reported and gives id 0.
    auto id = DB()->InsertPrepared(
        "INSERT INTO nb_posts (user_id, title, body, status, score, quality, hot_score, "
        "created_at, updated_at, publish_at, admin_boost, boost_until, boost_note) "
        "VALUES (1, 'A post title', 'body', ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)",
        {status, score, quality, hot_score, created_at, publish_at, boost_until > 0 ? 2.5 : 0.0,
         boost_until, boost_until > 0 ? "promo" : ""});
    EXPECT_TRUE(id.ok());
    return id ? *id : 0;
  }
  bool refreshed(int64_t id) {
    return AsInt64(one("SELECT updated_at FROM nb_posts WHERE id = " + std::to_string(id))) == kNow;
  }
};

// Text that is not a whole number, or that overflows, falls back to 60. Zero and negatives become
// 0, the paused state, and the rest is held within 30 to 3600: 29 gives 30, 45 stays, 7200 gives
// 3600. Outer spaces and a plus sign are accepted.
TEST_F(WorkersTest, IntervalSettingTable) {
  struct Case {
    const char* stored;  // nullptr: no row
    int64_t interval;
  };
  const std::vector<Case> cases = {
      {nullptr, 60},
      {"", 60},
      {"abc", 60},
      {"12s", 60},
      {"1.5", 60},
      {"0", 0},
      {"-5", 0},
      {"1", 30},
      {"10", 30},
      {"29", 30},
      {"30", 30},
      {"45", 45},
      {"3600", 3600},
      {"7200", 3600},
      {" 90 ", 90},
      {"+40", 40},
      {"99999999999999999999", 60},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM nb_settings WHERE k = 'hot_refresh_interval_sec'");
    if (c.stored) {
      ASSERT_FALSE(DB()->ExecSQL("INSERT INTO nb_settings (k, v) VALUES (?, ?)",
                                 {"hot_refresh_interval_sec", c.stored}));
    }
    // The row was changed by plain SQL, which the settings cache does not notice; a kept value
    // would carry over from the case before.
    InvalidateSettingsCache();
    EXPECT_EQ(hotRefreshIntervalSec(*app_), c.interval) << (c.stored ? c.stored : "(missing)");
  }
}

TEST_F(WorkersTest, EndedBoostOfLivePostIsClearedOthersKeepTheirs) {
  const int64_t old = kNow - 60 * kDay;
  // Enough higher-ranked recent posts to push the boosted ones out of the top and recent lists.
  for (int i = 0; i < 85; ++i) addPost(1, kNow - 100 - i, 100 + i);
  const int64_t live = addPost(1, old, -50, kNow - 10);
  const int64_t hidden = addPost(0, old, -50, kNow - 10);
  const int64_t scheduled = addPost(2, old, -50, kNow - 10, kNow + kDay);
  const int64_t running = addPost(1, old, -50, kNow + kDay);

  // The 85 fillers score 100 to 184. The top 80 take 105 to 184, the other five come in as recent,
  // and the ended boost of the live post adds one: 86.
  EXPECT_EQ(runHotRefreshBatch(*app_), 1 + 80 + 5);
  EXPECT_TRUE(refreshed(live));
  EXPECT_EQ(AsInt64(one("SELECT boost_until FROM nb_posts WHERE id = " + std::to_string(live))), 0);
  EXPECT_EQ(AsString(one("SELECT boost_note FROM nb_posts WHERE id = " + std::to_string(live))),
            "");
  for (int64_t id : {hidden, scheduled}) {
    EXPECT_FALSE(refreshed(id));
    EXPECT_EQ(AsInt64(one("SELECT boost_until FROM nb_posts WHERE id = " + std::to_string(id))),
              kNow - 10);
  }
  EXPECT_FALSE(refreshed(running));  // neither ended, nor top, nor recent
}

TEST_F(WorkersTest, BatchStopsAt120EndedBoostsThenTopPosts) {
  const int64_t old = kNow - 60 * kDay;
  std::vector<int64_t> ended;
  for (int i = 0; i < 50; ++i) ended.push_back(addPost(1, old, -100, kNow - 1000 + i));
  std::vector<int64_t> top;  // top[0] has the highest hot score
  for (int i = 0; i < 80; ++i) top.push_back(addPost(1, old, 1000 - i));
  std::vector<int64_t> recent;
  for (int i = 0; i < 5; ++i) recent.push_back(addPost(1, kNow - 3600, -200));

  // Ended boosts come first with 50, which leaves 70 of the 120 places for the top posts in score
  // order. The last ten of those and the five recent posts get no place.
  EXPECT_EQ(runHotRefreshBatch(*app_), 120);
  for (int64_t id : ended) EXPECT_TRUE(refreshed(id)) << id;
  for (int i = 0; i < 70; ++i) EXPECT_TRUE(refreshed(top[i])) << i;
  for (int i = 70; i < 80; ++i) EXPECT_FALSE(refreshed(top[i])) << i;
  for (int64_t id : recent) EXPECT_FALSE(refreshed(id)) << id;
  EXPECT_EQ(countPosts("updated_at = " + std::to_string(kNow)), 120);
}

TEST_F(WorkersTest, PostBothTopAndRecentIsRefreshedOnce) {
  const int64_t both = addPost(1, kNow - 3600, 5);
  const int64_t recent_only = addPost(1, kNow - 7200, 1);
  const int64_t too_old = addPost(1, kNow - 8 * kDay, 3);
  addPost(2, kNow - 3600, 9, 0, kNow + 3600);  // scheduled: never in the batch
  // All three live posts are among the top, and two of them are recent as well, so 3 rather than 5
  // shows that doubles are dropped.
  EXPECT_EQ(runHotRefreshBatch(*app_), 3);
  EXPECT_TRUE(refreshed(both));
  EXPECT_TRUE(refreshed(recent_only));
  EXPECT_TRUE(refreshed(too_old));  // among the top posts though not recent
}

TEST_F(WorkersTest, DuePostsArePublishedAsNew) {
  const int64_t due_now = addPost(2, kNow - kDay, 0, 0, kNow, 10, 0.5);
  const int64_t due_earlier = addPost(2, kNow - kDay, 0, 0, kNow - 600, 0, 0);
  const int64_t future = addPost(2, kNow - kDay, 0, 0, kNow + 1);
  const int64_t deleted = addPost(0, kNow - kDay, 0, 0, kNow - 600);

  EXPECT_EQ(publishDueScheduledPosts(*app_), 2);
  auto rows = db_.Query(
      "SELECT status, hot_score, created_at, updated_at, publish_at "
      "FROM nb_posts WHERE id = " +
      std::to_string(due_now));
  ASSERT_TRUE(rows.ok() && rows->size() == 1);
  const Row& row = rows->front();
  EXPECT_EQ(AsInt64(row["status"]), 1);
  // log10 of the score 10 is 1, plus 1.2 times the quality 0.5, gives 1.6. The row went in with 0,
  // so the hot score is worked out on publishing.
  EXPECT_NEAR(AsFloat(row["hot_score"]), std::log10(10.0) + 1.2 * 0.5, 1e-9);
  EXPECT_EQ(AsInt64(row["created_at"]), kNow);
  EXPECT_EQ(AsInt64(row["updated_at"]), kNow);
  EXPECT_EQ(AsInt64(row["publish_at"]), 0);
  // created_at becomes the time the post was due, not the time of the run, so a late run does not
  // make it look newer.
  EXPECT_EQ(
      AsInt64(one("SELECT created_at FROM nb_posts WHERE id = " + std::to_string(due_earlier))),
      kNow - 600);
  EXPECT_EQ(AsInt64(one("SELECT status FROM nb_posts WHERE id = " + std::to_string(future))), 2);
  EXPECT_EQ(AsInt64(one("SELECT status FROM nb_posts WHERE id = " + std::to_string(deleted))), 0);
  EXPECT_EQ(publishDueScheduledPosts(*app_), 0);
}

TEST_F(WorkersTest, AtMost80PublishedPerRunOldestFirst) {
  int64_t newest = 0;
  for (int i = 0; i < 81; ++i) newest = addPost(2, 0, 0, 0, kNow - 1000 + i);
  EXPECT_EQ(publishDueScheduledPosts(*app_), 80);
  EXPECT_EQ(AsInt64(one("SELECT status FROM nb_posts WHERE id = " + std::to_string(newest))), 2);
  EXPECT_EQ(publishDueScheduledPosts(*app_), 1);
  EXPECT_EQ(countPosts("status = 2"), 0);
}

// A sleep that records what it was asked, runs a step per call and stops after `calls`.
struct ScriptedSleep {
  std::vector<int64_t> asked;
  // The call with this number returns false, which ends the task: with 3, two sleeps succeed and
  // the third stops it.
  size_t calls = 0;
  std::function<void(size_t)> on_call;

  // The returned function points back to this object, which must outlive the task that uses it.
  TaskSleep fn() {
    return [this](int64_t seconds) {
      asked.push_back(seconds);
      if (on_call) on_call(asked.size());
      return asked.size() < calls;
    };
  }
};

TEST_F(WorkersTest, RefreshTaskWaitsPausesAndFollowsTheSetting) {
  ASSERT_FALSE(UpsertSetting("hot_refresh_interval_sec", "0"));
  const int64_t post = addPost(1, kNow - 3600, 1);
  ScriptedSleep sleep;
  sleep.calls = 5;
  // Sleep 1 is the start delay. The setting 0 then gives a 30 second re-check, during which it
  // becomes 45; sleep 3 uses that and changes it to 7, which is raised to 30 for the last two.
  sleep.on_call = [&](size_t n) {
    if (n == 2) {
      ASSERT_FALSE(UpsertSetting("hot_refresh_interval_sec", "45"));
    } else if (n == 3) {
      ASSERT_FALSE(UpsertSetting("hot_refresh_interval_sec", "7"));
    }
  };
  runHotRefreshTask(*app_, sleep.fn());
  // First delay, one paused re-check, then the interval read before each sleep.
  EXPECT_EQ(sleep.asked, (std::vector<int64_t>{25, 30, 45, 30, 30}));
  EXPECT_TRUE(refreshed(post));
}

TEST_F(WorkersTest, PublishTaskRunsAfterTheDelayThenEveryMinute) {
  ScriptedSleep sleep;
  sleep.calls = 3;
  int64_t late = 0;
  // late is added during the second sleep, after the first pass, so it can be published only if
  // the loop makes another pass.
  sleep.on_call = [&](size_t n) {
    if (n == 2) late = addPost(2, 0, 0, 0, kNow - 5);
  };
  const int64_t first = addPost(2, 0, 0, 0, kNow - 5);
  runScheduledPublishTask(*app_, sleep.fn());
  EXPECT_EQ(sleep.asked, (std::vector<int64_t>{25, 60, 60}));
  EXPECT_EQ(countPosts("status = 1 AND id IN (" + std::to_string(first) + "," +
                       std::to_string(late) + ")"),
            2);
}

TEST_F(WorkersTest, StartedWorkersStopPromptly) {
  auto publish = StartScheduledPublishWorker(*app_);
  auto refresh = StartHotRefreshWorker(*app_);
  refresh->stop();
  refresh->stop();  // a second stop does nothing
  publish.reset();  // the destructor stops and joins
  SUCCEED();
}

TEST(WorkersWithoutDatabase, RunsDoNothing) {
  SetDBForTesting(nullptr);
  App app(std::make_shared<Config>());
  EXPECT_EQ(runHotRefreshBatch(app), 0);
  EXPECT_EQ(publishDueScheduledPosts(app), 0);
  EXPECT_EQ(hotRefreshIntervalSec(app), 60);
}

TEST(WorkersAtExit, RunningTasksAreStoppedBeforeTheProcessEnds) {
  // The block runs in a child process. std::exit destroys static objects but not locals, hence the
  // statics. They go in reverse order of creation, so both tasks are stopped and joined before the
  // app they use is destroyed.
  EXPECT_EXIT(
      {
        SetDBForTesting(nullptr);
        static App app(std::make_shared<Config>());
        static std::unique_ptr<BackgroundTask> refresh = StartHotRefreshWorker(app);
        static std::unique_ptr<BackgroundTask> publish = StartScheduledPublishWorker(app);
        std::exit(7);  // with both tasks still running
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace nb
