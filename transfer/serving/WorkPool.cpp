#include "transfer/serving/WorkPool.h"

#include <system_error>
#include <thread>

bool CWorkPool::Run(std::function<void()> work, bool later) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::deque<std::function<void()>>& queue = later ? later_ : queue_;
  queue.push_back(std::move(work));
  if (idle_ >= static_cast<int>(queue_.size() + later_.size()) || threads_ >= max_threads_) {
    work_ready_.notify_one();
    return true;
  }
  ++threads_;
  try {
    std::thread(&CWorkPool::ThreadMain, this).detach();
  } catch (const std::system_error&) {
    --threads_;
    if (threads_ > 0) return true;  // a running thread takes it later
    queue.pop_back();
    return false;
  }
  return true;
}

int CWorkPool::GetThreadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

void CWorkPool::ThreadMain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_ready_.wait(lock, [this] { return !queue_.empty() || !later_.empty(); });
    --idle_;
    std::deque<std::function<void()>>& queue = queue_.empty() ? later_ : queue_;
    std::function<void()> work = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // what the work held goes before the thread waits again
    lock.lock();
  }
}
