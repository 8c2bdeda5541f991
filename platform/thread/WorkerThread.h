#pragma once

#include <optional>
#include <thread>

// The procedure of a worker thread: it gets the parameter given at the start; its result is not used.
using ThreadProc = unsigned (*)(void* param);

// The thread that took a procedure, and whether it was one that waited for work (a running thread)
// rather than one made for it.
struct WorkerThreadStart {
  std::thread::id id;
  bool was_waiting = false;
};

// Runs proc(param) on a detached thread: one that finished an earlier procedure at normal priority and
// waits for more (for up to 10 s after it), or a new one. The priority only ever lowers the thread's
// scheduling priority, and is applied inside the new thread before proc runs (see
// LowerCurrentThreadPriority); work with a lowered priority always gets a new thread. Threads get the
// default stack size; stack_size is accepted for the callers' sake and ignored. The thread runs on the
// creator's CPU set: a new one starts on the creator's CPU, then takes that set, which the creator has
// again once this returns. Gives the thread, or nothing when no thread could be created.
std::optional<WorkerThreadStart> BeginWorkerThread(ThreadProc proc, void* param, int priority = 0,
                                                   unsigned stack_size = 0);

// Lowers the calling thread's priority for a Windows-style priority value: 0 and positive values
// change nothing, -1 adds 2 to the thread's nice value, -2 to -14 add 5, -15 and below make it an idle
// thread (SCHED_IDLE, or nice 19 when that is refused). Failures are ignored.
void LowerCurrentThreadPriority(int priority);
