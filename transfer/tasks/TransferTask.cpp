#include "transfer/tasks/TransferTask.h"

#include "transfer/tasks/TaskTick.h"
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

CTransferTask::CTransferTask(CLockedBlockCache& cache) : last_activity_tick_(TaskTickNow()), lock_(&cache) {}

uint32_t CTransferTask::GetLastActivityTick() {
  CTaskLock lock(*this);
  return last_activity_tick_;
}

bool CTransferTask::AreWorkersIdle() {
  CTaskLock lock(*this);
  return AreWorkersIdleLocked();
}

int CTransferTask::GetRunningThreadCount() {
  CTaskLock lock(*this);
  return pool_ ? pool_->BusyCount() : 0;
}

void CTransferTask::WaitForIdleWorkers() {
  // Each worker ends by itself: a stopped cache hands out no page and every network call is bounded.
  if (pool_) pool_->WaitAll(INFINITE);
}

void CTransferTask::ReleaseWorkers() {
  WaitForIdleWorkers();
  if (pool_) {
    pool_->FreeAll();
    pool_.reset();
  }
}
