/*
 * Keeps the replaceable task tick and one process-wide set of time limits.
 */
#include "transfer/tasks/TaskTick.h"

#include "platform/time/TickCount.h"

namespace {

CReplaceableTick g_tick;

}  // namespace

uint32_t TaskTickNow() { return g_tick.Now(); }

void SetTaskTickSource(TaskTickSource source) { g_tick.Set(source); }

TaskTimeLimits& GetTaskTimeLimits() {
  static TaskTimeLimits limits;
  return limits;
}
