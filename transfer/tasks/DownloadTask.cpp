#include "transfer/tasks/DownloadTask.h"

#include <ace/Time_Value.h>

#include <chrono>
#include <cstring>

#include "common/paths/FileHelpers.h"
#include "platform/fs/File.h"
#include "platform/fs/FileAttributes.h"
#include "transfer/cache/PageFetch.h"
#include "transfer/links/DownloadLink.h"
#include "transfer/links/LinkAhead.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/tasks/DirectoryListing.h"
#include "transfer/tasks/TaskEnd.h"
#include "transfer/tasks/TaskTick.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

// A download worker's connection as the page fetch sees it.
class DownloadFetchLink : public IPageFetchLink {
 public:
  DownloadFetchLink(CDownloadLink& link, const CString& remote_path, const ACE_Time_Value& timeout,
                    DownloadStatusFn callback, void* context, int thread_index, const CString& ahead_address,
                    int ahead_port, const std::atomic<bool>* open_ahead)
      : link_(link),
        remote_path_(remote_path),
        timeout_(timeout),
        callback_(callback),
        context_(context),
        thread_index_(thread_index),
        ahead_address_(ahead_address),
        ahead_port_(ahead_port),
        open_ahead_(open_ahead) {}

  bool SendRequests(const uint32_t* page_indices, size_t count) override {
    return link_.SendPageRequests(remote_path_, page_indices, count, 0);
  }
  bool ReceiveAnswer(uint32_t page_index, uint32_t expected, uint8_t* out) override {
    // Only the page's exact length is its data: a short or long answer would shift the file.
    const int got = link_.ReceivePageAnswer(page_index, out, &timeout_);
    answered_ = answered_ || got > 0;
    return got > 0 && static_cast<uint32_t>(got) == expected;
  }
  // True once the peer answered a request on this connection.
  bool answered() const { return answered_; }
  void PageArrived(uint32_t /*length*/) override { callback_(context_, thread_index_ * 10 + DOWNLOAD_RESULT_DONE); }
  void SetBeforeWait(void (*fn)(void*), void* context) override { link_.SetBeforeWait(fn, context); }
  size_t UnreadBytes() override { return link_.UnreadBytes(); }
  void LastRequestSent() override {
    if (open_ahead_ != nullptr && open_ahead_->load()) CLinkAhead::Instance().Open(ahead_address_, ahead_port_);
  }

 private:
  CDownloadLink& link_;
  const CString& remote_path_;
  const ACE_Time_Value& timeout_;
  DownloadStatusFn callback_;
  void* context_;
  int thread_index_;
  const CString& ahead_address_;
  int ahead_port_;
  const std::atomic<bool>* open_ahead_;  // null: no connection opened ahead
  bool answered_ = false;
};

}  // namespace

void DownloadWorker(const CString& remote_path, const CString& address, int port, const CString& user,
                    const CString& password, CLockedBlockCache* cache, DownloadStatusFn callback, void* context,
                    int thread_index, int link_seconds, int data_seconds, const std::atomic<bool>* open_ahead,
                    CLinkStopper* stopper) {
  int result = DOWNLOAD_RESULT_DONE;
  CDownloadLink link;
  const ACE_Time_Value link_timeout(link_seconds, 0);
  const ACE_Time_Value data_timeout(data_seconds, 0);
  if (!link.Connect(address, port, user, password, &link_timeout)) {
    result = DOWNLOAD_RESULT_CONNECT_FAILED;
  } else {
    // A stop that came during the connect ends the worker before it asks for anything.
    if (stopper == nullptr || stopper->Add(link.GetHandle())) {
      DownloadFetchLink fetch(link, remote_path, data_timeout, callback, context, thread_index, address, port,
                              open_ahead);
      const auto began = std::chrono::steady_clock::now();
      if (FetchCachePages(*cache, fetch) == PageFetchEnd::kFailed) {
        // Ended by the peer before any answer, sooner than a wait for one runs out: refused.
        const bool refused =
            !fetch.answered() && std::chrono::steady_clock::now() - began < std::chrono::seconds(data_seconds);
        result = refused ? DOWNLOAD_RESULT_REFUSED : DOWNLOAD_RESULT_PAGE_FAILED;
      }
      if (stopper != nullptr) stopper->Remove(link.GetHandle());
    }
    link.Close();
  }
  cache->Lock();
  callback(context, thread_index * 10 + result);
  cache->Unlock();
}

DownloadWorkerJob::DownloadWorkerJob(const CString& remote_path, const TaskInfo* info, CLockedBlockCache* cache,
                                     DownloadStatusFn callback, void* context, int thread_index, int link_seconds,
                                     int data_seconds, const std::atomic<bool>* open_ahead, CLinkStopper* stopper)
    : remote_path_(remote_path),
      info_(info),
      cache_(cache),
      callback_(callback),
      context_(context),
      thread_index_(thread_index),
      link_seconds_(link_seconds),
      data_seconds_(data_seconds),
      open_ahead_(open_ahead),
      stopper_(stopper) {}

void DownloadWorkerJob::Run() {
  const TaskLogin login = ReadTaskLogin(*info_, *cache_);
  DownloadWorker(remote_path_, login.address, login.port, login.user, login.password, cache_, callback_, context_,
                 thread_index_, link_seconds_, data_seconds_, open_ahead_, stopper_);
}

void DownloadStatusCallback(void* context, int code) {
  if (context != nullptr) static_cast<CDownloadTask*>(context)->OnThreadStatus(code);
}

CDownloadTask::CDownloadTask() : CTransferTask(cache_, TaskRetryRules{true, false}) {}

CDownloadTask::~CDownloadTask() {
  bool finished = false;
  {
    CTaskLock lock(*this);
    finished = state_ == TASK_STATE_FINISHED && cache_.GetBytesReceived() == info_.filesize;
  }
  // The file must hold every byte before the task leaves the document and counts as downloaded.
  if (finished) {
    WaitForIdleWorkers();
    finished = WriteRemaining();
  }
  if (finished) {
    // Registered before the record goes: the task document's file drops the record only once the
    // registry's file holds the entry.
    if (info_.task_type == TASK_DOWNLOAD_FILE) {
      CDownloadedFiles& registry = CDownloadedFiles::Instance();
      registry.Lock();
      registry.Add(info_.filename, info_.save_pathname, info_.filesize, info_.server_ip, info_.source_file,
                   info_.comment);
      registry.Unlock();
    }
    RemoveDownloadTaskRecord(info_.server_ip, info_.filename, info_.source_file);
  } else {
    // A running task is paused first, so that its workers stop taking pages instead of finishing the file.
    StopForDeletion();
    SaveProgress();
  }
  ReleaseWorkers();
}

int CDownloadTask::Run() {
  if (refused_record_) {
    FailWith(*refused_record_);
    return TASK_STATE_FAILED;
  }
  settings_ = ReadTaskSettings();
  if (info_.task_type == TASK_DOWNLOAD_DIR) {
    started_ = 1;
    SetState(TASK_STATE_FINISHED);
    return TASK_STATE_FINISHED;
  }
  if (!pool_) {
    pool_ = std::make_unique<ThreadSlotPool>();
    pool_->on_thread_end = &NotifyTaskWorkerEnded;
  } else if (started_ == 1) {
    if (!AreWorkersIdle()) return GetState();
    bool reopen = false;
    {
      CTaskLock lock(*this);
      if (cache_.HasWriteError()) {
        // Start over from what the file holds: the pages that could not be written are fetched again.
        info_.write_count = cache_.GetBytesWritten();
        cache_.Close();
      }
      // A failed task let its file go (ReleaseFailedFile): it is opened again, resuming.
      reopen = !cache_.IsOpen();
    }
    if (!reopen) return RunRestart();
    started_ = 0;
    write_error_noted_ = false;
  }
  const int state = GetState();
  if (state == TASK_STATE_PAUSED) {
    CTaskLock lock(*this);
    last_activity_tick_ = TaskTickNow();
    return state;
  }
  if (state == TASK_STATE_WAITING || state == TASK_STATE_RESUME) return RunFresh(state);
  return state;
}

int CDownloadTask::RunRestart() {
  uint32_t done = 0;
  {
    CTaskLock lock(*this);
    done = cache_.GetBytesReceived();
  }
  // Running as the workers started, though one may have finished the file since.
  if (RestartJobs(info_.filesize - std::min(info_.write_count, info_.filesize), done) > 0) return TASK_STATE_RUNNING;
  return GetState();
}

int CDownloadTask::RunFresh(int entry) {
  const bool resume = entry == TASK_STATE_RESUME;
  const uint32_t done = resume ? std::min(info_.write_count, info_.filesize) : 0;
  // A symbolic link in the file's place is the user's: a task reaches it only once the user was asked
  // or started it, and then the link itself gives way to the file, never the file it leads to. A
  // resume that holds bytes of its own never writes there.
  if (done == 0 && IsSymbolicLink(info_.save_pathname).value_or(false)) DeleteFileW(info_.save_pathname);
  if (info_.filesize == 0) {
    CFile file;
    const bool created = file.Open(info_.save_pathname, CFile::modeCreate | CFile::modeWrite | CFile::modeNoFollow);
    file.Close();
    CTaskLock lock(*this);
    MarkRunStartLocked(0);
    // Started, so that the finished task leaves the list at the next tick.
    started_ = 1;
    state_ = created ? TASK_STATE_FINISHED : TASK_STATE_FAILED;
    last_activity_tick_ = TaskTickNow();
    return entry;
  }
  {
    CTaskLock lock(*this);
    info_.start_tick = TaskTickNow();
    const unsigned flags = resume ? (CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::modeNoFollow)
                                  : (CFile::modeCreate | CFile::modeWrite | CFile::modeNoFollow);
    // A file that cannot be opened (no path, held by another task, not a file) will not open by
    // itself at a later tick: the task fails, and the start command tries again.
    // Only a resume keeps a file that was there (a fresh run empties it).
    const bool existed = resume && !info_.save_pathname.IsEmpty() && FileExists(info_.save_pathname);
    if (info_.save_pathname.IsEmpty() || !cache_.Open(info_.save_pathname, CACHE_MODE_WRITE, flags)) {
      state_ = TASK_STATE_FAILED;
      last_activity_tick_ = TaskTickNow();
      failure_note_ = CString(u"无法打开文件: ") + info_.save_pathname;
      return state_;
    }
    synced_written_ = done;
    // A file this run made, or emptied, holds nothing worth keeping until a page arrives.
    made_file_ = !resume || !existed;
    if (resume) {
      // A file that a run of this task already completed holds every byte: the process ended before the
      // record could be removed (it is saved less often than files end). Blocks reach the file in order,
      // so its full length means the whole file, once the record counts bytes of its own: without them
      // it may be a file of the user that the start command writes over.
      const bool complete = done > 0 && GetFileSize64ByPath(info_.save_pathname) == info_.filesize;
      cache_.ResumeAtEnd(info_.filesize, complete ? info_.filesize : info_.write_count);
    } else {
      cache_.SetSizeFresh(info_.filesize);
    }
    MarkRunStartLocked(cache_.GetBytesReceived());
    if (IsCompleteLocked()) {
      // Nothing to fetch: finished without a connection, and gone at the next tick.
      started_ = 1;
      state_ = TASK_STATE_FINISHED;
      last_activity_tick_ = TaskTickNow();
      return entry;
    }
    ClearStopLocked();
    info_.pending_retries = 0;
    info_.retries_done = 0;
    retry_queue_.clear();
    pool_->ReclaimFinished();
    thread_count_ = info_.filesize - done < kSingleThreadBelowBytes ? 1 : settings_.thread_count;
    // A file of one connection is a small one: the slot's next file may find a connection opened
    // ahead to the peer (SetOpenAhead).
    for (int i = 0; i < thread_count_; ++i) {
      jobs_[i] = std::make_unique<DownloadWorkerJob>(info_.source_file, &info_, &cache_, &DownloadStatusCallback, this,
                                                     i, settings_.link, settings_.data,
                                                     thread_count_ == 1 ? &open_ahead_ : nullptr, &link_stopper_);
    }
  }
  if (StartJobs() == 0) return GetState();
  started_ = 1;
  return TASK_STATE_RUNNING;
}

bool CDownloadTask::SetOpenAhead(bool open) {
  open_ahead_ = open && thread_count_ == 1;
  return open_ahead_;
}

int CDownloadTask::Pause() {
  PauseWorkers();
  return 0;
}

void CDownloadTask::SaveProgress() {
  if (refused_record_) return;
  uint32_t received = info_.download_count;
  uint32_t written = info_.write_count;
  int state = TASK_STATE_WAITING;
  {
    CTaskLock lock(*this);
    // Read before the flush, which rewinds the received count to what reached the file.
    if (started_) received = cache_.GetBytesReceived();
    if (cache_.GetBytesReceived() != 0) cache_.FlushAll();
    if (started_) written = cache_.GetBytesWritten();
    state = state_;
  }
  if (started_) written = ConfirmWritten(written);
  UpdateDownloadTaskRecord(TaskRecordValuesOf(info_, received, written, state));
}

TaskRecordValues CDownloadTask::RecordValues() const {
  return TaskRecordValuesOf(info_, info_.download_count, info_.write_count, state_);
}

void CDownloadTask::CheckpointProgress() {
  if (!started_ || info_.task_type != TASK_DOWNLOAD_FILE) return;
  uint32_t received = 0;
  uint32_t written = 0;
  int state = TASK_STATE_WAITING;
  {
    CTaskLock lock(*this);
    if (!cache_.IsOpen()) return;
    cache_.WriteCompletedBlocks();
    received = cache_.GetBytesReceived();
    written = cache_.GetBytesWritten();
    // A task that was running, or finished and not yet gone, goes on by itself when the program
    // starts again.
    state = ResumableTaskState(state_);
  }
  // The record counts only bytes that the disk holds: after a power loss the file may lack the rest.
  written = ConfirmWritten(written);
  UpdateDownloadTaskRecord(TaskRecordValuesOf(info_, received, written, state));
}

uint32_t CDownloadTask::ConfirmWritten(uint32_t written) {
  // The file stays open while the task lives and only this thread closes it: no lock for the sync.
  if (written != synced_written_ && cache_.IsOpen() && cache_.SyncWrittenData()) synced_written_ = written;
  return synced_written_;
}

void CDownloadTask::ReleaseFailedFile() {
  if (!started_ || GetState() != TASK_STATE_FAILED || !AreWorkersIdle()) return;
  uint32_t written = 0;
  {
    CTaskLock lock(*this);
    if (!cache_.IsOpen() || state_ != TASK_STATE_FAILED) return;
    // What was received and fits the file's prefix is kept; a file that refused data is not tried again.
    if (!cache_.HasWriteError()) cache_.FlushReceivedPages();
    written = cache_.GetBytesWritten();
  }
  written = ConfirmWritten(written);
  CTaskLock lock(*this);
  info_.write_count = written;
  // A file that this run made and that received nothing is not left behind (a refused download); the
  // next start makes it again.
  const bool unused = made_file_ && cache_.GetBytesReceived() == 0;
  cache_.Close();
  made_file_ = false;
  if (unused) DeleteFileW(info_.save_pathname);
}

bool CDownloadTask::WriteRemaining() {
  CTaskLock lock(*this);
  cache_.WriteAllBlocks();
  if (!cache_.HasWriteError()) return true;
  NoteWriteErrorLocked();
  state_ = TASK_STATE_FAILED;
  last_activity_tick_ = TaskTickNow();
  return false;
}

void CDownloadTask::NoteWriteErrorLocked() {
  if (write_error_noted_) return;
  write_error_noted_ = true;
  // The file and why the system refused the data (a full disk above all).
  failure_note_ = FormatText(u"写入文件失败: %s, %s", info_.save_pathname,
                             CString::FromUtf8(std::strerror(cache_.GetWriteErrno())));
}

std::optional<CString> CDownloadTask::TakeFailureNote() {
  CTaskLock lock(*this);
  std::optional<CString> note = std::move(failure_note_);
  failure_note_.reset();
  return note;
}

void CDownloadTask::FailWith(const CString& note) {
  CTaskLock lock(*this);
  state_ = TASK_STATE_FAILED;
  last_activity_tick_ = TaskTickNow();
  failure_note_ = note;
}

void CDownloadTask::RefuseRecord(const CString& note) {
  refused_record_ = note;
  FailWith(note);
}

void CDownloadTask::SetListing(std::unique_ptr<CDirectoryListing> listing) { listing_ = std::move(listing); }

void CDownloadTask::OnThreadStatus(int code) {
  CTaskLock lock(*this);
  const int result = code % 10;
  if (cache_.HasWriteError()) {
    // The file refuses the data (a full disk): nothing more can finish this run.
    NoteWriteErrorLocked();
    if (state_ == TASK_STATE_RUNNING || state_ == TASK_STATE_FINISHED) state_ = TASK_STATE_FAILED;
  } else if (result == DOWNLOAD_RESULT_DONE) {
    NoteProgressLocked();
    if (cache_.GetBytesReceived() == info_.filesize) state_ = TASK_STATE_FINISHED;
  }
  const TaskFailure failure = result == DOWNLOAD_RESULT_CONNECT_FAILED ? TaskFailure::kCannotConnect
                              : result == DOWNLOAD_RESULT_REFUSED      ? TaskFailure::kRefused
                              : result == DOWNLOAD_RESULT_PAGE_FAILED  ? TaskFailure::kBrokenOff
                                                                       : TaskFailure::kNone;
  NoteWorkerResultLocked(code / 10, result, TaskTickNow(), failure);
}

uint32_t CDownloadTask::GetBytesDone() {
  CTaskLock lock(*this);
  return cache_.GetBytesReceived();
}

uint32_t CDownloadTask::GetBytesWritten() {
  CTaskLock lock(*this);
  return cache_.GetBytesWritten();
}

bool CDownloadTask::IsFinished() {
  CTaskLock lock(*this);
  return AreWorkersIdleLocked() && state_ == TASK_STATE_FINISHED && cache_.GetBytesReceived() == info_.filesize;
}

bool CDownloadTask::IsRetryDue() {
  CTaskLock lock(*this);
  return IsRetryDueLocked(IsCompleteLocked());
}

void CDownloadTask::RetryOrFail() {
  CTaskLock lock(*this);
  RetryOrFailLocked(IsCompleteLocked());
}
