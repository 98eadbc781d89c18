#pragma once
// Deleting attachments for good: queued purge jobs worked through in the background, and the
// hourly collector of uploads nothing uses. One process-wide flag lets one of them delete
// stored files at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/app.h"
#include "core/session/session.h"
#include "platform/base/background_task.h"
#include "platform/base/json.h"
#include "platform/http/request.h"
#include "platform/http/response.h"

namespace nb {

bool tryLockAttachPhysical();
void unlockAttachPhysical();
bool attachPhysicalBusy();

// Start-up: jobs a stopped process left "running" are marked failed.
void FailStaleAttachPurgeJobs(App& app);

// The id of the administrator's oldest queued or running job, 0 when none.
int64_t adminHasAttachPurgeJob(int64_t admin_id);
std::vector<std::vector<int64_t>> chunkAttachPurgeIDs(const std::vector<int64_t>& ids, int size);

struct EnqueueResult {
  int64_t job_id = 0;  // the first job queued, or the job that blocks a new one
  Error error;
};
EnqueueResult enqueueAttachIDsPurge(App& app, int64_t admin_id, const std::vector<int64_t>& ids);
EnqueueResult enqueueAttachDaysPurge(App& app, int64_t admin_id, int64_t days);
void tryStartNextAttachPurge(App& app);
void runAttachPurgeJob(App& app, int64_t job_id);

// The two console endpoints (reached through the console API router, which has checked the
// administrator session and the CSRF token).
void apiAdminAttachPurge(App& app, http::Request& req, http::Response& res, const Session& admin);
void apiAdminAttachPurgeStatus(App& app, http::Request& req, http::Response& res,
                               const Session& admin);

// The orphan collector: after 30 seconds, then hourly.
std::unique_ptr<BackgroundTask> StartAttachOrphanGC(App& app);
// Number removed; -1 when the physical-delete flag was held.
int runOrphanGC(App& app, bool ignore_grace);

// Tests run background work inline and skip the pauses between batches.
struct PurgeRuntime {
  std::function<void(std::function<void()>)> spawn;  // empty: a detached thread
  std::function<void(int ms)> pause;                 // empty: sleep
};
void setPurgeRuntimeForTesting(PurgeRuntime runtime);

}  // namespace nb
