#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/text/CString.h"
#include "transfer/browse/BrowseClient.h"
#include "transfer/tasks/TransferTask.h"

// The listing of one remote directory for a directory task, made on a thread of its own so that a
// peer that answers slowly holds up neither the tick nor the stop signals. When it is done the thread
// tells the task-end listener (NotifyTaskWorkerEnded), so that its owner settles it at once.
class CDirectoryListing {
 public:
  // Starts listing `remote_base` (a directory path ending in a backslash) of the peer `login` names.
  CDirectoryListing(const TaskLogin& login, const CString& remote_base);
  // Ends a listing under way (its connection is shut down) and waits for the thread.
  ~CDirectoryListing();
  CDirectoryListing(const CDirectoryListing&) = delete;
  CDirectoryListing& operator=(const CDirectoryListing&) = delete;

  bool IsDone() const { return done_.load(std::memory_order_acquire); }
  // Once done: whether the peer gave a whole listing (an empty directory included), and its entries.
  bool Succeeded() const { return succeeded_; }
  const std::vector<CString>& names() const { return names_; }
  const std::vector<uint8_t>& is_file() const { return is_file_; }
  const std::vector<uint32_t>& sizes() const { return sizes_; }

 private:
  void Run(TaskLogin login, CString remote_base);

  CBrowseClient browse_;
  std::vector<CString> names_;
  std::vector<uint8_t> is_file_;
  std::vector<uint32_t> sizes_;
  bool succeeded_ = false;
  std::atomic<bool> done_{false};
  std::thread thread_;
};
