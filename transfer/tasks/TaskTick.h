#pragma once

#include <cstdint>

// The millisecond tick that tasks and managers measure their times with: GetTickCount unless a test
// replaced it. Differences are taken in uint32_t, so they stay right across the wrap.
uint32_t TaskTickNow();

using TaskTickSource = uint32_t (*)();
// Replaces the tick source of the whole process; null restores GetTickCount. For tests, before any
// task exists.
void SetTaskTickSource(TaskTickSource source);

// Time limits of the tasks and managers, in milliseconds. Tests may shorten them.
struct TaskTimeLimits {
  // A row is refreshed only while its task's last activity is younger than this.
  uint32_t activity_window_ms = 2000;
  // Speeds are computed only once a task has run longer than this.
  uint32_t speed_min_elapsed_ms = 1000;
};
TaskTimeLimits& GetTaskTimeLimits();
