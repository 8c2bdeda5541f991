/*
 * Tests the slot pool with real worker threads. Gate jobs block until the test sets their event,
 * count jobs only count their runs, and a replaced creator lets a test observe or refuse thread
 * creation. The tests check slot order, the rule that FINISHED slots are reused only after
 * ReclaimFinished, and what Start sees right after it returns. They also cover failed creation,
 * FreeAll on a partly empty table, waits with limits, thread priority and the self-test.
 * WaitFinished polls each millisecond for up to ten seconds, so a hung thread fails a test instead
 * of blocking it.
 */
#include "common/pool/ThreadPool.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Wait.h"

namespace {

using zelvano::testing::WaitUntil;

// Runs until the test opens its gate.
class GateJob : public CThreadJob {
 public:
  // ran is set before the wait, so a test can see that the job has begun while it still holds its
  // slot.
  void Run() override {
    ran = true;
    gate.Lock();
  }
  CEvent gate{true};
  std::atomic<bool> ran{false};
};

class CountJob : public CThreadJob {
 public:
  void Run() override { ++runs; }
  std::atomic<int> runs{0};
};

// Waits until the slot reads FINISHED.
bool WaitFinished(const ThreadSlotPool& pool, int index) {
  return WaitUntil([&] { return pool.SlotState(index) == THREAD_SLOT_FINISHED; }, std::chrono::seconds(10),
                   std::chrono::milliseconds(1));
}

TEST(ThreadPoolTest, FillsSlotsInOrderNeverTakesFinishedOnesAndReusesReclaimedIndex) {
  ThreadSlotPool pool;
  // Ten gate jobs fill every slot, and none ends until its gate is set.
  GateJob jobs[ThreadSlotPool::kSlotCount];
  for (int i = 0; i < ThreadSlotPool::kSlotCount; ++i) {
    ASSERT_EQ(pool.Start(&jobs[i]), 1);
    ASSERT_NE(pool.slots[i], nullptr);
    EXPECT_EQ(pool.slots[i]->GetJob(), &jobs[i]);
    EXPECT_NE(pool.threads[i], std::thread::id());
    // Slots are created one at a time: after index i is started, the next one is still missing.
    if (i + 1 < ThreadSlotPool::kSlotCount) {
      EXPECT_EQ(pool.slots[i + 1], nullptr);
    }
  }
  // An owner reads state and job together under the slot's lock; the job has begun.
  ASSERT_TRUE(WaitUntil([&] { return jobs[5].ran.load(); }, std::chrono::seconds(10), std::chrono::milliseconds(1)));
  ASSERT_TRUE(pool.slots[5]->Lock());
  EXPECT_EQ(pool.slots[5]->GetState(), THREAD_SLOT_RUNNING);
  EXPECT_EQ(pool.slots[5]->GetJob(), &jobs[5]);
  pool.slots[5]->Unlock();

  GateJob extra;
  // Every slot is busy, so an eleventh job gets 0.
  EXPECT_EQ(pool.Start(&extra), 0);
  EXPECT_TRUE(pool.AnyBusy());

  jobs[3].gate.SetEvent();
  ASSERT_TRUE(WaitFinished(pool, 3));
  // Slot 3 reads FINISHED, not IDLE, so it is still not taken.
  EXPECT_EQ(pool.Start(&extra), 0) << "a finished slot was started again";
  EXPECT_EQ(pool.ReclaimFinished(), 1);
  EXPECT_EQ(pool.slots[3], nullptr);
  EXPECT_EQ(pool.threads[3], std::thread::id());
  // After reclaiming, index 3 is missing again and is the first one Start finds.
  ASSERT_EQ(pool.Start(&extra), 1);
  ASSERT_NE(pool.slots[3], nullptr);
  EXPECT_EQ(pool.slots[3]->GetJob(), &extra);

  for (GateJob& job : jobs) job.gate.SetEvent();
  extra.gate.SetEvent();
  for (int i = 0; i < ThreadSlotPool::kSlotCount; ++i) ASSERT_TRUE(WaitFinished(pool, i));
  EXPECT_FALSE(pool.AnyBusy());
  CountJob never;
  // All slots are FINISHED and none is reclaimed, so nothing can start and the job never runs.
  EXPECT_EQ(pool.Start(&never), 0);
  EXPECT_EQ(never.runs, 0);
  pool.FreeAll();
}

TEST(ThreadPoolTest, StartReturnsOnceARunningThreadHoldsTheJobAndAFinishedSlotMayBeDeletedAtOnce) {
  ThreadSlotPool pool;
  int waiting_starts = 0;
  bool last_was_waiting = false;
  // Wraps the real creator to record whether each start reused a thread that was waiting for work.
  pool.creator = [&](ThreadProc proc, void* param, int priority, unsigned stack_size) {
    std::optional<WorkerThreadStart> thread = BeginWorkerThread(proc, param, priority, stack_size);
    last_was_waiting = thread && thread->was_waiting;
    if (last_was_waiting) ++waiting_starts;
    return thread;
  };
  CountJob job;
  for (int round = 0; round < 1000; ++round) {
    ASSERT_EQ(pool.Start(&job), 1);
    const std::optional<int> state = pool.SlotState(0);
    // A reused thread may not have picked up the job yet, so STARTING is allowed; a new thread was
    // awaited by Start, so its slot is at least RUNNING.
    if (last_was_waiting) {
      ASSERT_TRUE(state == THREAD_SLOT_STARTING || state == THREAD_SLOT_RUNNING || state == THREAD_SLOT_FINISHED)
          << "round " << round;
    } else {
      ASSERT_TRUE(state == THREAD_SLOT_RUNNING || state == THREAD_SLOT_FINISHED) << "round " << round;
    }
    ASSERT_TRUE(WaitFinished(pool, 0));
    // Reclaiming each round frees index 0, so every round uses the same slot.
    ASSERT_EQ(pool.ReclaimFinished(), 1);
  }
  EXPECT_EQ(job.runs, 1000);
  // A finished job's thread waits for the next one: most starts find it.
  EXPECT_GT(waiting_starts, 500);
}

TEST(ThreadPoolTest, FailingCreatorGivesZeroAtOnceAndLeavesTheSlotFree) {
  ThreadSlotPool pool;
  int calls = 0;
  pool.creator = [&calls](ThreadProc, void*, int, unsigned) -> std::optional<WorkerThreadStart> {
    ++calls;
    return std::nullopt;
  };
  CountJob job;
  EXPECT_EQ(pool.Start(&job), 0);
  EXPECT_EQ(calls, 1);
  // The slot made for the failed start stays, IDLE and without a job.
  EXPECT_EQ(pool.SlotState(0), THREAD_SLOT_IDLE);
  EXPECT_EQ(pool.slots[0]->GetJob(), nullptr);
  EXPECT_FALSE(pool.AnyBusy());

  pool.creator = &BeginWorkerThread;
  ASSERT_EQ(pool.Start(&job), 1);
  ASSERT_TRUE(WaitFinished(pool, 0));
  EXPECT_EQ(job.runs, 1);
  // The second start reused slot 0, so no slot 1 was ever made.
  EXPECT_EQ(pool.SlotState(1), std::nullopt);
}

TEST(ThreadPoolTest, FreeAllSkipsMissingSlotsAndCanBeRepeated) {
  ThreadSlotPool pool;
  CountJob job;
  GateJob held;
  ASSERT_EQ(pool.Start(&job), 1);
  ASSERT_EQ(pool.Start(&held), 1);
  ASSERT_EQ(pool.Start(&job), 1);
  ASSERT_TRUE(WaitFinished(pool, 0));
  ASSERT_TRUE(WaitFinished(pool, 2));
  // Slots 0 and 2 finished and are deleted; slot 1 still holds the gated job.
  EXPECT_EQ(pool.ReclaimFinished(), 2);
  EXPECT_EQ(pool.slots[0], nullptr);
  EXPECT_NE(pool.slots[1], nullptr);
  held.gate.SetEvent();
  ASSERT_TRUE(WaitFinished(pool, 1));
  pool.FreeAll();
  for (ThreadSlot* slot : pool.slots) EXPECT_EQ(slot, nullptr);
  // A second FreeAll finds only missing slots and changes nothing.
  pool.FreeAll();
  for (ThreadSlot* slot : pool.slots) EXPECT_EQ(slot, nullptr);
}

// An owner learns where a job runs, whether it still runs, and waits for its end with a time limit.
TEST(ThreadPoolTest, TellsWhereAJobRunsAndWaitsForItsEnd) {
  ThreadSlotPool pool;
  GateJob first;
  GateJob second;
  CountJob quick;
  int slot = -2;
  ASSERT_EQ(pool.Start(&first, 0, 0, &slot), 1);
  EXPECT_EQ(slot, 0);
  ASSERT_EQ(pool.Start(&quick, 0, 0, &slot), 1);
  EXPECT_EQ(slot, 1);
  ASSERT_TRUE(pool.WaitSlot(1, 10000));
  EXPECT_EQ(pool.SlotState(1), THREAD_SLOT_FINISHED);
  EXPECT_FALSE(pool.IsJobRunning(&quick)) << "a finished slot still holds the job";
  ASSERT_EQ(pool.Start(&second, 0, 0, &slot), 1);
  // Slot 1 is FINISHED, not IDLE, so the next start passes over it.
  EXPECT_EQ(slot, 2) << "the finished slot is not taken";
  EXPECT_TRUE(pool.IsJobRunning(&first));
  EXPECT_TRUE(pool.IsJobRunning(&second));

  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(pool.WaitSlot(0, 50));
  EXPECT_FALSE(pool.WaitAll(50));
  // Both waits run out at 50 ms each, so together they take at least 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
  EXPECT_TRUE(pool.WaitSlot(7, 0)) << "a missing slot has ended";

  first.gate.SetEvent();
  ASSERT_TRUE(pool.WaitSlot(0, 10000));
  EXPECT_FALSE(pool.IsJobRunning(&first));
  EXPECT_TRUE(pool.IsJobRunning(&second));
  // Slot 2 still runs and a zero limit gives no time, so this returns false at once.
  EXPECT_FALSE(pool.WaitAll(0));
  second.gate.SetEvent();
  ASSERT_TRUE(pool.WaitAll(10000));
  EXPECT_FALSE(pool.AnyBusy());

  // The slot a start could not use is reported as none.
  GateJob held[ThreadSlotPool::kSlotCount];
  // Frees slots 0 to 2, so the ten held jobs can take every index and the eleventh start finds
  // none.
  pool.ReclaimFinished();
  for (GateJob& job : held) pool.Start(&job);
  EXPECT_EQ(pool.Start(&quick, 0, 0, &slot), 0);
  EXPECT_EQ(slot, -1);
  for (GateJob& job : held) job.gate.SetEvent();
  ASSERT_TRUE(pool.WaitAll(10000));
}

class SchedulingJob : public CThreadJob {
 public:
  void Run() override {
    // getpriority can return -1 as a real nice value, so errno is cleared before the call.
    errno = 0;
    nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
  }
  int nice = 0;
  int policy = -1;
};

TEST(ThreadPoolTest, JobRunsAtItsLoweredPriority) {
  int base_policy = -1;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &base_policy, &param);
  if (base_policy != SCHED_OTHER) GTEST_SKIP() << "the test runs under a special scheduling policy";
  errno = 0;
  const int base_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));

  ThreadSlotPool pool;
  SchedulingJob idle;
  SchedulingJob below;
  ASSERT_EQ(pool.Start(&idle, -15), 1);
  ASSERT_EQ(pool.Start(&below, -1), 1);
  ASSERT_TRUE(WaitFinished(pool, 0));
  ASSERT_TRUE(WaitFinished(pool, 1));
  // The test expects priority -15 to give the idle policy or the lowest nice value, 19, and -1 to
  // raise the nice value by 2 above the caller's, capped at 19.
  EXPECT_TRUE(idle.policy == SCHED_IDLE || idle.nice == 19);
  EXPECT_EQ(below.policy, SCHED_OTHER);
  EXPECT_EQ(below.nice, std::min(base_nice + 2, 19));
}

TEST(ThreadPoolTest, SelfTestEndsOnceBothJobsAreDone) {
  const auto start = std::chrono::steady_clock::now();
  // With 3 rounds of 20 ms the sleeper holds the mutex for at least 60 ms, and TestWorkerPool
  // waits for both jobs, so it cannot return sooner.
  EXPECT_TRUE(TestWorkerPool(3, 20, 5));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

}  // namespace
