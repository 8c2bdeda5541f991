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
  try {
    std::thread thread([proc, param, priority] {
      LowerCurrentThreadPriority(priority);
      proc(param);
    });
    const std::thread::id id = thread.get_id();
    thread.detach();
    return id;
  } catch (const std::system_error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}
