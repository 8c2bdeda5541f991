#pragma once

#include <ace/SOCK_Stream.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

// The request threads of the share service: how many run, from which peer address, and the stream each
// one still holds, so that stopping the service can wake a thread blocked in a send or receive. A stream
// is held through a duplicate of its descriptor: shutting the socket down through it is safe however the
// thread closes its own stream meanwhile.
class CRequestThreads {
 public:
  // The most request threads running at once; a connection beyond that is closed at once.
  static constexpr int kMaxRunning = 256;
  // The most of them serving one peer address. A real peer's request threads end within milliseconds
  // (they hand their stream over), so only connections that hold back their request reach this.
  static constexpr int kMaxRunningPerAddress = 32;

  // The tracker of the process; never destroyed, as threads may still end during exit.
  static CRequestThreads& Instance();

  CRequestThreads() = default;
  CRequestThreads(const CRequestThreads&) = delete;
  CRequestThreads& operator=(const CRequestThreads&) = delete;

  // Counts a new thread for `stream` from the peer `address` (IPv4, host order) and holds the stream.
  // False, with nothing counted, when kMaxRunning threads run already, kMaxRunningPerAddress of them
  // serve that address, or the service is stopping.
  bool Enter(ACE_SOCK_Stream& stream, uint32_t address);
  // The thread no longer holds `stream` (it frees it or hands it over); later stops leave it alone.
  void Release(ACE_SOCK_Stream& stream);
  // The thread for `address` ends; it released its stream before freeing it.
  void Leave(uint32_t address);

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
  // Peer address -> threads running for it (no entry at 0).
  std::map<uint32_t, int> per_address_;
  // Stream -> duplicate descriptor of its socket.
  std::map<const ACE_SOCK_Stream*, int> held_;
};
