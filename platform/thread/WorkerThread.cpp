#include "platform/thread/WorkerThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

namespace {

constexpr int kLowestNice = 19;

void AddToNice(int increment) {
  const id_t tid = static_cast<id_t>(gettid());
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return;
  setpriority(PRIO_PROCESS, tid, std::min(current + increment, kLowestNice));
}

// Saves the calling thread's CPU set in `saved` and limits the thread to the CPU it runs on; false
// (and nothing changed) when either step fails.
bool PinToCurrentCpu(cpu_set_t& saved) {
  if (pthread_getaffinity_np(pthread_self(), sizeof(saved), &saved) != 0) return false;
  const int cpu = sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
}

}  // namespace

void LowerCurrentThreadPriority(int priority) {
  if (priority >= 0) return;
  if (priority == -1) {
    AddToNice(2);
  } else if (priority > -15) {
    AddToNice(5);
  } else {
    sched_param param{};
    param.sched_priority = 0;
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) AddToNice(kLowestNice);
  }
}

namespace {

// A thread that ran its procedure at normal priority waits a while for the next one, so that a program
// that starts a short worker for each file reuses its threads instead of creating one each time.
constexpr auto kIdleLife = std::chrono::seconds(10);
constexpr size_t kMostIdle = 64;

struct IdleThread {
  std::condition_variable wake;
  std::thread::id id;
  ThreadProc proc = nullptr;  // set by the one that hands it work
  void* param = nullptr;
  cpu_set_t cpus;    // the set it runs on
  cpu_set_t wanted;  // the set of the thread that handed it work
  bool has_wanted = false;
};

struct IdleThreads {
  std::mutex mutex;
  // The one that waited least last; shared with the one that hands it work, which wakes it after
  // letting go of the lock.
  std::vector<std::shared_ptr<IdleThread>> waiting;
};

IdleThreads* g_idle = nullptr;
std::once_flag g_idle_made;

// Never destroyed: threads may still wait on it while the process exits. A child process starts with
// none, since the parent's waiting threads do not exist in it.
IdleThreads& Idle() {
  std::call_once(g_idle_made, [] {
    g_idle = new IdleThreads;
    pthread_atfork(nullptr, nullptr, [] { g_idle = new IdleThreads; });
  });
  return *g_idle;
}

// Hands proc(param) to a waiting thread; its id, or nothing when none waits.
std::optional<std::thread::id> HandToIdleThread(ThreadProc proc, void* param) {
  IdleThreads& idle = Idle();
  cpu_set_t cpus;
  const bool has_cpus = pthread_getaffinity_np(pthread_self(), sizeof(cpus), &cpus) == 0;
  std::shared_ptr<IdleThread> thread;
  {
    std::lock_guard<std::mutex> lock(idle.mutex);
    if (idle.waiting.empty()) return std::nullopt;
    thread = std::move(idle.waiting.back());
    idle.waiting.pop_back();
    thread->proc = proc;
    thread->param = param;
    thread->has_wanted = has_cpus;
    if (has_cpus) thread->wanted = cpus;
  }
  thread->wake.notify_one();
  return thread->id;
}

// After the first procedure: waits for more work until kIdleLife passes without any, or more than
// kMostIdle threads wait already.
void WaitForMoreWork() {
  IdleThreads& idle = Idle();
  const std::shared_ptr<IdleThread> shared = std::make_shared<IdleThread>();
  IdleThread& self = *shared;
  self.id = std::this_thread::get_id();
  if (pthread_getaffinity_np(pthread_self(), sizeof(self.cpus), &self.cpus) != 0) return;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(idle.mutex);
      if (idle.waiting.size() >= kMostIdle) return;
      idle.waiting.push_back(shared);
      if (!self.wake.wait_for(lock, kIdleLife, [&self] { return self.proc != nullptr; })) {
        idle.waiting.erase(std::find(idle.waiting.begin(), idle.waiting.end(), shared));
        return;
      }
    }
    if (self.has_wanted && !CPU_EQUAL(&self.wanted, &self.cpus) &&
        pthread_setaffinity_np(pthread_self(), sizeof(self.wanted), &self.wanted) == 0) {
      self.cpus = self.wanted;
    }
    const ThreadProc proc = self.proc;
    void* const param = self.param;
    self.proc = nullptr;
    proc(param);
  }
}

}  // namespace

std::optional<WorkerThreadStart> BeginWorkerThread(ThreadProc proc, void* param, int priority,
                                                   unsigned /*stack_size*/) {
  // A thread whose priority was lowered keeps it, so only normal work goes to a waiting thread.
  if (priority >= 0) {
    if (std::optional<std::thread::id> id = HandToIdleThread(proc, param)) return WorkerThreadStart{*id, true};
  }
  // The new thread is created on the creator's CPU, which a creator waiting for its start gives up at
  // once; placed elsewhere on a busy machine, it may wait a whole time slice. The thread takes back
  // the creator's CPU set before anything else, and so does the creator.
  cpu_set_t cpus;
  const bool pinned = PinToCurrentCpu(cpus);
  std::optional<std::thread::id> id;
  try {
    std::thread thread([proc, param, priority, pinned, cpus] {
      if (pinned) pthread_setaffinity_np(pthread_self(), sizeof(cpus), &cpus);
      LowerCurrentThreadPriority(priority);
      proc(param);
      if (priority >= 0) WaitForMoreWork();
    });
    id = thread.get_id();
    thread.detach();
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (pinned) pthread_setaffinity_np(pthread_self(), sizeof(cpus), &cpus);
  if (!id) return std::nullopt;
  return WorkerThreadStart{*id, false};
}
