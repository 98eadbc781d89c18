#include <memory>

#include "core/db/database.h"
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

void bump(const char* sql, int64_t id) {
  if (auto db = DB()) (void)db->UpdatePrepared(sql, {id});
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
  if (!dedup().countImpression(id, client, now)) return;
  bump("UPDATE nb_ad_creatives SET impressions=impressions+1 WHERE id=?", id);
}

void recordAdClick(int64_t id, const std::string& client, int64_t now) {
  if (!dedup().countClick(id, client, now)) return;
  bump("UPDATE nb_ad_creatives SET clicks=clicks+1 WHERE id=?", id);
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
