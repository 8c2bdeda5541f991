#include "transfer/tasks/TransferTask.h"

#include "xmlconfig/appconfig/AppConfigDocument.h"

int ClampThreadCount(int value) {
  if (value < 1) return 1;
  return value > kTaskThreadSlots ? kTaskThreadSlots : value;
}

TaskSettings ReadTaskSettings() {
  TaskSettings settings;
  settings.thread_count = ClampThreadCount(GetThreadCount());
  settings.max_retry = GetMaxRetry();
  settings.link = GetLink();
  settings.data = GetData();
  settings.retry = GetRetry();
  settings.thread_priority = ThreadPriorityFromConfig(GetThreadPriority());
  return settings;
}
