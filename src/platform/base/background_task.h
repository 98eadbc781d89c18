#pragma once
// Background threads that stop on request: every sleep of a task wakes at once when the task is
// asked to stop.
#include <cstdint>
#include <functional>
#include <memory>

namespace nb {

// Waits the given number of seconds; false when the task has been asked to stop, in which
// case it returns at once.
using TaskSleep = std::function<bool(int64_t seconds)>;

// A background thread. Destroying the handle asks the thread to stop and waits for it; a
// process that exits while the handle still lives does the same before its statics go.
class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<void(const TaskSleep&)> body);
  ~BackgroundTask();
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  // Asks the thread to stop and waits until it has; calling it again does nothing.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nb
