// The hot-score refresh: a stored hot score falls behind as its post ages and when an
// operator's boost ends, so a bounded batch of live posts is recomputed at a steady interval.
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/web/clock.h"
#include "core/web/text.h"
#include "platform/base/log.h"
#include "posts/workers/workers.h"
#include "posts/write/post_write.h"

namespace nb {
namespace {

constexpr int64_t kFirstRunDelaySec = 25;
constexpr int64_t kPausedRecheckSec = 30;
constexpr int64_t kDefaultIntervalSec = 60;
constexpr int64_t kMinIntervalSec = 30;
constexpr int64_t kMaxIntervalSec = 3600;

constexpr size_t kBatchSize = 120;
constexpr int64_t kRecentWindowSec = 604800;

// Ids in first-seen order, distinct and positive, up to the batch size.
class BatchIDs {
 public:
  bool full() const { return ids_.size() >= kBatchSize; }
  const std::vector<int64_t>& ids() const { return ids_; }

  void addFrom(const Result<Rows>& rows) {
    if (!rows) return;  // a failed selection contributes nothing
    for (const Row& row : *rows) {
      if (full()) return;
      const int64_t id = AsInt64(Col(row, "id"));
      if (id > 0 && seen_.insert(id).second) ids_.push_back(id);
    }
  }

 private:
  std::vector<int64_t> ids_;
  std::unordered_set<int64_t> seen_;
};

// A decimal integer with an optional sign, or nothing (out of range included).
std::optional<int64_t> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool debugOn(App& app) { return app.Cfg && app.Cfg->App.Debug(); }

}  // namespace

int64_t hotRefreshIntervalSec(App&) {
  const auto value = parseInteger(trimSpace(GetSetting("hot_refresh_interval_sec", "60")));
  if (!value) return kDefaultIntervalSec;
  if (*value <= 0) return 0;
  if (*value < kMinIntervalSec) return kMinIntervalSec;
  if (*value > kMaxIntervalSec) return kMaxIntervalSec;
  return *value;
}

int64_t runHotRefreshBatch(App& app) {
  std::shared_ptr<Database> db = DB();
  if (!db) return 0;
  const int64_t now_sec = now();
  BatchIDs batch;
  batch.addFrom(db->GetAllPrepared(
      "SELECT id FROM nb_posts WHERE status = 1 AND boost_until > 0 AND boost_until <= ? "
      "ORDER BY boost_until ASC, id ASC LIMIT 50",
      {now_sec}));
  if (!batch.full()) {
    batch.addFrom(db->GetAllPrepared(
        "SELECT id FROM nb_posts WHERE status = 1 ORDER BY hot_score DESC, id DESC LIMIT 80"));
  }
  if (!batch.full()) {
    batch.addFrom(
        db->GetAllPrepared("SELECT id FROM nb_posts WHERE status = 1 AND created_at >= ? "
                           "ORDER BY created_at DESC, id DESC LIMIT 80",
                           {now_sec - kRecentWindowSec}));
  }
  // Each post's scores and its tag rows' copy of them change together.
  for (int64_t id : batch.ids()) (void)db->WithTx([&](Tx&) { return refreshHot(app, id); });
  return static_cast<int64_t>(batch.ids().size());
}

void runHotRefreshTask(App& app, const TaskSleep& sleep) {
  if (!sleep(kFirstRunDelaySec)) return;
  while (true) {
    const int64_t interval = hotRefreshIntervalSec(app);
    if (interval == 0) {
      if (!sleep(kPausedRecheckSec)) return;
      continue;
    }
    const int64_t refreshed = runHotRefreshBatch(app);
    if (debugOn(app) && refreshed > 0) {
      logf("[hot-refresh] recomputed {} posts (interval={}s)", refreshed, interval);
    }
    if (!sleep(interval)) return;
  }
}

std::unique_ptr<BackgroundTask> StartHotRefreshWorker(App& app) {
  return std::make_unique<BackgroundTask>(
      [&app](const TaskSleep& sleep) { runHotRefreshTask(app, sleep); });
}

}  // namespace nb
