#pragma once

#include "platform/fs/InstanceLock.h"
#include "platform/text/CString.h"

// Tells a second instance of the program that one already runs: holds the per-user lock of the name
// for the guard's life. The application object passes the product name "Zelvano".
class CSingleInstanceGuard {
 public:
  explicit CSingleInstanceGuard(const CString& name) { already_running = mutex.Acquire(name); }
  virtual ~CSingleInstanceGuard() = default;
  CSingleInstanceGuard(const CSingleInstanceGuard&) = delete;
  CSingleInstanceGuard& operator=(const CSingleInstanceGuard&) = delete;

  CInstanceLock mutex;
  // True when another process held the lock.
  bool already_running = false;
};
