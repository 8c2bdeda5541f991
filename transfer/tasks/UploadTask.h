#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/pool/ThreadPool.h"
#include "platform/text/CString.h"
#include "transfer/cache/BlockCache.h"
#include "transfer/tasks/TaskInfo.h"
#include "transfer/tasks/TransferTask.h"

// Result codes an upload worker reports: thread index × 10 + result.
inline constexpr int UPLOAD_RESULT_PAGE_SENT = 0;  // pages sent (once per batch of answers sent)
inline constexpr int UPLOAD_RESULT_NO_PAGE = 1;    // no page for the index asked, no cache, or an empty file
inline constexpr int UPLOAD_RESULT_CONNECT_FAILED = 2;
inline constexpr int UPLOAD_RESULT_RECEIVE_FAILED = 3;  // also how a worker ends when the receiver is done
inline constexpr int UPLOAD_RESULT_SEND_FAILED = 4;

using UploadStatusFn = void (*)(void* context, int code);

// What the receiver holds of an upload: the resume point its requests carry, and every page sent
// since, each counted once with its bytes at or past that point. A request with another resume
// point (the receiver started over) starts the count again. Used under the cache's lock.
class CUploadPageLedger {
 public:
  // Forgets everything; the file has `file_size` bytes.
  void Reset(uint32_t file_size);
  // The resume point of a connection's first request.
  void SetResumePoint(uint32_t offset);
  // Page `index` of `length` bytes was sent.
  void CountPage(uint32_t index, uint32_t length);
  // The resume point plus the bytes counted since.
  uint64_t GetBytesDone() const { return static_cast<uint64_t>(resume_point_) + counted_bytes_; }
  // The bytes of the pages counted: what was sent since the last Reset.
  uint64_t GetBytesSent() const { return counted_bytes_; }
  bool IsComplete() const { return GetBytesDone() >= file_size_; }

 private:
  uint32_t file_size_ = 0;
  bool has_resume_point_ = false;
  uint32_t resume_point_ = 0;
  uint64_t counted_bytes_ = 0;
  std::vector<bool> counted_;
};

// The body of one upload worker thread: connects to the receiver, announces the file and answers the
// receiver's page requests with uncompressed pages until the receiver stops asking. The requests
// already queued are read with one receive and answered with one scatter write, in the order asked;
// one lock take counts the pages sent and takes those of the next requests. The status callback is
// called outside the cache's lock; the ledger is used under it.
void UploadWorker(const CString& remote_path, const CString& address, int port, const CString& user,
                  const CString& password, CLockedBlockCache* cache, CUploadPageLedger* ledger, UploadStatusFn callback,
                  void* context, uint32_t file_size, int thread_index, int link_seconds, int data_seconds);

// The pool job of one worker thread: the worker's arguments, bound when the job is made and used by
// every later start and retry, except the receiver's address and login, which are read from the
// task's record under the cache's lock (the task's lock) each time the job starts.
class UploadWorkerJob : public CThreadJob {
 public:
  UploadWorkerJob(const CString& remote_path, const TaskInfo* info, CLockedBlockCache* cache, CUploadPageLedger* ledger,
                  UploadStatusFn callback, void* context, uint32_t file_size, int thread_index, int link_seconds,
                  int data_seconds);
  void Run() override;

 private:
  CString remote_path_;
  const TaskInfo* info_;
  CLockedBlockCache* cache_;
  CUploadPageLedger* ledger_;
  UploadStatusFn callback_;
  void* context_;
  uint32_t file_size_;
  int thread_index_;
  int link_seconds_;
  int data_seconds_;
};

// Calls CUploadTask::OnThreadStatus of `context` when it is not null.
void UploadStatusCallback(void* context, int code);

// Connects within `link_seconds` and asks the receiver `login` names to create `path`; true when it
// exists there. Waits on the peer (the request's own limit is 60 s).
bool RequestRemoteDirectory(const TaskLogin& login, const CString& path, int link_seconds);

// Sends one local file to a receiving instance over several connections, or creates one directory
// there. Created, run and deleted by the upload manager on the UI thread.
class CUploadTask : public CTransferTask {
 public:
  CUploadTask();
  // A finished task removes its record; any other stores its progress (a running one is paused first).
  // Waits for the workers to end.
  ~CUploadTask() override;

  // Directory task: asks the receiver for the directory on a thread of its own, which tells the
  // task-end listener when the answer is in; a later Run takes the answer, state finished or failed
  // (until then the state stays). File task: starts the workers (fresh, or the existing jobs again
  // after a pause or failure). Gives the state.
  int Run();
  // State paused and the cache stopped; workers end after their current page. Gives 1.
  int Pause();
  // Sets the state (the start command passes resume; the restore the stored state).
  void Start(int state) { SetState(state); }
  // The bytes the receiver holds by the count of this task: its resume point plus the pages sent since.
  uint32_t GetBytesDone();
  // Updates the task's record with its current values.
  void SaveProgress();
  // Updates the record of a task that ran in this run, with a running or finished task stored as
  // resume, so that it goes on when the program starts again.
  void CheckpointProgress();
  // The record's values as they stand: for the record of a new task.
  TaskRecordValues RecordValues() const;

  void OnThreadStatus(int code);

  // The retry operations of the manager's tick.
  bool IsRetryDue();
  void RetryOrFail();

 private:
  // A make-directory request under way. The thread that makes it owns a share of it, so that a task
  // deleted meanwhile need not wait for the peer.
  struct DirectoryRequest {
    std::atomic<bool> done{false};
    bool made = false;
  };

  int RunFresh();
  int RunDirectory();
  // What this task sent: the pages the receiver held already are not counted.
  uint64_t BytesMovedLocked() override { return ledger_.GetBytesSent(); }

  CLockedBlockCache cache_;
  CUploadPageLedger ledger_;
  std::shared_ptr<DirectoryRequest> directory_request_;
};
