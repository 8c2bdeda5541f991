#pragma once

#include <mutex>

// A lock that its owning thread may take again; each Lock needs its Unlock.
class CCriticalSection {
 public:
  CCriticalSection() = default;
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  // Waits until the lock is taken; returns 1.
  int Lock() {
    mutex_.lock();
    return 1;
  }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};
