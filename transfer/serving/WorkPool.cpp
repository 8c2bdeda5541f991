#include "transfer/serving/WorkPool.h"

#include <system_error>
#include <thread>

namespace {

// The pool of the running thread, when it is a pool's, and the work it runs next.
thread_local CWorkPool* t_pool = nullptr;
thread_local std::function<void()>* t_next = nullptr;

}  // namespace

bool CWorkPool::Run(std::function<void()> work, bool later) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::deque<std::function<void()>>& queue = later ? later_ : queue_;
  queue.push_back(std::move(work));
  if (idle_ >= static_cast<int>(queue_.size() + later_.size()) || threads_ >= max_threads_) {
    // Woken after the lock is let go, so that the thread does not wait for it at once.
    lock.unlock();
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

bool CWorkPool::RunNext(std::function<void()> work) {
  if (t_pool == this && !*t_next) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) {
      *t_next = std::move(work);
      return true;
    }
  }
  return Run(std::move(work));
}

int CWorkPool::GetThreadCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

void CWorkPool::ThreadMain() {
  std::function<void()> next;
  t_pool = this;
  t_next = &next;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_ready_.wait(lock, [this] { return !queue_.empty() || !later_.empty(); });
    --idle_;
    std::deque<std::function<void()>>& queue = queue_.empty() ? later_ : queue_;
    std::function<void()> work = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    while (work) {
      work();
      work = std::move(next);  // what the work held goes before the thread waits again
      next = nullptr;
    }
    lock.lock();
  }
}
