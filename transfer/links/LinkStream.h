#pragma once

#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/text/CString.h"

// What the two client links share: connecting and moving whole buffers under an ACE time limit.

// The limit of one call; a null time value means no limit.
std::chrono::milliseconds LinkTimeLimit(const ACE_Time_Value* timeout);

// Connects `stream` to address:port over IPv4 with the time limit, from any local address without
// address reuse. An address that gives no host text, or a port outside 1..65535, fails without
// connecting. Sets TCP_NODELAY: every page is one small request.
bool ConnectLinkStream(ACE_SOCK_Connector& connector, ACE_SOCK_Stream& stream, const CString& address, int port,
                       const ACE_Time_Value* timeout);

// Receives exactly `length` bytes: `length` when all arrived, 0 when the peer closed the stream first,
// -1 on an error or when the time ran out.
int ReceiveLinkBuffer(ACE_SOCK_Stream& stream, void* buffer, size_t length, const ACE_Time_Value* timeout);

// The connected streams of one task's workers, so that a stop ends their waits at once instead of
// after the data limit: Stop shuts every stream added down (its thread then sees its receive or send
// fail) and refuses those added later, until Reset. Only the thread that owns a stream closes it, after
// removing it here.
class CLinkStopper {
 public:
  // False, and the stream is not kept, once stopped: its thread is to close it.
  bool Add(ACE_HANDLE handle);
  void Remove(ACE_HANDLE handle);
  void Stop();
  void Reset();
  bool IsStopped();

 private:
  std::mutex mutex_;
  std::vector<ACE_HANDLE> handles_;
  bool stopped_ = false;
};
