#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/pool/ThreadPool.h"
#include "transfer/cache/BlockCache.h"
#include "transfer/links/LinkStream.h"
#include "transfer/tasks/TaskInfo.h"
#include "transfer/tasks/TransferRate.h"
#include "xmlconfig/tasks/TaskDocument.h"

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
  int link = 0;             // seconds
  int data = 0;             // seconds
  int retry = 0;            // seconds
  int thread_priority = 0;  // the thread priority for ThreadSlotPool::Start
  int thread_count = 1;     // 1 to kTaskThreadSlots
};
// Reads the options of a Run; thread_count is clamped to 1..kTaskThreadSlots (0 or less gives 1).
TaskSettings ReadTaskSettings();
int ClampThreadCount(int value);

// The 15 values of the task's record: `info` with these counts and this state.
TaskRecordValues TaskRecordValuesOf(const TaskInfo& info, uint32_t download_count, uint32_t write_count, int state);
// The state a record keeps for the next start of the program: waiting, paused, resume and failed stay;
// any other (running, finished but not yet gone, or a value no task has) is resume, so that the task
// goes on by itself and ends.
int ResumableTaskState(int state);

// The peer a worker connects to and the login it gives.
struct TaskLogin {
  CString address;
  int port = 0;
  CString user;
  CString password;
};
// The login of the task record `info`, read under `lock` (the task's lock), under which the user
// interface also edits it.
TaskLogin ReadTaskLogin(const TaskInfo& info, CLockedBlockCache& lock);

// Why a worker of a task failed last.
enum class TaskFailure {
  kNone,
  kCannotConnect,  // the peer could not be reached
  kRefused,        // the peer ended the connection without answering its first request (an upload's
                   // receiver also so when it holds the file or cannot write it)
  kBrokenOff,      // the peer ended the connection, or stopped answering, in the middle
  kSendFailed,     // what was sent did not reach the peer
};
// The words of `failure` for the task list and the operation log; empty for kNone.
CString TaskFailureText(TaskFailure failure, const CString& address, int port, bool download);

// Where the two task kinds differ in their retries.
struct TaskRetryRules {
  // A failed thread is due for its retry once `retry` seconds have passed (true), or only after more
  // than that (false).
  bool due_at_delay;
  // A retried thread runs at the task's thread priority (true) or at normal priority (false).
  bool restart_at_task_priority;
};

// The base of both task kinds: their record, state, workers and retries, kept the same way. The task's
// lock is its block cache's critical section: it guards the cache and the task's state, counters and
// retry bookkeeping. Workers report under it; the UI thread reads and writes under it, and writes list
// rows only outside it.
class CTransferTask {
 public:
  virtual ~CTransferTask() = default;
  CTransferTask(const CTransferTask&) = delete;
  CTransferTask& operator=(const CTransferTask&) = delete;

  void Lock() { lock_->Lock(); }
  void Unlock() { lock_->Unlock(); }

  // The record; the managers and the views read and fill its fields directly on the UI thread.
  TaskInfo* GetInfo() { return &info_; }

  // Read without the lock: the managers scan every task's state on each settle.
  int GetState() const { return state_; }
  // Each under the task's lock.
  // Sets the state and the activity tick (the start command passes resume, a restore the stored state).
  void SetState(int state);
  uint32_t GetLastActivityTick();
  uint32_t GetStartTick();
  // The bytes done when the task last started; its speed counts only what moved since.
  uint32_t GetStartBytes();
  uint16_t GetRetriesDone();
  bool AreWorkersIdle();
  // Worker slots that are starting or running.
  int GetRunningThreadCount();
  // The first thread below the thread count whose job exists and is not running; -1 when none.
  int FindRestartableThread();
  // Starts that thread again (reclaiming the finished slots first); true when it runs.
  bool RestartOneThread();
  // Why a worker failed last, unless pages moved since (kNone).
  TaskFailure GetLastFailure();
  // UI thread: the failure the task's row and the operation log told last; Tell... records it.
  TaskFailure GetToldFailure() const { return told_failure_; }
  void SetToldFailure(TaskFailure failure) { told_failure_ = failure; }
  // The rate of this run over its last few seconds, with a sample taken now (UI thread, once per
  // tick); nothing until the run's samples span GetTaskTimeLimits().speed_min_elapsed_ms. A new run
  // starts from what it had moved when it started.
  std::optional<uint32_t> SampleRate();

 protected:
  // `cache` is the derived task's own cache; only its address is kept here.
  CTransferTask(CLockedBlockCache& cache, TaskRetryRules rules);

  bool AreWorkersIdleLocked() const { return !pool_ || !pool_->AnyBusy(); }
  bool IsJobRunningLocked(int index) const;
  bool HasJobs() const;
  // State paused, the cache stopped and the workers' streams shut down: a worker ends at once, giving
  // back the pages it had under way.
  void PauseWorkers();
  // Under the lock, before workers start: the cache goes again and their streams may be added.
  void ClearStopLocked();
  // Starts the existing jobs below thread_count_ at the task's priority, outside the task's lock, which
  // each new worker takes first. The state is running before the first one starts, so that a worker
  // that finishes the file at once keeps its finished; when none starts, the state goes back. Gives how
  // many run; a Run that started any gives running, the state they started in. Called without the lock.
  int StartJobs();
  // A restart of the existing jobs with `done` bytes already moved: counters cleared, finished slots
  // reclaimed, the cache going again; one thread when fewer than kSingleThreadBelowBytes of `remaining`
  // are left; then StartJobs. Called without the lock.
  int RestartJobs(uint32_t remaining, uint32_t done);
  // The start of a run: now, with `done` bytes already moved.
  void MarkRunStartLocked(uint32_t done);
  // A counter of the bytes this task moved, which only grows within a run; under the lock.
  virtual uint64_t BytesMovedLocked() = 0;

  // A worker's report: a failed thread (result 1 to 4) waits for a retry, and results 2 to 4 count as
  // pending retries, `failure` telling why. Sets the activity tick.
  void NoteWorkerResultLocked(int thread, int result, uint32_t now, TaskFailure failure = TaskFailure::kNone);
  // Pages moved: the last failure is over.
  void NoteProgressLocked() { last_failure_ = TaskFailure::kNone; }
  // Data is missing (`complete` false), no worker runs and the task is running: it fails.
  void FailWhenStalledLocked(bool complete, uint32_t now);
  // The retry operations of the manager's tick, with `complete` telling whether every byte moved.
  bool IsRetryDueLocked(bool complete);
  void RetryOrFailLocked(bool complete);

  // Before a task leaves: one that still works is paused (a failed one stays failed, with its cache
  // stopped), then its workers are awaited.
  void StopForDeletion();
  // Waits until no worker runs.
  void WaitForIdleWorkers();
  // Waits for the workers to end, then frees their pool and jobs.
  void ReleaseWorkers();

  TaskInfo info_;
  // Written under the task's lock.
  std::atomic<int> state_{TASK_STATE_WAITING};
  uint32_t last_activity_tick_;
  std::vector<int> retry_queue_;          // oldest first; not a deque, which takes memory even while empty
  std::unique_ptr<ThreadSlotPool> pool_;  // the workers; null before the first start
  std::unique_ptr<CThreadJob> jobs_[kTaskThreadSlots];
  TaskThreadRecord thread_records_[kTaskThreadSlots];
  TaskSettings settings_;
  int thread_count_ = 1;         // threads of the last start
  uint32_t start_bytes_ = 0;     // bytes done at the last start
  uint64_t moved_at_start_ = 0;  // BytesMovedLocked at the last start
  TaskFailure last_failure_ = TaskFailure::kNone;
  // The streams of the running workers, which a stop shuts down.
  CLinkStopper link_stopper_;

 private:
  // UI thread only: the samples of the run that started at rate_start_tick_.
  CTransferRate rate_;
  std::optional<uint32_t> rate_start_tick_;
  TaskFailure told_failure_ = TaskFailure::kNone;
  CLockedBlockCache* lock_;
  TaskRetryRules rules_;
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
