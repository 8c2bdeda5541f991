#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// Threads that are kept for the next piece of work instead of ending: at most `max_threads` of them,
// started as work comes. Work that finds every thread busy waits in order for the first one free;
// work given as `later` waits behind all other work.
// A pool is never destroyed while its threads live: the service's pools live as long as the process.
class CWorkPool {
 public:
  explicit CWorkPool(int max_threads) : max_threads_(max_threads) {}
  CWorkPool(const CWorkPool&) = delete;
  CWorkPool& operator=(const CWorkPool&) = delete;

  // Runs `work` on a thread of the pool. False only when no thread could be started and none runs.
  bool Run(std::function<void()> work, bool later = false);
  // As Run; but given by work that runs on a thread of this pool while no other work waits, `work`
  // runs next on that same thread, once the work that gave it returns (which must not wait for it).
  bool RunNext(std::function<void()> work);
  // Threads started and not ended.
  int GetThreadCount();

 private:
  void ThreadMain();

  const int max_threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::function<void()>> later_;
  int threads_ = 0;
  int idle_ = 0;
};
