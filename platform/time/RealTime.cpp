/*
 * Reads the wall clock with clock_gettime(CLOCK_REALTIME) into a zero-initialised timespec.
 */
#include "platform/time/RealTime.h"

timespec CurrentRealTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}
