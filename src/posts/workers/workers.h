#pragma once
// The background tasks that keep post ranking current: the hot-score refresh recomputes a
// bounded batch of live posts at the interval the settings ask for, and scheduled publishing
// turns scheduled posts into live ones once their time has come. Each run function does one
// run on the calling thread, so it can be called alone.
#include <cstdint>
#include <functional>
#include <memory>

#include "core/app/app.h"
#include "platform/base/background_task.h"

namespace nb {

// The refresh interval in seconds from the setting hot_refresh_interval_sec: 60 when it is not
// an integer, 0 (paused) at or below 0, 30 for 1 to 29, at most 3600.
int64_t hotRefreshIntervalSec(App& app);

// Refreshes at most 120 live posts (ended boosts first, then the top hot scores, then the
// newest of the last 7 days) and gives how many were refreshed.
int64_t runHotRefreshBatch(App& app);

// Publishes at most 80 scheduled posts whose time has come, oldest publish time first, and
// gives how many were published.
int64_t publishDueScheduledPosts(App& app);

// The task loops themselves, run on the calling thread until `sleep` answers false.
void runHotRefreshTask(App& app, const TaskSleep& sleep);
void runScheduledPublishTask(App& app, const TaskSleep& sleep);

// Start the tasks on threads of their own and return at once; the app must outlive the
// handles.
std::unique_ptr<BackgroundTask> StartHotRefreshWorker(App& app);
std::unique_ptr<BackgroundTask> StartScheduledPublishWorker(App& app);

}  // namespace nb
