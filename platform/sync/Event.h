#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/sync/SyncTypes.h"

// A signal that threads wait for. An auto-reset event releases one waiter per SetEvent and is reset by
// the wait it satisfies; a manual-reset event stays set, releasing every waiter, until ResetEvent.
class CEvent {
 public:
  explicit CEvent(bool manual_reset = false, bool initially_set = false)
      : manual_reset_(manual_reset), set_(initially_set) {}
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  // True when the event was set within the time (0 tests once, INFINITE waits without limit).
  bool Lock(uint32_t timeout_ms = INFINITE);

 private:
  const bool manual_reset_;
  bool set_;
  std::mutex mutex_;
  std::condition_variable changed_;
};
