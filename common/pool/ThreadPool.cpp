/*
 * Runs jobs on worker threads in a fixed table of slots. Each slot's state, job, events and end
 * callback live in a shared block that both the pool and the pool thread hold, so the pool may
 * delete a slot while its thread is still ending. Start fills a slot under its mutex and hands it
 * to the creator; for a new thread it then waits on the started event. PoolThreadProc moves the
 * slot to RUNNING and then FINISHED, and sets the ended event that WaitSlot and WaitAll wait on.
 * FINISHED slots are reused only after ReclaimFinished deletes them.
 */
#include "common/pool/ThreadPool.h"

#include <chrono>

#include "platform/sync/SingleLock.h"
#include "platform/time/TickCount.h"

ThreadSlot::ThreadSlot() : shared_(std::make_shared<Shared>()) {}

int ThreadSlot::GetState() {
  CSingleLock lock(&shared_->mutex, true);
  return shared_->state;
}

void ThreadSlot::SetState(int state) {
  CSingleLock lock(&shared_->mutex, true);
  shared_->state = state;
}

CThreadJob* ThreadSlot::GetJob() {
  CSingleLock lock(&shared_->mutex, true);
  return shared_->job;
}

// Unlike GetState and GetJob, this leaves the mutex held after returning, so a caller can read
// several fields from one moment; each Lock needs one Unlock.
bool ThreadSlot::Lock() { return shared_->mutex.Lock(INFINITE); }

void ThreadSlot::Unlock() { shared_->mutex.Unlock(); }

unsigned PoolThreadProc(void* param) {
  // The slot stays busy, so it exists, until this thread sets it FINISHED; from here on only the
  // shared part is used, which this thread keeps alive.
  const std::shared_ptr<ThreadSlot::Shared> shared = static_cast<ThreadSlot*>(param)->shared_;
  CThreadJob* job;
  {
    CSingleLock lock(&shared->mutex, true);
    shared->state = THREAD_SLOT_RUNNING;
    job = shared->job;
  }
  // Set only after RUNNING is stored, so a Start that waits on it returns with the slot already
  // RUNNING.
  shared->started.SetEvent();
  // Runs outside the mutex, so GetState and IsJobRunning do not block while the job works.
  job->Run();
  void (*on_end)() = nullptr;
  {
    CSingleLock lock(&shared->mutex, true);
    shared->state = THREAD_SLOT_FINISHED;
    on_end = shared->on_end;
  }
  // Set after FINISHED is stored, so a woken WaitSlot finds the slot no longer busy. on_end was
  // read under the lock and is called last, when the owner may already have deleted the slot or
  // the pool.
  shared->ended.SetEvent();
  if (on_end != nullptr) on_end();
  return 0;
}

int ThreadSlotPool::Start(CThreadJob* job, int priority, unsigned stack_size, int* slot_index) {
  if (slot_index != nullptr) *slot_index = -1;
  int index = 0;
  // Only a missing or IDLE slot is taken; FINISHED ones are skipped until ReclaimFinished, so with
  // all ten slots busy or finished Start gives 0.
  while (index < kSlotCount && slots[index] != nullptr && slots[index]->GetState() != THREAD_SLOT_IDLE) {
    ++index;
  }
  if (index == kSlotCount) return 0;
  if (slots[index] == nullptr) slots[index] = new ThreadSlot();
  ThreadSlot* slot = slots[index];
  ThreadSlot::Shared& shared = *slot->shared_;

  // Clears any earlier signal so the wait below ends only on this thread's start.
  shared.started.ResetEvent();
  {
    CSingleLock lock(&shared.mutex, true);
    shared.state = THREAD_SLOT_STARTING;
    shared.job = job;
    shared.on_end = on_thread_end;
  }
  // Called without the slot mutex held, since the new thread takes that mutex first thing.
  std::optional<WorkerThreadStart> thread = creator(procedure, slot, priority, stack_size);
  if (!thread) {
    // A failed creation leaves the slot allocated but IDLE with no job, so the next Start takes
    // the same index.
    CSingleLock lock(&shared.mutex, true);
    shared.state = THREAD_SLOT_IDLE;
    shared.job = nullptr;
    return 0;
  }
  threads[index] = thread->id;
  // A thread that was waiting for work picks up the job on its own, so Start returns at once and
  // the slot may still read STARTING.
  if (!thread->was_waiting) {
    CSingleLock wait(&shared.started);
    wait.Lock(INFINITE);
    wait.Unlock();
  }
  if (slot_index != nullptr) *slot_index = index;
  return 1;
}

void ThreadSlotPool::FreeAll() {
  for (ThreadSlot*& slot : slots) {
    // Does not wait; a thread still running keeps the shared block alive through its own pointer.
    delete slot;
    slot = nullptr;
  }
}

std::optional<int> ThreadSlotPool::SlotState(int index) const {
  if (index < 0 || index >= kSlotCount || slots[index] == nullptr) return std::nullopt;
  return slots[index]->GetState();
}

int ThreadSlotPool::BusyCount() const {
  int busy = 0;
  for (ThreadSlot* slot : slots) {
    if (slot == nullptr) continue;
    const int state = slot->GetState();
    if (state == THREAD_SLOT_STARTING || state == THREAD_SLOT_RUNNING) ++busy;
  }
  return busy;
}

int ThreadSlotPool::ReclaimFinished() {
  int reclaimed = 0;
  for (int i = 0; i < kSlotCount; ++i) {
    if (slots[i] == nullptr || slots[i]->GetState() != THREAD_SLOT_FINISHED) continue;
    delete slots[i];
    slots[i] = nullptr;
    // The index may be taken by a new start, so its thread id is cleared too.
    threads[i] = std::thread::id();
    ++reclaimed;
  }
  return reclaimed;
}

namespace {

bool IsBusy(int state) { return state == THREAD_SLOT_STARTING || state == THREAD_SLOT_RUNNING; }

}  // namespace

bool ThreadSlotPool::IsJobRunning(const CThreadJob* job) const {
  for (ThreadSlot* slot : slots) {
    if (slot == nullptr) continue;
    // Takes the slot's mutex so that the job and the state are read from the same moment.
    CSingleLock lock(&slot->shared_->mutex, true);
    if (slot->shared_->job == job && IsBusy(slot->shared_->state)) return true;
  }
  return false;
}

bool ThreadSlotPool::WaitSlot(int index, uint32_t timeout_ms) const {
  if (index < 0 || index >= kSlotCount || slots[index] == nullptr) return true;
  // The shared part outlives the slot, so the wait is safe even when the owner deletes it meanwhile.
  const std::shared_ptr<ThreadSlot::Shared> shared = slots[index]->shared_;
  {
    CSingleLock lock(&shared->mutex, true);
    if (!IsBusy(shared->state)) return true;
  }
  return shared->ended.Lock(timeout_ms);
}

bool ThreadSlotPool::WaitAll(uint32_t timeout_ms) const {
  // One deadline covers all slots: with 50 ms, a first slot that takes 30 ms leaves about 20 ms
  // for the rest.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (int i = 0; i < kSlotCount; ++i) {
    uint32_t left = INFINITE;
    if (timeout_ms != INFINITE) {
      const auto now = std::chrono::steady_clock::now();
      left = now >= deadline
                 ? 0
                 : static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    }
    if (!WaitSlot(i, left)) return false;
  }
  return true;
}

namespace {

// Held by the sleeping job of the self-test and awaited by the other.
CMutexHandle g_pool_test_mutex;

}  // namespace

void PoolTestSleepJob(int rounds, uint32_t round_ms) {
  CSingleLock lock(&g_pool_test_mutex, true);
  for (int i = 0; i < rounds; ++i) Sleep(round_ms);
}

void PoolTestLockJob() { CSingleLock lock(&g_pool_test_mutex, true); }

bool TestWorkerPool(int rounds, uint32_t round_ms, uint32_t step_ms) {
  Loki::Functor<void, LOKI_TYPELIST_2(int, uint32_t)> sleep_job(&PoolTestSleepJob);
  // BindFirst fixes rounds and then round_ms, leaving a Functor<void> that the job can call.
  CFunctorJob sleeper(Loki::BindFirst(Loki::BindFirst(sleep_job, rounds), round_ms));
  CFunctorJob locker{Loki::Functor<void>(&PoolTestLockJob)};

  ThreadSlotPool pool;
  const int started_first = pool.Start(&sleeper, 0, 0);
  Sleep(step_ms);
  // Started while the sleeper still holds the mutex, so this job blocks until the sleeper ends;
  // the loop below returns only once both jobs are done.
  const int started_second = pool.Start(&locker, 0, 0);
  while (pool.AnyBusy()) Sleep(step_ms);
  // Reached only once no slot reads STARTING or RUNNING.
  pool.FreeAll();
  return started_first == 1 && started_second == 1;
}
