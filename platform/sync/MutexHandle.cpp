#include "platform/sync/MutexHandle.h"

#include <chrono>

bool CMutexHandle::Lock(uint32_t timeout_ms) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> guard(mutex_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return true;
  }
  auto free = [this] { return depth_ == 0; };
  if (timeout_ms == INFINITE) {
    released_.wait(guard, free);
  } else if (!released_.wait_for(guard, std::chrono::milliseconds(timeout_ms), free)) {
    return false;
  }
  owner_ = self;
  depth_ = 1;
  return true;
}

bool CMutexHandle::Unlock() {
  std::unique_lock<std::mutex> guard(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    // Notified under the lock: the next owner may destroy the mutex as soon as it returns.
    released_.notify_one();
  }
  return true;
}
