#include "transfer/serving/ServingClock.h"

#include <atomic>

#include "platform/time/TickCount.h"

namespace {

std::atomic<ServingTickSource> g_source{nullptr};

}  // namespace

uint32_t ServingTickNow() {
  const ServingTickSource source = g_source.load(std::memory_order_acquire);
  return source != nullptr ? source() : GetTickCount();
}

void SetServingTickSource(ServingTickSource source) { g_source.store(source, std::memory_order_release); }

ServingTimeLimits& GetServingTimeLimits() {
  static ServingTimeLimits limits;
  return limits;
}
