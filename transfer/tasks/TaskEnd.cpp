/*
 * Holds the process-wide worker-end listener and record saver in atomics, which worker threads
 * read.
 */
#include "transfer/tasks/TaskEnd.h"

#include <atomic>

namespace {

std::atomic<TaskWorkerEndListener> g_listener{nullptr};
std::atomic<TaskRecordSaver> g_saver{nullptr};

}  // namespace

void SetTaskWorkerEndListener(TaskWorkerEndListener listener) { g_listener.store(listener); }

void NotifyTaskWorkerEnded() {
  if (TaskWorkerEndListener listener = g_listener.load()) listener();
}

void SetTaskRecordSaver(TaskRecordSaver saver) { g_saver.store(saver); }

bool SaveTaskRecordsNow() {
  TaskRecordSaver saver = g_saver.load();
  // With no saver set this reports success, and the records reach the file at the next save.
  return saver == nullptr || saver();
}
