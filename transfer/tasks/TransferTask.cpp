/*
 * Holds the shared base of both task kinds: settings read per run, record values, and a task's
 * state, workers and retries, guarded by the block cache's lock that CTaskLock holds. A run resets
 * counters and the cache's stop under the lock, then StartJobs starts pool jobs outside it.
 * Workers report through NoteWorkerResultLocked, which fills retry_queue_ and pending_retries. The
 * manager's tick then calls IsRetryDueLocked and RetryOrFailLocked, which restart one idle job per
 * due retry or fail a stalled task. Stopping goes through PauseWorkers or StopForDeletion, then
 * WaitForIdleWorkers and ReleaseWorkers.
 */
#include "transfer/tasks/TransferTask.h"

#include <algorithm>

#include "transfer/tasks/TaskTick.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

// For example, 0 or -3 gives 1, 4 stays 4, and 25 gives kTaskThreadSlots (10), so thread_count
// always indexes inside the jobs_ and thread_records_ arrays.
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

// The counts come from the caller, so each task kind fills its own counter; the fourteenth value
// is always 0 here.
TaskRecordValues TaskRecordValuesOf(const TaskInfo& info, uint32_t download_count, uint32_t write_count, int state) {
  return TaskRecordValues{info.server_ip,
                          info.server_port,
                          info.username,
                          info.password,
                          info.task_type,
                          info.filename,
                          info.save_pathname,
                          info.filesize,
                          download_count,
                          info.block_count,
                          write_count,
                          info.source_file,
                          info.comment,
                          0,
                          state};
}

int ResumableTaskState(int state) {
  switch (state) {
    case TASK_STATE_WAITING:
    case TASK_STATE_PAUSED:
    case TASK_STATE_RESUME:
    case TASK_STATE_FAILED: return state;
    default: return TASK_STATE_RESUME;
  }
}

// The four login fields are copied under the lock, so a worker never reads a login the UI is
// halfway through editing.
TaskLogin ReadTaskLogin(const TaskInfo& info, CLockedBlockCache& lock) {
  lock.Lock();
  TaskLogin login{info.server_ip, info.server_port, info.username, info.password};
  lock.Unlock();
  return login;
}

// Only the cache's address is kept and nothing is called on it here. The activity tick starts at
// construction, so a task that never ran still has an age.
CTransferTask::CTransferTask(CLockedBlockCache& cache, TaskRetryRules rules)
    : last_activity_tick_(TaskTickNow()), lock_(&cache), rules_(rules) {}

void CTransferTask::SetState(int state) {
  CTaskLock lock(*this);
  state_ = state;
  last_activity_tick_ = TaskTickNow();
}

uint32_t CTransferTask::GetLastActivityTick() {
  CTaskLock lock(*this);
  return last_activity_tick_;
}

uint32_t CTransferTask::GetStartTick() {
  CTaskLock lock(*this);
  return info_.start_tick;
}

uint32_t CTransferTask::GetStartBytes() {
  CTaskLock lock(*this);
  return start_bytes_;
}

// Recording moved_at_start_ lets SampleRate count only what moved in this run, and the new
// start_tick makes SampleRate drop the older samples.
void CTransferTask::MarkRunStartLocked(uint32_t done) {
  info_.start_tick = TaskTickNow();
  start_bytes_ = done;
  moved_at_start_ = BytesMovedLocked();
}

// The three values are copied under the lock and sampled outside it; rate_ and rate_start_tick_
// are touched only here.
std::optional<uint32_t> CTransferTask::SampleRate() {
  uint32_t start_tick = 0;
  uint64_t at_start = 0;
  uint64_t moved = 0;
  {
    CTaskLock lock(*this);
    start_tick = info_.start_tick;
    at_start = moved_at_start_;
    moved = BytesMovedLocked();
  }
  // A changed start tick means a new run. For example, a run started at tick 5000 with 1 MB
  // already moved seeds the sample (5000, 1 MB), so its rate counts only newer bytes.
  if (rate_start_tick_ != start_tick) {
    rate_.Reset();
    rate_.Sample(start_tick, at_start);
    rate_start_tick_ = start_tick;
  }
  rate_.Sample(TaskTickNow(), moved);
  return rate_.Rate(GetTaskTimeLimits().speed_min_elapsed_ms);
}

uint16_t CTransferTask::GetRetriesDone() {
  CTaskLock lock(*this);
  return info_.retries_done;
}

bool CTransferTask::AreWorkersIdle() {
  CTaskLock lock(*this);
  return AreWorkersIdleLocked();
}

int CTransferTask::GetRunningThreadCount() {
  CTaskLock lock(*this);
  return pool_ ? pool_->BusyCount() : 0;
}

// index must be below kTaskThreadSlots; false when there is no pool or no job.
bool CTransferTask::IsJobRunningLocked(int index) const {
  return pool_ && jobs_[index] && pool_->IsJobRunning(jobs_[index].get());
}

bool CTransferTask::HasJobs() const {
  return std::any_of(std::begin(jobs_), std::end(jobs_), [](const auto& job) { return job != nullptr; });
}

void CTransferTask::PauseWorkers() {
  CTaskLock lock(*this);
  state_ = TASK_STATE_PAUSED;
  lock_->SetStop();
  link_stopper_.Stop();
}

void CTransferTask::ClearStopLocked() {
  lock_->ClearStop();
  link_stopper_.Reset();
}

int CTransferTask::StartJobs() {
  int before = TASK_STATE_WAITING;
  {
    CTaskLock lock(*this);
    before = state_;
    state_ = TASK_STATE_RUNNING;
  }
  int started = 0;
  for (int i = 0; i < thread_count_; ++i) {
    if (pool_ && jobs_[i] && pool_->Start(jobs_[i].get(), settings_.thread_priority) == 1) ++started;
  }
  CTaskLock lock(*this);
  // The earlier state comes back only if no worker changed it meanwhile. For example, a paused
  // task whose start ran no job stays paused, while a worker's finished is kept.
  if (started == 0 && state_ == TASK_STATE_RUNNING) state_ = before;
  last_activity_tick_ = TaskTickNow();
  return started;
}

int CTransferTask::RestartJobs(uint32_t remaining, uint32_t done) {
  {
    CTaskLock lock(*this);
    info_.pending_retries = 0;
    info_.retries_done = 0;
    retry_queue_.clear();
    ClearStopLocked();
    MarkRunStartLocked(done);
    if (pool_) pool_->ReclaimFinished();
    // For example, 100000 bytes remaining is below 262144, so one thread runs; 300000 uses
    // settings_.thread_count.
    thread_count_ = remaining < kSingleThreadBelowBytes ? 1 : settings_.thread_count;
  }
  return StartJobs();
}

CString TaskFailureText(TaskFailure failure, const CString& address, int port, bool download) {
  switch (failure) {
    // Only the connect failure names the address and port; the refusal text depends on the
    // transfer's direction.
    case TaskFailure::kCannotConnect: return CString().Format(u"连接服务器 %s %d 失败", address, port);
    case TaskFailure::kRefused:
      return download ? CString(u"服务器拒绝了下载请求: 用户名或密码不对, 没有下载权限, 或者没有这个文件")
                      : CString(
                            u"服务器拒绝了上传请求: 用户名或密码不对, 没有上传权限, 对方已有同名文件, "
                            u"或者对方无法写入这个文件");
    case TaskFailure::kBrokenOff: return CString(u"服务器断开了连接, 或者没有应答");
    case TaskFailure::kSendFailed: return CString(u"向服务器发送数据失败");
    case TaskFailure::kNone: break;
  }
  return CString();
}

TaskFailure CTransferTask::GetLastFailure() {
  CTaskLock lock(*this);
  return last_failure_;
}

void CTransferTask::NoteWorkerResultLocked(int thread, int result, uint32_t now, TaskFailure failure) {
  if (failure != TaskFailure::kNone) last_failure_ = failure;
  // Results 1 to 4 queue the thread; only 2 to 4 raise pending_retries. Other nonzero results just
  // stamp fail_tick, and a thread outside 0..9 is left out of all of it.
  if (result != 0 && thread >= 0 && thread < kTaskThreadSlots) {
    thread_records_[thread].fail_tick = now;
    if (result >= 1 && result <= 4) retry_queue_.push_back(thread);
    if (result >= 2 && result <= 4) ++info_.pending_retries;
  }
  last_activity_tick_ = now;
}

void CTransferTask::FailWhenStalledLocked(bool complete, uint32_t now) {
  if (state_ == TASK_STATE_RUNNING && AreWorkersIdleLocked() && !complete) {
    state_ = TASK_STATE_FAILED;
    last_activity_tick_ = now;
  }
}

bool CTransferTask::IsRetryDueLocked(bool complete) {
  const uint32_t now = TaskTickNow();
  if (info_.pending_retries == 0) {
    // Every worker ended with nothing left to retry while data is missing: nothing will bring it.
    FailWhenStalledLocked(complete, now);
    return false;
  }
  // When the limit is spent and the task has failed, pending retries are dropped, so later ticks
  // stop asking.
  if (info_.retries_done >= settings_.max_retry) {
    FailWhenStalledLocked(complete, now);
    if (state_ == TASK_STATE_FAILED) info_.pending_retries = 0;
    return false;
  }
  // A retry whose restart found no thread to start goes again once the workers are idle.
  if (retry_queue_.empty()) return AreWorkersIdleLocked();
  // Unsigned subtraction keeps the elapsed time right across a tick wraparound.
  const uint32_t elapsed = now - thread_records_[retry_queue_.front()].fail_tick;
  const uint64_t delay = static_cast<uint64_t>(std::max(settings_.retry, 0)) * 1000u;
  // With retry = 5 the delay is 5000 ms. When due_at_delay is set, an elapsed time of 5000 is due;
  // without it, 5001 is the first due value.
  if (rules_.due_at_delay ? elapsed < delay : elapsed <= delay) return false;
  // Only the oldest failed thread leaves the queue, so each due call yields one retry.
  retry_queue_.erase(retry_queue_.begin());
  return true;
}

void CTransferTask::RetryOrFailLocked(bool complete) {
  if (info_.retries_done >= settings_.max_retry) {
    FailWhenStalledLocked(complete, TaskTickNow());
    return;
  }
  // A retry counts only when it started a thread.
  if (RestartOneThread()) {
    ++info_.retries_done;
    if (info_.pending_retries > 0) --info_.pending_retries;
  }
}

int CTransferTask::FindRestartableThread() {
  CTaskLock lock(*this);
  // The min keeps jobs_ indexing inside its slots.
  const int limit = std::min(thread_count_, kTaskThreadSlots);
  for (int i = 0; i < limit; ++i) {
    if (jobs_[i] && !IsJobRunningLocked(i)) return i;
  }
  return -1;
}

bool CTransferTask::RestartOneThread() {
  CTaskLock lock(*this);
  const int index = FindRestartableThread();
  if (pool_) pool_->ReclaimFinished();
  const int priority = rules_.restart_at_task_priority ? settings_.thread_priority : 0;
  const bool started = index != -1 && pool_ && pool_->Start(jobs_[index].get(), priority) == 1;
  // A retry that starts a thread makes a failed or stalled task running again.
  if (started) state_ = TASK_STATE_RUNNING;
  last_activity_tick_ = TaskTickNow();
  return started;
}

void CTransferTask::StopForDeletion() {
  const int state = GetState();
  // A failed task has its cache and streams stopped without being marked paused, so its state
  // stays failed. Waiting and paused tasks are not stopped again.
  if (state == TASK_STATE_FAILED) {
    CTaskLock lock(*this);
    lock_->SetStop();
    link_stopper_.Stop();
  } else if (state != TASK_STATE_WAITING && state != TASK_STATE_PAUSED) {
    PauseWorkers();
  }
  WaitForIdleWorkers();
}

void CTransferTask::WaitForIdleWorkers() {
  // Each worker ends by itself: a stopped cache hands out no page, a stop shuts the workers' streams
  // down, and a connect is bounded by the link limit.
  if (pool_) pool_->WaitAll(INFINITE);
}

// The workers are awaited before the pool is freed, so no job is destroyed while it runs; the jobs
// are reset after the pool.
void CTransferTask::ReleaseWorkers() {
  WaitForIdleWorkers();
  if (pool_) {
    pool_->FreeAll();
    pool_.reset();
  }
  for (std::unique_ptr<CThreadJob>& job : jobs_) job.reset();
}
