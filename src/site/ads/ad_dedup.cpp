#include <map>
#include <memory>
#include <mutex>

#include "core/db/database.h"
#include "core/db/short_lock_waits.h"
#include "core/web/clock.h"
#include "platform/base/background_task.h"
#include "site/ads/ads.h"

namespace nb {
namespace {

constexpr int64_t kImpressionWindow = 300;
constexpr int64_t kClickWindow = 60;
constexpr int64_t kImpressionKeep = 600;
constexpr int64_t kClickKeep = 120;

AdDedup& dedup() {
  static AdDedup instance;
  return instance;
}

std::string dedupKey(int64_t id, const std::string& client) {
  return std::to_string(id) + "|" + client;
}

// Counted impressions and clicks wait here for the writer: a page never writes them itself,
// where a lock on the creative's row (or on the whole database) would hold its reader. Bounded
// by the creatives shown, a handful.
struct PendingAdCounts {
  int64_t impressions = 0;
  int64_t clicks = 0;
};

std::mutex pending_mu;
std::map<int64_t, PendingAdCounts> pending;
std::weak_ptr<Database> pending_for;  // counts belong to one database handle

void addPending(int64_t id, int64_t impressions, int64_t clicks) {
  std::shared_ptr<Database> db = DB();
  std::lock_guard lock(pending_mu);
  if (pending_for.lock() != db) {
    pending.clear();
    pending_for = db;
  }
  PendingAdCounts& counts = pending[id];
  counts.impressions += impressions;
  counts.clicks += clicks;
}

// How long the writer waits for a lock before it leaves the counts for its next pass.
constexpr int kWriterLockWaitSeconds = 1;

Error writeAdCounts(Database& db, int64_t id, const PendingAdCounts& counts) {
  return WithTxWaitingAtMost(db, kWriterLockWaitSeconds, [&] {
    return db.ExecSQL(
        "UPDATE nb_ad_creatives SET impressions=impressions+?, clicks=clicks+? WHERE id=?",
        {counts.impressions, counts.clicks, id});
  });
}

}  // namespace

bool AdDedup::count(std::map<std::string, int64_t>& seen, const std::string& key, int64_t now,
                    int64_t window) {
  auto it = seen.find(key);
  if (it != seen.end() && it->second > 0 && now - it->second < window) return false;
  seen[key] = now;
  return true;
}

bool AdDedup::countImpression(int64_t id, const std::string& client, int64_t now) {
  std::lock_guard lock(mu_);
  return count(impressions_, dedupKey(id, client), now, kImpressionWindow);
}

bool AdDedup::countClick(int64_t id, const std::string& client, int64_t now) {
  std::lock_guard lock(mu_);
  return count(clicks_, dedupKey(id, client), now, kClickWindow);
}

void AdDedup::sweep(int64_t now) {
  std::lock_guard lock(mu_);
  std::erase_if(clicks_, [now](const auto& e) { return now - e.second > kClickKeep; });
  std::erase_if(impressions_, [now](const auto& e) { return now - e.second > kImpressionKeep; });
}

size_t AdDedup::size() const {
  std::lock_guard lock(mu_);
  return impressions_.size() + clicks_.size();
}

void recordAdImpression(int64_t id, const std::string& client, int64_t now) {
  if (dedup().countImpression(id, client, now)) addPending(id, 1, 0);
}

void recordAdClick(int64_t id, const std::string& client, int64_t now) {
  if (dedup().countClick(id, client, now)) addPending(id, 0, 1);
}

bool flushAdCounts() {
  std::shared_ptr<Database> db = DB();
  if (!db) return false;
  std::map<int64_t, PendingAdCounts> taken;
  {
    std::lock_guard lock(pending_mu);
    if (pending_for.lock() != db) return true;
    taken.swap(pending);
  }
  bool all_written = true;
  for (const auto& [id, counts] : taken) {
    if (!all_written || writeAdCounts(*db, id, counts)) {
      // Held up: these wait for the next pass, with what came in meanwhile.
      all_written = false;
      addPending(id, counts.impressions, counts.clicks);
    }
  }
  return all_written;
}

std::unique_ptr<BackgroundTask> StartAdCountWriter() {
  return std::make_unique<BackgroundTask>([](const TaskSleep& sleep) {
    while (sleep(2)) flushAdCounts();
    flushAdCounts();
  });
}

void sweepAdDedup(int64_t now) { dedup().sweep(now); }

// Started by the first page view that shows ads; sweeps every ten minutes.
void startAdSweeper() {
  static std::once_flag once;
  std::call_once(once, [] {
    static std::unique_ptr<BackgroundTask> task =
        std::make_unique<BackgroundTask>([](const TaskSleep& sleep) {
          while (sleep(600)) sweepAdDedup(now());
        });
  });
}

}  // namespace nb
