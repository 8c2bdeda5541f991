#pragma once

#include <string>

#include "platform/text/CString.h"

// A per-user lock that tells whether another instance of the program runs: an exclusive flock on
// `<name>.lock` in the user's config directory (~/.config/Tessary/Zelvano, created 0700). The lock
// goes away when it is released or its process ends, and programs started from the process do not
// inherit it. Uses no global object, so it works during static construction.
class CInstanceLock {
 public:
  CInstanceLock() = default;
  ~CInstanceLock() { Release(); }
  CInstanceLock(const CInstanceLock&) = delete;
  CInstanceLock& operator=(const CInstanceLock&) = delete;

  // Tries to take the lock without waiting. True only when another process holds it; any other failure
  // (no directory, a name that is not a plain file name) counts as not running.
  bool Acquire(const CString& name);
  bool IsHeld() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

// The per-user directory that holds the lock files (a host path), ~/.config/Tessary/Zelvano, each missing
// level created 0700; empty when it cannot be had. The program keeps its per-user settings there too.
std::string GetInstanceLockDirectory();

// Tests only: the directory that holds the lock files (a host path), in place of the config directory.
void SetInstanceLockDirectoryForTesting(const std::string& host_dir);
