#pragma once

#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text/CString.h"

// Connections opened ahead for the next file of a peer. A worker whose last page request went out
// opens one to its peer (Open), so that the worker of the slot's next file finds it established
// (Take) and its file costs one round trip instead of two. A connection that nobody takes within
// kLife is closed (at the next Open, Take or CloseStale): the peer's service gives a connection that
// sends nothing 5 s for its first record, and counts it against the address's bound meanwhile. At
// most kPerPeer wait for one peer. Any thread.
class CLinkAhead {
 public:
  static constexpr std::chrono::milliseconds kLife{1000};
  static constexpr size_t kPerPeer = 16;

  static CLinkAhead& Instance();

  CLinkAhead() = default;
  // Closes every connection still waiting.
  ~CLinkAhead();
  CLinkAhead(const CLinkAhead&) = delete;
  CLinkAhead& operator=(const CLinkAhead&) = delete;

  // Starts connecting to address:port (IPv4) without waiting for the connection.
  void Open(const CString& address, int port);
  // Gives `stream` the oldest connection to address:port opened ahead, once it is established (within
  // `timeout`); false when none waits or none could be established, and `stream` is left as it was.
  bool Take(const CString& address, int port, ACE_SOCK_Stream& stream, const ACE_Time_Value* timeout);
  // Closes the connections that waited longer than kLife.
  void CloseStale();
  // Connections waiting to be taken.
  size_t Waiting();

 private:
  struct Ahead {
    std::string peer;
    int handle;
    std::chrono::steady_clock::time_point opened;
  };
  void CloseStaleLocked(std::chrono::steady_clock::time_point now);

  std::mutex mutex_;
  std::vector<Ahead> waiting_;  // oldest first
};
