#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/pool/ThreadPool.h"
#include "platform/text/CString.h"
#include "transfer/cache/BlockCache.h"
#include "transfer/links/LinkStream.h"
#include "transfer/tasks/TaskInfo.h"
#include "transfer/tasks/TransferTask.h"

// Result codes an upload worker reports: thread index × 10 + result.
inline constexpr int UPLOAD_RESULT_PAGE_SENT = 0;  // pages sent (once per batch of answers sent)
inline constexpr int UPLOAD_RESULT_NO_PAGE = 1;    // no page for the index asked, no cache, or an empty file
inline constexpr int UPLOAD_RESULT_CONNECT_FAILED = 2;
inline constexpr int UPLOAD_RESULT_RECEIVE_FAILED = 3;  // a receive failed, timed out or was reset
inline constexpr int UPLOAD_RESULT_SEND_FAILED = 4;
// The receiver ended the stream normally (an end of stream where a request would begin): after its
// requests were answered, or at once when it holds the whole file.
inline constexpr int UPLOAD_RESULT_RECEIVER_CLOSED = 5;
// A task that never sent a page found the receiver holding bytes of that name: it asked to resume
// above 0, or closed at once. Nothing was sent.
inline constexpr int UPLOAD_RESULT_ALREADY_THERE = 6;

using UploadStatusFn = void (*)(void* context, int code);
// Called by a worker (holding no lock) before it sends a page; returns once the task's record says
// that the task sent pages, when it did not say so yet.
using UploadMarkSentFn = void (*)(void* context);

// What the receiver holds of an upload: the resume point its requests carry, and every page sent
// since, each counted once with its bytes at or past that point. A request with another resume
// point (the receiver started over) starts the count again. It also keeps whether the task ever took
// a page to send, in this run or (as the task's record says) before. Used under the cache's lock.
class CUploadPageLedger {
 public:
  // Forgets the counts, not the mark of pages sent; the file has `file_size` bytes.
  void Reset(uint32_t file_size);
  // The resume point of a connection's first request.
  void SetResumePoint(uint32_t offset);
  bool HasResumePoint() const { return has_resume_point_; }
  // A page of the task went out (or is about to): the receiver's bytes of that name may be the task's.
  void MarkSent() { has_sent_ = true; }
  bool HasSent() const { return has_sent_; }
  // Page `index` of `length` bytes was sent.
  void CountPage(uint32_t index, uint32_t length);
  // The receiver said it holds the whole file (it closed a stream before asking for anything).
  void SetReceiverHoldsAll() { holds_all_ = true; }
  // The resume point plus the bytes counted since; the whole size once the receiver holds it all.
  uint64_t GetBytesDone() const {
    return holds_all_ ? file_size_ : static_cast<uint64_t>(resume_point_) + counted_bytes_;
  }
  // The bytes of the pages counted: what was sent since the last Reset.
  uint64_t GetBytesSent() const { return counted_bytes_; }
  bool IsComplete() const { return GetBytesDone() >= file_size_; }

 private:
  uint32_t file_size_ = 0;
  bool has_sent_ = false;
  bool holds_all_ = false;
  bool has_resume_point_ = false;
  uint32_t resume_point_ = 0;
  uint64_t counted_bytes_ = 0;
  std::vector<bool> counted_;
};

// The body of one upload worker thread: connects to the receiver, announces the file and answers the
// receiver's page requests with uncompressed pages until the receiver stops asking. The requests
// already queued are read with one receive and answered with one scatter write, in the order asked;
// one lock take counts the pages sent and takes those of the next requests. The worker ends with
// UPLOAD_RESULT_RECEIVER_CLOSED only when the receiver ended the stream; when that came before any
// request of a task that sent pages before, the worker connects once more, and when the receiver ends
// that stream at once too, it holds the whole file, which the ledger then counts. A first request that resumes above 0
// for a task that never sent a page ends the worker with UPLOAD_RESULT_ALREADY_THERE. Before the first page of a task
// that never sent one goes out, `mark_sent` makes the task's record say that it did. A stop of the cache (with
// `stopper`, which shuts the stream down) ends it at once with UPLOAD_RESULT_NO_PAGE. The status callback is called
// outside the cache's lock; the ledger is used under it.
void UploadWorker(const CString& remote_path, const CString& address, int port, const CString& user,
                  const CString& password, CLockedBlockCache* cache, CUploadPageLedger* ledger, UploadStatusFn callback,
                  void* context, uint32_t file_size, int thread_index, int link_seconds, int data_seconds,
                  CLinkStopper* stopper = nullptr, UploadMarkSentFn mark_sent = nullptr);

// The pool job of one worker thread: the worker's arguments, bound when the job is made and used by
// every later start and retry, except the receiver's address and login, which are read from the
// task's record under the cache's lock (the task's lock) each time the job starts.
class UploadWorkerJob : public CThreadJob {
 public:
  UploadWorkerJob(const CString& remote_path, const TaskInfo* info, CLockedBlockCache* cache, CUploadPageLedger* ledger,
                  UploadStatusFn callback, void* context, uint32_t file_size, int thread_index, int link_seconds,
                  int data_seconds, CLinkStopper* stopper);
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
  CLinkStopper* stopper_;
};

// Calls CUploadTask::OnThreadStatus of `context` when it is not null.
void UploadStatusCallback(void* context, int code);
// Calls CUploadTask::MarkSentInRecord of `context` when it is not null.
void UploadMarkSentCallback(void* context);

// Connects within `link_seconds` and asks the receiver `login` names to create `path`; true when it
// exists there. Waits on the peer (the request's own limit is 60 s), unless `stopper` shuts it down.
bool RequestRemoteDirectory(const TaskLogin& login, const CString& path, int link_seconds,
                            CLinkStopper* stopper = nullptr);

// Sends one local file to a receiving instance over several connections, or creates one directory
// there. Created, run and deleted by the upload manager on the UI thread.
class CUploadTask : public CTransferTask {
 public:
  CUploadTask();
  // A finished task removes its record; any other stores its progress (a running one is paused first).
  // Waits for the workers and a make-directory request to end (their streams are shut down).
  ~CUploadTask() override;

  // Directory task: asks the receiver for the directory on a thread of its own, which tells the
  // task-end listener when the answer is in; a later Run takes the answer, state finished or failed
  // (until then the state stays). File task: starts the workers (fresh, or the existing jobs again
  // after a pause or failure). Gives the state.
  int Run();
  // True once Run started the workers of a file task.
  bool IsStarted() const { return pool_ != nullptr; }
  // State paused, the cache stopped and the workers' streams shut down: they end at once. Gives 1.
  int Pause();
  // Sets the state (the start command passes resume; the restore the stored state).
  void Start(int state) { SetState(state); }
  // The bytes the receiver holds by the count of this task: its resume point plus the pages sent since.
  uint32_t GetBytesDone();
  // Updates the task's record with its current values. Its write_count tells whether the task has
  // sent pages: 0 when it never did, else the bytes the receiver holds by its count (at least 1).
  void SaveProgress();
  // Updates the record of a task that ran in this run, with a running or finished task stored as
  // resume, so that it goes on when the program starts again.
  void CheckpointProgress();
  // The record's values as they stand: for the record of a new task.
  TaskRecordValues RecordValues() const;

  // A worker's report. The task finishes once every page was sent, the last of its workers ended with
  // the receiver closing its stream, and each stream that failed was followed by a stream that began
  // after it and that the receiver closed; a worker whose receiver closed with pages missing waits
  // for a retry.
  void OnThreadStatus(int code);
  // A worker thread began (its job calls this first).
  void OnWorkerStarted(int thread);
  // Before the task's first page goes out: its record is updated to say that it sent pages and the
  // task document is written (SaveTaskRecordsNow), once; the other workers wait for that.
  void MarkSentInRecord();

  // Once per failure: why the task failed when the receiver already had a file of its name, for the
  // operation log (which the caller writes, holding no task lock).
  std::optional<CString> TakeFailureNote();

  // The retry operations of the manager's tick.
  bool IsRetryDue();
  void RetryOrFail();

 private:
  // A make-directory request under way on a thread of its own, which the task joins: a deleted task
  // shuts its stream down first.
  struct DirectoryRequest {
    std::atomic<bool> done{false};
    bool made = false;
    CLinkStopper stopper;
    std::thread thread;
  };

  int RunFresh();
  int RunDirectory();
  void EndDirectoryRequest();
  // Under the lock: the write_count of the record (see SaveProgress).
  uint32_t SentMarkLocked() const;
  // What this task sent: the pages the receiver held already are not counted.
  uint64_t BytesMovedLocked() override { return ledger_.GetBytesSent(); }

  CLockedBlockCache cache_;
  CUploadPageLedger ledger_;
  std::unique_ptr<DirectoryRequest> directory_request_;
  // Workers that began and have not made their last report.
  int active_workers_ = 0;
  // Workers' ends that were failures; that count when each thread's worker last started; and the
  // failures made good: those before the start of a worker whose stream the receiver closed normally.
  uint32_t failed_ends_ = 0;
  uint32_t failed_ends_at_start_[kTaskThreadSlots] = {};
  uint32_t confirmed_ends_ = 0;
  // A receiver closed a stream before the task had sent anything: it holds a file of that name,
  // unless another stream of this run still brings the file's first pages (decided at the last end).
  bool closed_before_sending_ = false;
  // Serialises MarkSentInRecord; the record says so once `record_marked_`.
  std::mutex mark_mutex_;
  bool record_marked_ = false;
  std::optional<CString> failure_note_;
};
