// Scheduled publishing: a scheduled post (status 2) becomes a live post once its publish time
// has come, and counts as new from that moment.
#include <cstdint>
#include <memory>

#include "core/db/database.h"
#include "core/web/clock.h"
#include "platform/base/log.h"
#include "posts/counts/live_posts.h"
#include "posts/counts/member_counts.h"
#include "posts/scores/scores.h"
#include "posts/workers/workers.h"
#include "posts/tags/tags.h"

namespace nb {
namespace {

constexpr int64_t kFirstRunDelaySec = 25;
constexpr int64_t kPublishPeriodSec = 60;

bool debugOn(App& app) { return app.Cfg && app.Cfg->App.Debug(); }

// True when this run published the post. The due condition is repeated so that a post
// deleted or published elsewhere since it was read is left alone.
// The post, its tag rows and its author's live-post number change in one transaction.
bool publishOne(App& app, Database& db, const Row& post, int64_t now_sec) {
  const int64_t id = AsInt64(Col(post, "id"));
  const double hot =
      ComputeHotParts(AsInt64(Col(post, "score")), AsFloat(Col(post, "quality")), 0).HotScore;
  bool published = false;
  Error failed = db.WithTx([&](Tx&) -> Error {
    auto changed = db.UpdatePrepared(
        "UPDATE nb_posts SET status = 1, hot_score = ?, created_at = ?, updated_at = ?, "
        "publish_at = 0 WHERE id = ? AND status = 2 AND publish_at > 0 AND publish_at <= ?",
        {hot, AsInt64(Col(post, "publish_at")), now_sec, id, now_sec});
    if (!changed) return changed.error();
    if (*changed == 0) return {};
    published = true;
    if (Error error = recountAuthorLivePosts(db, id)) return error;
    return refreshPostTagKeys(db, id);
  });
  if (failed) {
    if (debugOn(app)) logf("[schedule-publish] id={}: {}", id, failed.message());
    return false;
  }
  if (published) noteScheduledPostsLive();
  return published;
}

}  // namespace

int64_t publishDueScheduledPosts(App& app) {
  std::shared_ptr<Database> db = DB();
  if (!db) return 0;
  const int64_t now_sec = now();
  auto due = db->GetAllPrepared(
      "SELECT id, quality, score, publish_at FROM nb_posts "
      "WHERE status = 2 AND publish_at > 0 AND publish_at <= ? "
      "ORDER BY publish_at ASC, id ASC LIMIT 80",
      {now_sec});
  if (!due) {
    if (debugOn(app)) logf("[schedule-publish] list: {}", due.error().message());
    return 0;
  }
  int64_t published = 0;
  for (const Row& post : *due) {
    if (AsInt64(Col(post, "id")) <= 0) continue;
    if (publishOne(app, *db, post, now_sec)) ++published;
  }
  if (published > 0 && debugOn(app)) logf("[schedule-publish] published {} post(s)", published);
  return published;
}

void runScheduledPublishTask(App& app, const TaskSleep& sleep) {
  if (!sleep(kFirstRunDelaySec)) return;
  do {
    publishDueScheduledPosts(app);
  } while (sleep(kPublishPeriodSec));
}

std::unique_ptr<BackgroundTask> StartScheduledPublishWorker(App& app) {
  return std::make_unique<BackgroundTask>(
      [&app](const TaskSleep& sleep) { runScheduledPublishTask(app, sleep); });
}

}  // namespace nb
