#include "transfer/tasks/DirectoryListing.h"

#include "transfer/tasks/TaskEnd.h"

CDirectoryListing::CDirectoryListing(const TaskLogin& login, const CString& remote_base)
    : thread_(&CDirectoryListing::Run, this, login, remote_base) {}

CDirectoryListing::~CDirectoryListing() {
  browse_.Cancel();
  thread_.join();
}

void CDirectoryListing::Run(TaskLogin login, CString remote_base) {
  // Only a peer that closes without a word has an empty directory; anything else that breaks off is
  // a failed listing.
  succeeded_ = browse_.BrowseStrict(login.address, login.port, login.user, login.password, names_, is_file_, sizes_,
                                    remote_base) != 0;
  done_.store(true, std::memory_order_release);
  NotifyTaskWorkerEnded();
}
