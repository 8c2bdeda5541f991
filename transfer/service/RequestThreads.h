#pragma once

#include <ace/SOCK_Stream.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

// The request threads of the share service: how many run, and the stream each one still holds, so
// that stopping the service can wake a thread blocked in a send or receive. A stream is held through
// a duplicate of its descriptor: shutting the socket down through it is safe however the thread
// closes its own stream meanwhile.
class CRequestThreads {
 public:
  // The most request threads running at once; a connection beyond that is closed at once.
  static constexpr int kMaxRunning = 64;

  // The tracker of the process; never destroyed, as threads may still end during exit.
  static CRequestThreads& Instance();

  CRequestThreads() = default;
  CRequestThreads(const CRequestThreads&) = delete;
  CRequestThreads& operator=(const CRequestThreads&) = delete;

  // Counts a new thread for `stream` and holds the stream. False, with nothing counted, when
  // kMaxRunning threads run already or the service is stopping.
  bool Enter(ACE_SOCK_Stream& stream);
  // The thread no longer holds `stream` (it frees it or hands it over); later stops leave it alone.
  void Release(ACE_SOCK_Stream& stream);
  // The thread ends; it released its stream before freeing it.
  void Leave();

  // Refuses new threads from now on and shuts down every held stream.
  void ShutdownAll();
  // True when no thread runs any longer within the time.
  bool WaitIdle(uint32_t timeout_ms);
  int GetRunning();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
  bool stopping_ = false;
  // Stream -> duplicate descriptor of its socket.
  std::map<const ACE_SOCK_Stream*, int> held_;
};
