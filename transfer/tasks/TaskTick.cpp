#include "transfer/tasks/TaskTick.h"

#include <atomic>

#include "platform/time/TickCount.h"

namespace {

std::atomic<TaskTickSource> g_source{nullptr};

}  // namespace

uint32_t TaskTickNow() {
  const TaskTickSource source = g_source.load(std::memory_order_acquire);
  return source != nullptr ? source() : GetTickCount();
}

void SetTaskTickSource(TaskTickSource source) { g_source.store(source, std::memory_order_release); }

TaskTimeLimits& GetTaskTimeLimits() {
  static TaskTimeLimits limits;
  return limits;
}
