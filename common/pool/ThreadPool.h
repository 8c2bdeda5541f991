#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/sync/Event.h"
#include "platform/sync/LokiThreading.h"
#include "platform/sync/MutexHandle.h"
#include "platform/thread/WorkerThread.h"

// States of a pool slot. A slot goes IDLE, STARTING, RUNNING, FINISHED and is then deleted by its
// owner; it is never set back to IDLE once its thread ran.
enum : int {
  THREAD_SLOT_IDLE = 0,
  THREAD_SLOT_STARTING = 1,
  THREAD_SLOT_RUNNING = 2,
  THREAD_SLOT_FINISHED = 3,
};

// Work run by a pool thread. It belongs to whoever started it and must live until its slot is
// FINISHED.
class CThreadJob {
 public:
  virtual ~CThreadJob() = default;
  virtual void Run() = 0;
};

// A job that calls a bound function: a free function or an object's member function with its
// arguments bound (Loki::BindFirst), or any other Loki::Functor<void>.
class CFunctorJob : public CThreadJob {
 public:
  explicit CFunctorJob(Loki::Functor<void> function) : function_(std::move(function)) {}
  void Run() override { function_(); }

 private:
  Loki::Functor<void> function_;
};

// One started thread. The state, job and start hand-shake are shared with the running thread, so an
// owner may delete a slot as soon as it reads FINISHED.
class ThreadSlot {
 public:
  ThreadSlot();
  // Never waits for the thread.
  ~ThreadSlot() = default;
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  int GetState();
  void SetState(int state);
  CThreadJob* GetJob();
  // Takes the slot's mutex (re-entrant), so that state and job can be read together; true when taken.
  bool Lock();
  void Unlock();

 private:
  friend class ThreadSlotPool;
  friend unsigned PoolThreadProc(void* param);

  struct Shared {
    CMutexHandle mutex;
    int state = THREAD_SLOT_IDLE;
    CThreadJob* job = nullptr;
    CEvent started;              // auto-reset, not set
    CEvent ended{true, false};   // set once the state is FINISHED
    void (*on_end)() = nullptr;  // called once the state is FINISHED
  };
  std::shared_ptr<Shared> shared_;
};

// The procedure of every pool thread; its parameter is the slot. Sets the slot RUNNING, signals the
// start, runs the job and sets the slot FINISHED.
unsigned PoolThreadProc(void* param);

// Has a thread run proc(param); gives the thread, or nothing when no thread could be had.
using ThreadSlotCreator =
    std::function<std::optional<WorkerThreadStart>(ThreadProc proc, void* param, int priority, unsigned stack_size)>;

// Ten slots, one thread per start (a waiting thread of BeginWorkerThread or a new one). Start, FreeAll
// and ReclaimFinished on one pool are called by one thread at a time (its owner serialises them).
class ThreadSlotPool {
 public:
  static constexpr int kSlotCount = 10;

  ThreadSlotPool() = default;
  // Frees the slots without waiting; a thread still running keeps what it uses.
  ~ThreadSlotPool() { FreeAll(); }
  ThreadSlotPool(const ThreadSlotPool&) = delete;
  ThreadSlotPool& operator=(const ThreadSlotPool&) = delete;

  // Takes the first missing or IDLE slot, has a thread run the job on it and returns 1 once a running
  // thread holds the job: a thread that waited for work takes it at once (the slot reads STARTING until
  // the job begins), a new thread is awaited until it runs; `slot_index`, when given, receives the
  // slot's index. Returns 0 when no slot is free (FINISHED slots are not taken) or when no thread could
  // be had; the slot is then left IDLE and `slot_index` gets -1.
  int Start(CThreadJob* job, int priority = 0, unsigned stack_size = 0, int* slot_index = nullptr);
  // Deletes every slot; does not wait. The caller has seen that no slot is busy.
  void FreeAll();

  // The state of the slot at an index; nothing where no slot exists.
  std::optional<int> SlotState(int index) const;
  // The slots that are STARTING or RUNNING.
  int BusyCount() const;
  // True while a slot is STARTING or RUNNING.
  bool AnyBusy() const { return BusyCount() > 0; }
  // Deletes every FINISHED slot so that its index can be started again; gives how many.
  int ReclaimFinished();
  // True while a slot started with `job` is STARTING or RUNNING.
  bool IsJobRunning(const CThreadJob* job) const;
  // Waits until the slot at `index` is no longer busy (or does not exist); false when `timeout_ms`
  // (INFINITE: no limit) ran out first.
  bool WaitSlot(int index, uint32_t timeout_ms) const;
  // Waits until no slot is busy; false when `timeout_ms` (INFINITE: no limit) ran out first.
  bool WaitAll(uint32_t timeout_ms) const;

  ThreadSlotCreator creator = &BeginWorkerThread;
  ThreadProc procedure = &PoolThreadProc;
  // Called on each thread of this pool right after its slot became FINISHED; null: nothing. It must
  // not use the pool, which its owner may delete as soon as it sees the slot finished.
  void (*on_thread_end)() = nullptr;
  ThreadSlot* slots[kSlotCount] = {};
  std::thread::id threads[kSlotCount] = {};
};

// The pool self-test: a sleeping job holds a global mutex for rounds x round_ms while a second job
// waits to take it; the calling thread starts them step_ms apart, polls every step_ms until neither is
// busy and frees the slots. Returns true when both jobs were started.
bool TestWorkerPool(int rounds = 20, uint32_t round_ms = 1000, uint32_t step_ms = 1000);
// The two jobs of the self-test.
void PoolTestSleepJob(int rounds, uint32_t round_ms);
void PoolTestLockJob();
