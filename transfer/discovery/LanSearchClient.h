#pragma once

#include <chrono>
#include <cstddef>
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
// adapter and collects the replies.
class CLanSearchClient {
 public:
  explicit CLanSearchClient(LanSearchLimits limits = {}) : limits_(limits) {}
  virtual ~CLanSearchClient() = default;

  // Sends the request to UDP `port` at the broadcast address of adapter 0 and appends each reply of
  // exactly 540 bytes with the request's tag to `results`, in arrival order. A 540-byte reply with
  // another tag is dropped; a datagram of another length, a failure or the end of a wait ends the
  // search. Without an adapter nothing is sent and `results` stays as it was.
  void Search(int port, std::vector<SiteRecord>& results) const;

 private:
  LanSearchLimits limits_;
};
