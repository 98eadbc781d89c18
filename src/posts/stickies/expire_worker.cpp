// The background task that clears pins whose end has passed.
#include "core/config/config.h"
#include "posts/stickies/stickies.h"
#include "posts/stickies/sticky_detail.h"

namespace nb {
namespace {

constexpr int64_t kFirstRunDelaySec = 20;
constexpr int64_t kRunIntervalSec = 60;

bool debugOn() {
  ConfigPtr cfg = config::Get();
  return cfg && cfg->App.Debug();
}

}  // namespace

// Holds nothing of the App: the task only needs the database handle.
std::unique_ptr<BackgroundTask> StartStickyExpireWorker(App&) {
  return std::make_unique<BackgroundTask>([](const TaskSleep& sleep) {
    if (!sleep(kFirstRunDelaySec)) return;
    do {
      sticky_detail::expireEndedPins(debugOn());
    } while (sleep(kRunIntervalSec));
  });
}

}  // namespace nb
