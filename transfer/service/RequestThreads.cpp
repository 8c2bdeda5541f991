#include "transfer/service/RequestThreads.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

CRequestThreads& CRequestThreads::Instance() {
  static CRequestThreads* const threads = new CRequestThreads;
  return *threads;
}

bool CRequestThreads::Enter(ACE_SOCK_Stream& stream, uint32_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ || running_ >= kMaxRunning) return false;
  const auto counted = per_address_.find(address);
  if (counted != per_address_.end() && counted->second >= kMaxRunningPerAddress) return false;
  const int copy = ::fcntl(stream.get_handle(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  ++running_;
  ++per_address_[address];
  held_[&stream] = copy;
  return true;
}

void CRequestThreads::Release(ACE_SOCK_Stream& stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = held_.find(&stream);
  if (it == held_.end()) return;
  ::close(it->second);
  held_.erase(it);
}

void CRequestThreads::Leave(uint32_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto counted = per_address_.find(address);
  if (counted != per_address_.end() && --counted->second == 0) per_address_.erase(counted);
  if (--running_ == 0) idle_.notify_all();
}

void CRequestThreads::ShutdownAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopping_ = true;
  for (const auto& [stream, copy] : held_) ::shutdown(copy, SHUT_RDWR);
}

bool CRequestThreads::WaitIdle(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return running_ == 0; });
}

int CRequestThreads::GetRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}
