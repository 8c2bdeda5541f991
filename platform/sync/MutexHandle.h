#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/sync/SyncTypes.h"

// An unnamed mutex with timed waits. Its owning thread may take it again; each Lock needs its Unlock.
class CMutexHandle {
 public:
  CMutexHandle() = default;
  CMutexHandle(const CMutexHandle&) = delete;
  CMutexHandle& operator=(const CMutexHandle&) = delete;

  // True when the mutex was taken within the time (0 tries once, INFINITE waits without limit).
  bool Lock(uint32_t timeout_ms = INFINITE);
  // False when the calling thread does not own the mutex.
  bool Unlock();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  unsigned depth_ = 0;
};
