/*
 * Routes every serving tick read and source change through one process-wide CReplaceableTick, and
 * hands out one shared, changeable set of time limits.
 */
#include "transfer/serving/ServingClock.h"

#include "platform/time/TickCount.h"

namespace {

CReplaceableTick g_tick;

}  // namespace

uint32_t ServingTickNow() { return g_tick.Now(); }

void SetServingTickSource(ServingTickSource source) { g_tick.Set(source); }

ServingTimeLimits& GetServingTimeLimits() {
  static ServingTimeLimits limits;
  return limits;
}
