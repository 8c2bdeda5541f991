#include "transfer/tasks/TaskEnd.h"

#include <atomic>

namespace {

std::atomic<TaskWorkerEndListener> g_listener{nullptr};

}  // namespace

void SetTaskWorkerEndListener(TaskWorkerEndListener listener) { g_listener.store(listener); }

void NotifyTaskWorkerEnded() {
  if (TaskWorkerEndListener listener = g_listener.load()) listener();
}
