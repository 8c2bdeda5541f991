#pragma once

#include <cstdint>

#include "platform/sync/SyncTypes.h"

// Takes a lock, mutex or event for a scope: what Lock took is given back by Unlock or at the end of the
// scope. An event has nothing to give back.
template <class Sync>
class CSingleLock {
 public:
  explicit CSingleLock(Sync* sync, bool initial_lock = false) : sync_(sync) {
    if (initial_lock) Lock();
  }
  ~CSingleLock() { Unlock(); }
  CSingleLock(const CSingleLock&) = delete;
  CSingleLock& operator=(const CSingleLock&) = delete;

  // True when taken within the time. A critical section always waits without limit.
  bool Lock(uint32_t timeout_ms = INFINITE) {
    if (locked_) return true;
    if constexpr (requires(Sync & s, uint32_t t) { s.Lock(t); }) {
      locked_ = static_cast<bool>(sync_->Lock(timeout_ms));
    } else {
      locked_ = static_cast<bool>(sync_->Lock());
    }
    return locked_;
  }

  void Unlock() {
    if (!locked_) return;
    locked_ = false;
    if constexpr (requires(Sync & s) { s.Unlock(); }) sync_->Unlock();
  }

  bool IsLocked() const { return locked_; }

 private:
  Sync* sync_;
  bool locked_ = false;
};
