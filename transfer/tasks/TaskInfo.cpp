/*
 * Builds a default task record and works out the page count, row image and percentage shown for a
 * task.
 */
#include "transfer/tasks/TaskInfo.h"

#include <algorithm>

#include "transfer/tasks/TaskTick.h"

TaskInfo::TaskInfo()
    : server_port(0),
      task_type(TASK_DOWNLOAD_FILE),
      filesize(0),
      download_count(0),
      upload_count(0),
      start_tick(TaskTickNow()),
      block_count(0),
      write_count(0),
      read_count(0),
      pending_retries(0),
      retries_done(0) {}

uint32_t PageCountForSize(uint32_t filesize) {
  // Adds in 64 bits so that sizes near 4 GiB do not wrap, and rounds up: 4097 bytes give
  // (4097+4095)/4096 = 2 pages.
  return static_cast<uint32_t>((static_cast<uint64_t>(filesize) + 4095) / 4096);
}

int TaskStateIcon(int state) {
  switch (state) {
    case TASK_STATE_WAITING:
    case TASK_STATE_RESUME: return 3;
    case TASK_STATE_RUNNING: return 2;
    case TASK_STATE_PAUSED: return 5;
    default: return 7;
  }
}

double TaskPercent(uint32_t done, uint32_t total) {
  // An empty file shows 0%, with no division by zero.
  if (total == 0) return 0.0;
  return static_cast<double>(done) / static_cast<double>(total) * 100.0;
}

CString TaskPercentText(uint32_t done, uint32_t total) {
  CString text;
  text.Format(u"%.2f%%", TaskPercent(done, total));
  return text;
}
