#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/pool/ThreadPool.h"
#include "platform/text/CString.h"
#include "transfer/cache/BlockCache.h"
#include "transfer/links/LinkStream.h"
#include "transfer/tasks/TaskInfo.h"
#include "transfer/tasks/TransferTask.h"

// Result codes a download worker reports: thread index × 10 + result.
inline constexpr int DOWNLOAD_RESULT_DONE = 0;  // no page left; also one page received
inline constexpr int DOWNLOAD_RESULT_CONNECT_FAILED = 2;
inline constexpr int DOWNLOAD_RESULT_PAGE_FAILED = 3;
// The peer ended the connection without answering its first page request (a login or right it refused).
inline constexpr int DOWNLOAD_RESULT_REFUSED = 4;

using DownloadStatusFn = void (*)(void* context, int code);

class CDirectoryListing;

// The body of one download worker thread: connects, then fetches pages from the cache's queue until
// none is left (FetchCachePages: a group of pages per lock take, a window of requests that fits the
// link sent ahead of their answers, complete blocks written outside the lock). A page is accepted only with its
// exact length in the file; any other answer, or any failure, gives back every page still in flight
// and ends the worker with DOWNLOAD_RESULT_PAGE_FAILED. The status callback is called under
// the cache's lock. While `open_ahead` (when given) is set, the worker's last page request is followed
// by a connection opened ahead to the same peer (CLinkAhead), for the next file's worker. A stop of the cache (with
// `stopper`, which shuts the stream down) ends it at once with DOWNLOAD_RESULT_DONE, the pages under
// way given back.
void DownloadWorker(const CString& remote_path, const CString& address, int port, const CString& user,
                    const CString& password, CLockedBlockCache* cache, DownloadStatusFn callback, void* context,
                    int thread_index, int link_seconds, int data_seconds, const std::atomic<bool>* open_ahead = nullptr,
                    CLinkStopper* stopper = nullptr);

// The pool job of one worker thread, holding the worker's arguments. The peer's address and login are
// read from the task's record under the cache's lock (the task's lock) each time the job starts, so that
// an edit of the record reaches the next connection.
class DownloadWorkerJob : public CThreadJob {
 public:
  DownloadWorkerJob(const CString& remote_path, const TaskInfo* info, CLockedBlockCache* cache,
                    DownloadStatusFn callback, void* context, int thread_index, int link_seconds, int data_seconds,
                    const std::atomic<bool>* open_ahead, CLinkStopper* stopper);
  void Run() override;

 private:
  CString remote_path_;
  const TaskInfo* info_;
  CLockedBlockCache* cache_;
  DownloadStatusFn callback_;
  void* context_;
  int thread_index_;
  int link_seconds_;
  int data_seconds_;
  const std::atomic<bool>* open_ahead_;
  CLinkStopper* stopper_;
};

// Calls CDownloadTask::OnThreadStatus of `context` when it is not null.
void DownloadStatusCallback(void* context, int code);

// Fetches one remote file into `save_pathname` over several connections, resuming from the bytes
// already written. Created, run and deleted by the download manager on the UI thread.
class CDownloadTask : public CTransferTask {
 public:
  CDownloadTask();
  // Stores the task's progress or, for a finished task, registers the file and then removes its record.
  // Waits for the workers to end first.
  ~CDownloadTask() override;

  // Starts, restarts or finishes the task (see the .cpp); gives the resulting state or, for a file
  // that could not be opened or a zero-size file, the state on entry.
  int Run();
  // State paused, the cache stopped and the workers' streams shut down: they end at once. Gives 0.
  int Pause();
  // Writes the cached pages (when any arrived) and updates the task's record.
  void SaveProgress();
  // Writes the record with the bytes the file holds so far (flushed to the disk first), while the
  // workers run, so that a task survives the end of the process. Nothing before the task started in
  // this run.
  void CheckpointProgress();
  // The record's values as they stand before the task runs in this run: for the record of a new task.
  TaskRecordValues RecordValues() const;
  // Writes every received page still cached; false (and the task failed) when the file could not take
  // them. Called before a finished task leaves.
  bool WriteRemaining();
  // A failed task whose workers ended writes what it received and closes its file, keeping the count
  // the disk confirmed for its resume; a file its run made that received nothing is removed. The
  // manager's tick calls it.
  void ReleaseFailedFile();

  void OnThreadStatus(int code);

  int IsStarted() const { return started_; }
  uint32_t GetBytesDone();
  uint32_t GetBytesWritten();
  int GetRowIndex() const { return row_index_; }
  void SetRowIndex(int row) { row_index_ = row; }
  // Idle workers, state finished and every byte received.
  bool IsFinished();

  // The retry operations of the manager's tick.
  bool IsRetryDue();
  void RetryOrFail();

  // Once per failure: what made the task fail when its file could not be opened or written, for the
  // operation log (which the caller writes, holding no task lock).
  std::optional<CString> TakeFailureNote();
  // Fails the task at once with `note` (for TakeFailureNote): for a task that must not open its file.
  void FailWith(const CString& note);
  // For a task whose stored record cannot be true: failed with `note` now and at every Run, it never
  // opens its file, and its record is left as it is.
  void RefuseRecord(const CString& note);

  // A task whose last start gave it one connection (a small file) opens a connection ahead to its
  // peer after its last page request while this is set: the manager sets it while a waiting file of
  // that peer takes the next free slot. Gives whether the task opens one.
  bool SetOpenAhead(bool open);

  // Directory task: the listing of its remote directory while it is made and until it is used.
  CDirectoryListing* GetListing() const { return listing_.get(); }
  void SetListing(std::unique_ptr<CDirectoryListing> listing);

 private:
  uint64_t BytesMovedLocked() override { return cache_.GetBytesReceived(); }
  bool IsCompleteLocked() const { return cache_.GetBytesReceived() >= info_.filesize; }
  int RunFresh(int entry_state);
  // Forces the bytes written to the disk; gives the count that a record may hold.
  uint32_t ConfirmWritten(uint32_t written);
  int RunRestart();

  // Under the lock: a write error fails a running task and leaves one note.
  void NoteWriteErrorLocked();

  CLockedBlockCache cache_;
  // The bytes written that the disk confirmed (SyncWrittenData): what a record may count.
  uint32_t synced_written_ = 0;
  bool write_error_noted_ = false;
  bool made_file_ = false;  // the run made or emptied the file
  std::optional<CString> failure_note_;
  std::optional<CString> refused_record_;  // why the stored record cannot be run
  int started_ = 0;
  int row_index_ = -1;
  std::atomic<bool> open_ahead_{false};  // read by the worker of a task on one connection
  std::unique_ptr<CDirectoryListing> listing_;
};
