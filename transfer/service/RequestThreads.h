#pragma once

#include <ace/SOCK_Stream.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

// The requests of the share service from the accept to the answer or the hand-over: how many are
// open, and the socket each one still holds, so that stopping the service can wake a request that
// waits for its record or is blocked in a send or receive. A request releases its stream before it
// closes or hands it over, so a stop never touches a socket that left it.
class CRequestThreads {
 public:
  // The tracker of the process; never destroyed, as threads may still end during exit.
  static CRequestThreads& Instance();

  CRequestThreads() = default;
  CRequestThreads(const CRequestThreads&) = delete;
  CRequestThreads& operator=(const CRequestThreads&) = delete;

  // Counts a new request on `stream` and holds its socket; false, with nothing counted, once the
  // service is stopping.
  bool Enter(ACE_SOCK_Stream& stream);
  // The request no longer holds `stream` (it frees it or hands it over); later stops leave it alone.
  void Release(ACE_SOCK_Stream& stream);
  // The request ends; it released its stream first.
  void Leave();

  // Refuses new requests from now on and shuts down every held socket.
  void ShutdownAll();
  // True when no request is open any longer within the time.
  bool WaitIdle(uint32_t timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  bool stopping_ = false;
  std::set<const ACE_SOCK_Stream*> held_;
};
