#pragma once

#include <ace/os_include/os_netdb.h>
#include <chrono>

#include <cstddef>
#include <mutex>
#include <vector>

#include "transfer/protocol/SiteRecord.h"

// Bounds of one search. A reply restarts the wait, so a search ends reply_wait after the last reply,
// but never later than `overall` after it began nor after max_replies replies.
struct LanSearchLimits {
  std::chrono::milliseconds reply_wait{2000};
  std::chrono::milliseconds overall{10000};
  size_t max_replies = 256;
};

// Finds the sites of the local network: broadcasts one discovery request on the subnet of the first
// adapter and collects the replies. Another thread may Cancel a search under way.
class CLanSearchClient {
 public:
  explicit CLanSearchClient(LanSearchLimits limits = {}) : limits_(limits) {}
  virtual ~CLanSearchClient() = default;

  // Sends the request to UDP `port` at the broadcast address of adapter 0 and appends each reply of
  // exactly 540 bytes with the request's tag to `results`, in arrival order. A 540-byte reply with
  // another tag is dropped; a datagram of another length, a failure or the end of a wait ends the
  // search. Without an adapter nothing is sent and `results` stays as it was.
  void Search(int port, std::vector<SiteRecord>& results);

  // Ends the search under way (and any later one of this object) at once; the replies taken so far
  // stay in its results. Any thread.
  void Cancel();

 private:
  // Keeps the search's socket where Cancel can shut it down, from its open until its close.
  class ActiveSocket;

  LanSearchLimits limits_;
  std::mutex mutex_;
  bool cancelled_ = false;
  ACE_HANDLE active_ = ACE_INVALID_HANDLE;  // the socket of the search under way
};
