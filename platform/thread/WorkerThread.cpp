#include "platform/thread/WorkerThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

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

std::optional<std::thread::id> BeginWorkerThread(ThreadProc proc, void* param, int priority,
                                                 unsigned /*stack_size*/) {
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
    });
    id = thread.get_id();
    thread.detach();
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  if (pinned) pthread_setaffinity_np(pthread_self(), sizeof(cpus), &cpus);
  return id;
}
