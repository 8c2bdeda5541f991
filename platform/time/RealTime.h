#pragma once

#include <ctime>

// The wall clock that every current-time reading of the program takes: CLOCK_REALTIME to the
// nanosecond. (time() reads a coarser clock that can lag it by a tick near a second's edge.)
timespec CurrentRealTime();
