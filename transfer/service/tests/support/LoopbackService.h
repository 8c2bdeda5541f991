#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/text/CString.h"

class CLockedUserTable;

namespace zelvano::testing {

// The share names that a browse of 127.0.0.1:port gives to user/password; none when the login is refused.
std::vector<CString> BrowseLoopbackShares(uint16_t port, const CString& user, const CString& password);

// The share service of this process on 127.0.0.1:port, with the user table and the connection registry
// made as start-up makes them from the loaded options; stopped and torn down when the object goes.
// Meant for a forked child in a network namespace of its own, where the service's singletons are alone.
class LoopbackService {
 public:
  explicit LoopbackService(uint16_t port);
  ~LoopbackService();
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  CLockedUserTable& users() { return users_; }
  // Waits until user/password lists at least one share; false when it does not within `limit`.
  bool WaitUntilBrowsable(const CString& user, const CString& password,
                          std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  uint16_t port_;
  CLockedUserTable& users_;
};

}  // namespace zelvano::testing
