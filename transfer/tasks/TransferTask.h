#pragma once

#include <cstdint>
#include <memory>

#include "common/pool/ThreadPool.h"
#include "transfer/cache/BlockCache.h"
#include "transfer/tasks/TaskInfo.h"

// Worker threads a task may run: the slots of its thread pool.
inline constexpr int kTaskThreadSlots = 10;
// A task with fewer bytes than this to move runs one thread (4 blocks of 64 KB).
inline constexpr uint32_t kSingleThreadBelowBytes = 262144;

// One worker thread's bookkeeping.
struct TaskThreadRecord {
  uint32_t fail_tick = 0;  // the tick of the thread's last failure report
};

// The options a task reads at every Run and keeps until its next Run.
struct TaskSettings {
  int max_retry = 0;
  int link = 0;   // seconds
  int data = 0;   // seconds
  int retry = 0;  // seconds
  int thread_priority = 0;  // the thread priority for ThreadSlotPool::Start
  int thread_count = 1;     // 1 to kTaskThreadSlots
};
// Reads the options of a Run; thread_count is clamped to 1..kTaskThreadSlots (0 or less gives 1).
TaskSettings ReadTaskSettings();
int ClampThreadCount(int value);

// The base of both task kinds. The task's lock is its block cache's critical section: it guards the
// cache and the task's state, counters and retry bookkeeping.
class CTransferTask {
 public:
  virtual ~CTransferTask() = default;
  CTransferTask(const CTransferTask&) = delete;
  CTransferTask& operator=(const CTransferTask&) = delete;

  void Lock() { lock_->Lock(); }
  void Unlock() { lock_->Unlock(); }

  // Each under the task's lock.
  uint32_t GetLastActivityTick();
  bool AreWorkersIdle();
  // Worker slots that are starting or running.
  int GetRunningThreadCount();

 protected:
  // `cache` is the derived task's own cache; only its address is kept here.
  explicit CTransferTask(CLockedBlockCache& cache);
  bool AreWorkersIdleLocked() const { return !pool_ || !pool_->AnyBusy(); }
  // Waits until no worker runs.
  void WaitForIdleWorkers();
  // Waits for the workers to end and frees their pool; their jobs may be deleted after this.
  void ReleaseWorkers();

  std::unique_ptr<ThreadSlotPool> pool_;  // the workers; null before the first start
  uint32_t last_activity_tick_;

 private:
  CLockedBlockCache* lock_;
};

// Holds a task's lock for a scope.
class CTaskLock {
 public:
  explicit CTaskLock(CTransferTask& task) : task_(task) { task_.Lock(); }
  ~CTaskLock() { task_.Unlock(); }
  CTaskLock(const CTaskLock&) = delete;
  CTaskLock& operator=(const CTaskLock&) = delete;

 private:
  CTransferTask& task_;
};
