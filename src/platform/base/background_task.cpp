// Background threads that stop on request: every sleep is a wait on the task's condition
// variable, so a stop request ends the sleep at once and the thread returns after its run.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "platform/base/background_task.h"

namespace nb {

struct BackgroundTask::State {
  std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::mutex join_mu;  // one joiner at a time
  std::thread thread;

  bool sleepFor(int64_t seconds) {
    std::unique_lock lock(mu);
    wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return stopping; });
    return !stopping;
  }

  void requestStopAndJoin() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    wake.notify_all();
    std::lock_guard lock(join_mu);
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
};

namespace {

// The tasks still running, so that exit() stops them before the statics they use are gone.
// Never destroyed: the exit handler may run after other statics' destructors are queued.
struct LiveTasks {
  std::mutex mu;
  std::set<std::shared_ptr<BackgroundTask::State>> tasks;
};

LiveTasks& liveTasks() {
  static LiveTasks* live = new LiveTasks();
  return *live;
}

void stopAllAtExit() {
  std::set<std::shared_ptr<BackgroundTask::State>> tasks;
  {
    std::lock_guard lock(liveTasks().mu);
    tasks.swap(liveTasks().tasks);
  }
  for (const auto& task : tasks) task->requestStopAndJoin();
}

void registerTask(const std::shared_ptr<BackgroundTask::State>& state) {
  // Registered once the first task starts: after the statics a task uses were built, so the
  // handler runs before their destructors.
  static std::once_flag hooked;
  std::call_once(hooked, [] { std::atexit(stopAllAtExit); });
  std::lock_guard lock(liveTasks().mu);
  liveTasks().tasks.insert(state);
}

void forgetTask(const std::shared_ptr<BackgroundTask::State>& state) {
  std::lock_guard lock(liveTasks().mu);
  liveTasks().tasks.erase(state);
}

}  // namespace

BackgroundTask::BackgroundTask(std::function<void(const TaskSleep&)> body)
    : state_(std::make_shared<State>()) {
  registerTask(state_);
  State* state = state_.get();
  std::lock_guard lock(state->join_mu);
  state->thread = std::thread([state, body = std::move(body)] {
    body([state](int64_t seconds) { return state->sleepFor(seconds); });
  });
}

BackgroundTask::~BackgroundTask() { stop(); }

void BackgroundTask::stop() {
  forgetTask(state_);
  state_->requestStopAndJoin();
}

}  // namespace nb
