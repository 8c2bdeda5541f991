#pragma once

#include <cstdint>

#include "common/tasks/TaskTypes.h"
#include "platform/text/CString.h"

// The record of one transfer task. The managers and the views read and fill its fields directly.
struct TaskInfo {
  // Every text empty, task_type TASK_DOWNLOAD_FILE, start_tick the current task tick, numbers 0.
  TaskInfo();

  CString server_ip;
  int server_port;
  CString username;
  CString password;
  int task_type;
  // Download: the remote file's name. Upload: the path under the receiver's upload directory.
  CString filename;
  // Download: the local target. Upload: as the creator passed it.
  CString save_pathname;
  uint32_t filesize;
  uint32_t download_count;
  uint32_t upload_count;
  uint32_t start_tick;
  uint32_t block_count;  // 4096-byte pages
  uint32_t write_count;  // download: bytes already in the target file (the resume point)
  uint32_t read_count;
  uint16_t pending_retries;
  uint16_t retries_done;
  // Download: the remote path. Upload: the local file or directory sent.
  CString source_file;
  CString comment;
};

// The number of 4096-byte pages of a file of `filesize` bytes.
uint32_t PageCountForSize(uint32_t filesize);

// The image of a task row for a task state: waiting and resume 3, running 2, paused 5, else 7.
int TaskStateIcon(int state);

// Sizes travel as 32 bits: a file of 4 GiB or more cannot be a task.
inline constexpr uint64_t kMaxTaskFileSize = 0xFFFFFFFFull;
inline bool FitsTaskFileSize(uint64_t size) { return size <= kMaxTaskFileSize; }

// The percentage of `done` of `total` bytes; 0 for an empty file.
double TaskPercent(uint32_t done, uint32_t total);
// The task list's percentage text of `done` of `total` bytes: two decimals and "%".
CString TaskPercentText(uint32_t done, uint32_t total);
