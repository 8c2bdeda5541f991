#pragma once

#include <time.h>

namespace zelvano::testing {

// The CPU time of the whole process, in milliseconds: unlike the clock, it does not grow while the
// process waits for a busy machine.
inline double ProcessCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

}  // namespace zelvano::testing
