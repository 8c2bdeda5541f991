#include "platform/sync/Event.h"

#include <chrono>

// Waiters are woken under the lock, so that one of them may destroy the event as soon as it returns.
void CEvent::SetEvent() {
  std::lock_guard<std::mutex> guard(mutex_);
  set_ = true;
  if (manual_reset_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
}

void CEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(mutex_);
  set_ = false;
}

bool CEvent::Lock(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> guard(mutex_);
  auto is_set = [this] { return set_; };
  if (timeout_ms == 0) {
    // A test only: a timed wait would still cost a system call.
    if (!set_) return false;
  } else if (timeout_ms == INFINITE) {
    changed_.wait(guard, is_set);
  } else if (!changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms), is_set)) {
    return false;
  }
  if (!manual_reset_) set_ = false;
  return true;
}
