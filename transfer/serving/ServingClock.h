#pragma once

#include <cstdint>

// The millisecond tick that serving connections and their rows measure times with: GetTickCount unless
// a test replaced it. Differences are taken in uint32_t, so they stay right across the wrap.
uint32_t ServingTickNow();

using ServingTickSource = uint32_t (*)();
// Replaces the tick source of the whole process; null restores GetTickCount. For tests, before any
// connection exists.
void SetServingTickSource(ServingTickSource source);

// Time limits of the connection rows, in milliseconds. Tests may shorten them.
struct ServingTimeLimits {
  // A row is updated while its connection moved a page within this time...
  uint32_t row_active_ms = 2000;
  // ...and only once the connection is older than this.
  uint32_t row_settle_ms = 1000;
};
ServingTimeLimits& GetServingTimeLimits();
