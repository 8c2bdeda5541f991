/*
 * Counts the share service's open requests and the streams they still hold, all under one mutex:
 * Enter admits a request and records its stream unless a stop has begun, Release forgets the
 * stream, and Leave uncounts the request and wakes WaitIdle at zero. ShutdownAll marks the stop
 * and shuts down the held sockets, so requests blocked on them return.
 */
#include "transfer/service/RequestThreads.h"

#include <sys/socket.h>

#include <chrono>

CRequestThreads& CRequestThreads::Instance() {
  static CRequestThreads* const threads = new CRequestThreads;
  return *threads;
}

bool CRequestThreads::Enter(ACE_SOCK_Stream& stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return false;
  ++running_;
  held_.insert(&stream);
  return true;
}

void CRequestThreads::Release(ACE_SOCK_Stream& stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.erase(&stream);
}

void CRequestThreads::Leave() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

void CRequestThreads::ShutdownAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  // A stream whose socket its request closed already has no handle left.
  for (const ACE_SOCK_Stream* stream : held_) {
    // shutdown wakes a blocked send or receive but leaves the handle for its own request to close.
    if (stream->get_handle() != ACE_INVALID_HANDLE) ::shutdown(stream->get_handle(), SHUT_RDWR);
  }
}

bool CRequestThreads::WaitIdle(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return running_ == 0; });
}
