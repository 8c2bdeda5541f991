/*
 * Tests BeginWorkerThread through RecordSchedulingProc, which stores the worker's thread id,
 * kernel tid, nice value, policy and CPU set in a Seen and then signals its event; the test thread
 * waits on the event before it compares. The tests cover a run on another thread, reuse of a
 * finished thread on the creator's CPUs, lowered work that gets a thread of its own, the kept CPU
 * set, the priority mapping, and failure reporting in a memory-limited child. Waiting threads
 * outlive each test in the process, so a test that needs one first runs work and then waits with
 * AwaitIdle.
 */
#include "platform/thread/WorkerThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/sync/Event.h"

namespace {

int CurrentNice() {
  // errno is cleared because -1 is also a valid nice value.
  errno = 0;
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

int CurrentPolicy() {
  // Stays -1 when pthread_getschedparam fails.
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  return policy;
}

// done is set last, after every other field is written by the worker.
struct Seen {
  CEvent done;
  std::thread::id id;
  pid_t tid = 0;
  int nice = 0;
  int policy = -1;
  cpu_set_t cpus{};
};

unsigned RecordSchedulingProc(void* param) {
  auto* seen = static_cast<Seen*>(param);
  seen->id = std::this_thread::get_id();
  seen->tid = gettid();
  seen->nice = CurrentNice();
  seen->policy = CurrentPolicy();
  pthread_getaffinity_np(pthread_self(), sizeof(seen->cpus), &seen->cpus);
  seen->done.SetEvent();
  return 0;
}

TEST(WorkerThreadTest, RunsTheProcedureOnANewThreadWithItsParameter) {
  Seen seen;
  std::optional<WorkerThreadStart> thread = BeginWorkerThread(&RecordSchedulingProc, &seen);
  ASSERT_TRUE(thread.has_value());
  ASSERT_TRUE(seen.done.Lock(10000));
  EXPECT_EQ(seen.id, thread->id);
  EXPECT_NE(seen.id, std::this_thread::get_id());
}

// Waits until the thread that ran `seen` sleeps again: back to wait for more work.
void AwaitIdle(const Seen& seen) {
  // The state letter comes two characters after the last ')', which closes the command name; rfind
  // is used because the name itself may contain ')'.
  const std::string stat = "/proc/self/task/" + std::to_string(seen.tid) + "/stat";
  for (int i = 0; i < 10000; ++i) {
    std::string line;
    std::getline(std::ifstream(stat), line);
    const size_t end = line.rfind(')');
    // 'S' is an interruptible sleep, which the waiting thread shows while it waits for work; the
    // loop tries for roughly 10 s.
    if (end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S') return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the worker thread did not go back to wait";
}

// Runs RecordSchedulingProc for `seen` on a worker thread at `priority` and waits until it recorded.
void RunRecorded(Seen& seen, int priority = 0) {
  // A failed ASSERT returns only from this helper, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(BeginWorkerThread(&RecordSchedulingProc, &seen, priority).has_value());
  ASSERT_TRUE(seen.done.Lock(10000));
}

TEST(WorkerThreadTest, AThreadThatFinishedTakesTheNextProcedureOnTheCreatorsCpus) {
  Seen first;
  ASSERT_NO_FATAL_FAILURE(RunRecorded(first));
  AwaitIdle(first);

  cpu_set_t before;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(before), &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the lowest CPU the test thread may use.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(one), &one), 0);
  Seen second;
  const std::optional<WorkerThreadStart> thread = BeginWorkerThread(&RecordSchedulingProc, &second);
  // Restored at once: the waiting thread copied the creator's set during the call, so restoring
  // here does not change what it applies.
  pthread_setaffinity_np(pthread_self(), sizeof(before), &before);
  ASSERT_TRUE(thread.has_value());
  EXPECT_TRUE(thread->was_waiting);
  ASSERT_TRUE(second.done.Lock(10000));
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(thread->id, first.id);
  EXPECT_TRUE(CPU_EQUAL(&second.cpus, &one));
}

// Work at priority -1 must get a new thread, and that thread must not wait for more work
// afterwards; the next normal work still goes to the first thread, with its nice value unchanged.
TEST(WorkerThreadTest, LoweredWorkNeitherTakesNorLeavesAWaitingThread) {
  Seen normal;
  ASSERT_NO_FATAL_FAILURE(RunRecorded(normal));
  AwaitIdle(normal);
  Seen lowered;
  ASSERT_NO_FATAL_FAILURE(RunRecorded(lowered, -1));
  EXPECT_NE(lowered.id, normal.id);
  // The waiting thread is still the normal one, at its normal priority.
  Seen next;
  ASSERT_NO_FATAL_FAILURE(RunRecorded(next));
  EXPECT_EQ(next.id, normal.id);
  EXPECT_EQ(next.nice, normal.nice);
}

TEST(WorkerThreadTest, NewThreadAndCreatorKeepTheCreatorsCpuSet) {
  cpu_set_t before;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(before), &before), 0);
  if (CPU_COUNT(&before) < 2) GTEST_SKIP() << "the test needs at least two CPUs";
  // A creator limited to two CPUs: neither the one it runs on nor all CPUs is the right answer.
  cpu_set_t two;
  CPU_ZERO(&two);
  // Takes the two lowest CPUs in the allowed set.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof(two), &two), 0);
  // Twenty rounds, because where a new thread is placed varies from one run to the next.
  for (int round = 0; round < 20; ++round) {
    Seen seen;
    ASSERT_TRUE(BeginWorkerThread(&RecordSchedulingProc, &seen).has_value());
    cpu_set_t creator;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof(creator), &creator), 0);
    // Checked right after the call, while the worker may still be starting.
    EXPECT_TRUE(CPU_EQUAL(&creator, &two)) << "round " << round;
    ASSERT_TRUE(seen.done.Lock(10000));
    EXPECT_TRUE(CPU_EQUAL(&seen.cpus, &two)) << "round " << round;
  }
  pthread_setaffinity_np(pthread_self(), sizeof(before), &before);
}

TEST(WorkerThreadTest, PriorityOnlyLowersTheNewThread) {
  const int base_nice = CurrentNice();
  const int base_policy = CurrentPolicy();
  if (base_policy != SCHED_OTHER) GTEST_SKIP() << "the test runs under a special scheduling policy";

  struct Case {
    int priority;
    int nice_increment;
    bool idle;
  };
  // Each case gives a priority, the nice increment expected, and whether an idle thread is
  // expected; for example, a base nice of 17 with -2 expects min(22, 19) = 19.
  const Case cases[] = {{0, 0, false}, {2, 0, false}, {15, 0, false}, {-1, 2, false}, {-2, 5, false}, {-15, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priority);
    Seen seen;
    ASSERT_TRUE(BeginWorkerThread(&RecordSchedulingProc, &seen, c.priority).has_value());
    ASSERT_TRUE(seen.done.Lock(10000));
    if (c.idle) {
      // An idle thread shows SCHED_IDLE, or nice 19 when SCHED_IDLE was refused.
      EXPECT_TRUE(seen.policy == SCHED_IDLE || seen.nice == 19);
    } else {
      EXPECT_EQ(seen.policy, SCHED_OTHER);
      EXPECT_EQ(seen.nice, std::min(base_nice + c.nice_increment, 19));
    }
  }
  // The lowering runs inside the new thread, so the caller's nice value and policy must stay as
  // they were.
  EXPECT_EQ(CurrentNice(), base_nice) << "the caller's priority changed";
  EXPECT_EQ(CurrentPolicy(), base_policy);
}

// Never returns, so each thread it runs keeps its stack while the child starts more.
unsigned BlockForeverProc(void* param) {
  static_cast<CEvent*>(param)->Lock();
  return 0;
}

// A child process whose address space has no room for more thread stacks than it may have cached. The
// parent's waiting thread does not exist in the child, so it cannot take the child's work.
TEST(WorkerThreadTest, FailureToCreateAThreadIsReported) {
  Seen parent;
  ASSERT_NO_FATAL_FAILURE(RunRecorded(parent));
  // The parent's thread goes back to wait before fork, so the child inherits a list that holds it,
  // which the fork handler replaces with an empty one.
  AwaitIdle(parent);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Seen work;
    // The child's first worker exists before the memory is measured, so its stack counts in
    // `used`.
    if (!BeginWorkerThread(&RecordSchedulingProc, &work).has_value() || !work.done.Lock(10000)) _exit(3);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    // The first field of statm is the total program size in pages; times the page size, it gives
    // the bytes of address space in use.
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    // Soft and hard limits are both used + 1 MiB (1 << 20 bytes).
    rlimit limit{used + (1u << 20), used + (1u << 20)};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    static CEvent never;
    for (int started = 0; started < 64; ++started) {
      // Exit codes: 0 means a creation failure was reported, 1 means all 64 threads started, 2
      // means no limit could be set, 3 means the first work did not run.
      if (!BeginWorkerThread(&BlockForeverProc, &never).has_value()) _exit(0);
    }
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A signal, such as the abort that follows an uncaught exception, makes WIFEXITED false.
  ASSERT_TRUE(WIFEXITED(status)) << "the failure was thrown through or crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
