// The orphan collector: active uploads that no post or comment references, once their grace
// period has passed, stored files that no row names an hour after they were written, the
// staging objects of chunked uploads that expired, and the staging an earlier run of the server
// left unfinished. Uploads whose address an announcement, a site page, a member's avatar or a
// site setting holds count as used and are kept.
#include <mutex>
#include <optional>

#include "attach/purge/purge.h"
#include "attach/store/attach_rows.h"
#include "attach/store/driver.h"
#include "attach/store/local_driver.h"
#include "attach/store/outside_uses.h"
#include "attach/store/r2.h"
#include "core/config/config.h"
#include "core/web/clock.h"
#include "platform/base/log.h"

namespace nb {
namespace {

constexpr int kRunLimit = 200;
constexpr int kMaxPagesScanned = 10;
// A stored file is moved into place moments before its row is written; one without a row this
// long after is no upload under way.
constexpr int64_t kUnnamedFileAgeSec = 3600;

bool debugOn() {
  ConfigPtr cfg = config::Get();
  return cfg && cfg->App.Debug();
}

// Something outside posts and comments holds one of the attachment's addresses; a failed
// check counts as used.
bool usedOutsidePosts(Database& db, const Row& row, const std::string& pages_text) {
  Result<bool> used = attachUsedOutsidePosts(db, row, pages_text);
  return !used || *used;
}

int collect(App& app, Database& db, bool ignore_grace) {
  const int64_t cutoff = ignore_grace ? now() : now() - attachdrv::OrphanGraceHours() * 3600;
  const std::string pages_text = cachedSitePagesText();
  int removed = 0;
  int64_t after = 0;
  for (int page = 0; page < kMaxPagesScanned && removed < kRunLimit; ++page) {
    auto rows = db.GetAllPrepared(
        "SELECT a.* FROM nb_attachments a WHERE a.status = 1 AND a.id > ? AND a.created_at < ? "
        "AND NOT EXISTS (SELECT 1 FROM nb_attachment_refs r WHERE r.attach_id = a.id) "
        "ORDER BY a.id LIMIT 200",
        {after, cutoff});
    if (!rows || rows->empty()) break;
    for (const Row& row : *rows) {
      after = AsInt64(Col(row, "id"));
      if (removed >= kRunLimit || usedOutsidePosts(db, row, pages_text)) continue;
      auto purged = purgeAttachRecord(row, PurgeIf::kStillUnused);
      if (purged && *purged) ++removed;
    }
  }
  (void)app;
  return removed;
}

// An earlier process kept its uploads in memory, so what it staged and never finished is
// tracked by nobody. It is looked for until one sweep has run when all of it is past the
// upload task lifetime (the first runs after start); later staging is this process's own.
void sweepEarlierStaging(const attachdrv::CallContext& ctx) {
  static std::mutex mu;
  static std::optional<std::chrono::steady_clock::time_point> first_run;
  static bool settled = false;
  std::lock_guard lock(mu);
  if (settled) return;
  const auto current = std::chrono::steady_clock::now();
  if (!first_run) first_run = current;
  settled = current - *first_run >= std::chrono::seconds(attachdrv::kUploadTaskLifeSec);
  if (int removed = attachdrv::SweepStaleR2Staging(ctx); removed > 0) {
    logf("[attach-gc] removed {} object-store chunks or unfinished joins left by an earlier run",
         removed);
  }
  if (int removed = attachdrv::SweepStaleLocalTempFiles(); removed > 0) {
    logf("[attach-gc] removed {} temporary upload files left by an earlier run", removed);
  }
}

}  // namespace

int runOrphanGC(App& app, bool ignore_grace) {
  attachdrv::CallContext sweep;
  sweep.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  if (int ended = attachdrv::SweepExpiredR2Uploads(sweep); ended > 0) {
    logf("[attach-gc] removed the staging objects of {} expired object-store uploads", ended);
  }
  sweepEarlierStaging(sweep);
  auto db = DB();
  if (!db) return 0;
  if (!tryLockAttachPhysical()) {
    if (debugOn()) logf("[attach-gc] skipped: physical delete lock busy");
    return -1;
  }
  int removed = 0;
  try {
    removed = collect(app, *db, ignore_grace);
    if (int files = removeUnnamedLocalFiles(now() - kUnnamedFileAgeSec, kRunLimit); files > 0) {
      logf("[attach-gc] removed {} stored files that no attachment names", files);
    }
  } catch (const std::exception& e) {
    logf("[attach-gc] {}", e.what());
  }
  if (removed > 0 && debugOn()) {
    logf("[attach-gc] cleaned {} orphans (ignoreGrace={})", removed, ignore_grace);
  }
  unlockAttachPhysical();
  tryStartNextAttachPurge(app);
  return removed;
}

std::unique_ptr<BackgroundTask> StartAttachOrphanGC(App& app) {
  return std::make_unique<BackgroundTask>([&app](const TaskSleep& sleep) {
    const auto started = std::chrono::steady_clock::now();
    if (!sleep(30)) return;
    runOrphanGC(app, false);
    for (int64_t tick = 1;; ++tick) {
      // Ticks count from the start; ticks missed by a long run are dropped.
      auto due = started + std::chrono::hours(tick);
      auto now_steady = std::chrono::steady_clock::now();
      if (due > now_steady) {
        auto wait = std::chrono::duration_cast<std::chrono::seconds>(due - now_steady).count();
        if (!sleep(std::max<int64_t>(1, wait))) return;
      } else {
        tick = std::chrono::duration_cast<std::chrono::hours>(now_steady - started).count();
      }
      runOrphanGC(app, false);
    }
  });
}

}  // namespace nb
