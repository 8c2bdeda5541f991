#include "transfer/tasks/UploadTask.h"

#include <ace/Time_Value.h>

#include <algorithm>
#include <array>
#include <memory>
#include <thread>

#include "transfer/links/UploadLink.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/tasks/TaskEnd.h"
#include "transfer/tasks/TaskTick.h"
#include "xmlconfig/tasks/TaskDocument.h"

void CUploadPageLedger::Reset(uint32_t file_size) {
  file_size_ = file_size;
  has_resume_point_ = false;
  resume_point_ = 0;
  counted_bytes_ = 0;
  holds_all_ = false;
  counted_.assign(PageCountForSize(file_size), false);
}

void CUploadPageLedger::SetResumePoint(uint32_t offset) {
  if (has_resume_point_ && offset == resume_point_) return;
  has_resume_point_ = true;
  resume_point_ = offset;
  counted_bytes_ = 0;
  std::fill(counted_.begin(), counted_.end(), false);
}

void CUploadPageLedger::CountPage(uint32_t index, uint32_t length) {
  if (index >= counted_.size() || counted_[index]) return;
  counted_[index] = true;
  const uint64_t start = static_cast<uint64_t>(index) * CBlockCache::PageSize;
  const uint64_t end = start + length;
  const uint64_t from = std::max<uint64_t>(start, resume_point_);
  if (end > from) counted_bytes_ += end - from;
}

namespace {

// Requests answered together: those already queued when the worker looks, up to this many.
constexpr size_t kRequestBatch = CPageAnswers::kMaxPages;

// The pages taken for the requests read so far, in the order asked, and the result that ends the
// worker once they went out (-1: none yet).
struct UploadBatch {
  std::array<CachePage*, kRequestBatch> pages{};
  size_t count = 0;
  int end_result = -1;
};

// Under the cache lock (taken once): takes the pages of `count` encoded requests, stopping at a
// negative index (a broken request) or at a page that the file does not have. A first request that
// resumes above 0 for a task that never sent a page finds a file of that name there already: nothing
// is sent.
void TakeRequestedPages(CLockedBlockCache* cache, CUploadPageLedger* ledger, uint32_t file_size,
                        const uint8_t* requests, int count, bool* first, UploadBatch* batch) {
  for (int i = 0; i < count && batch->end_result < 0; ++i) {
    const uint8_t* request = requests + i * PageRequest::kSize;
    const uint32_t index = PageRequest::PageIndexOf(request);
    if (static_cast<int32_t>(index) < 0) {
      batch->end_result = UPLOAD_RESULT_RECEIVE_FAILED;
      break;
    }
    if (*first) {
      const uint32_t resume_offset = PageRequest::Decode(request).resume_offset;
      if (resume_offset > 0 && !ledger->HasSent()) {
        batch->end_result = UPLOAD_RESULT_ALREADY_THERE;
        break;
      }
      ledger->SetResumePoint(resume_offset);
    }
    *first = false;
    CachePage* page = cache->GetPageReadingOutside(index);
    // A page whose length is not the file's (the file changed since the task began) is not sent.
    if (page != nullptr && page->length != PeerPageLength(file_size, index)) {
      page->SetDone();
      page = nullptr;
    }
    if (page == nullptr) {
      batch->end_result = UPLOAD_RESULT_NO_PAGE;
    } else {
      ledger->MarkSent();
      batch->pages[batch->count++] = page;
    }
  }
}

// Under the cache lock: the sent pages are done and, when the send worked, counted.
void FinishSentPages(CLockedBlockCache* cache, CUploadPageLedger* ledger, bool sent, UploadBatch* batch) {
  for (size_t i = 0; i < batch->count; ++i) {
    CachePage* page = batch->pages[i];
    page->SetDone();
    if (sent) {
      cache->AddBytesSent(page->length);
      ledger->CountPage(page->page_index, page->length);
    }
  }
  batch->count = 0;
}

// A stream closed before any request of an empty file, or of a task that sent pages before, not yet
// seen again on a fresh connection: a receiver that holds the whole size closes so, and so does one
// killed right after it read the announcement.
constexpr int kClosedAtOnceUnconfirmed = -1;

// The result of a worker whose receiver ended the stream (`at_once`: before any request). An end that
// the task's own stop made (by shutting the stream down) is no close of the receiver. A close at once
// counts as the receiver holding the whole file only when `confirming` (the previous connection was
// closed at once too).
int ReceiverClosed(CLockedBlockCache* cache, CUploadPageLedger* ledger, uint32_t file_size, bool at_once,
                   bool confirming) {
  int result = UPLOAD_RESULT_RECEIVER_CLOSED;
  cache->Lock();
  if (cache->IsStopped()) {
    result = UPLOAD_RESULT_NO_PAGE;
  } else if (at_once && (file_size == 0 || ledger->HasSent())) {
    if (confirming) {
      ledger->SetReceiverHoldsAll();
    } else {
      result = kClosedAtOnceUnconfirmed;
    }
  }
  cache->Unlock();
  return result;
}

// Answers the receiver's requests until one ends the worker; the worker's result. Requests already
// queued are read with one receive and answered with one scatter write; one lock take counts the sent
// pages and takes those of the next requests. One report per batch of pages sent.
int AnswerPageRequests(CUploadLink& link, CLockedBlockCache* cache, CUploadPageLedger* ledger, UploadStatusFn callback,
                       UploadMarkSentFn mark_sent, void* context, uint32_t file_size, int thread_index,
                       const ACE_Time_Value& data_timeout, bool confirming) {
  std::array<uint8_t, kRequestBatch * PageRequest::kSize> requests;
  CPageAnswers answers;
  UploadBatch batch;
  bool first = true;
  bool marked = false;
  for (;;) {
    if (batch.count == 0 && batch.end_result < 0) {
      bool closed = false;
      const int received = link.ReceivePageRequests(requests.data(), kRequestBatch, true, &data_timeout, &closed);
      if (received <= 0) {
        return closed ? ReceiverClosed(cache, ledger, file_size, first, confirming) : UPLOAD_RESULT_RECEIVE_FAILED;
      }
      cache->Lock();
      TakeRequestedPages(cache, ledger, file_size, requests.data(), received, &first, &batch);
      cache->Unlock();
    }
    if (batch.count == 0) return batch.end_result;
    if (mark_sent != nullptr && !marked) {
      mark_sent(context);
      marked = true;
    }
    for (size_t i = 0; i < batch.count; ++i) {
      CachePage* page = batch.pages[i];
      answers.Add(page->page_index, page->GetBuffer(), page->length, false);
    }
    const bool sent = link.SendAnswers(answers, &data_timeout);
    bool closed = false;
    const int received = sent && batch.end_result < 0
                             ? link.ReceivePageRequests(requests.data(), kRequestBatch, false, &data_timeout, &closed)
                             : 0;
    cache->Lock();
    FinishSentPages(cache, ledger, sent, &batch);
    if (received > 0) TakeRequestedPages(cache, ledger, file_size, requests.data(), received, &first, &batch);
    cache->Unlock();
    if (!sent) return UPLOAD_RESULT_SEND_FAILED;
    callback(context, thread_index * 10 + UPLOAD_RESULT_PAGE_SENT);
    if (received < 0) {
      return closed ? ReceiverClosed(cache, ledger, file_size, false, confirming) : UPLOAD_RESULT_RECEIVE_FAILED;
    }
  }
}

}  // namespace

void UploadWorker(const CString& remote_path, const CString& address, int port, const CString& user,
                  const CString& password, CLockedBlockCache* cache, CUploadPageLedger* ledger, UploadStatusFn callback,
                  void* context, uint32_t file_size, int thread_index, int link_seconds, int data_seconds,
                  CLinkStopper* stopper, UploadMarkSentFn mark_sent) {
  int result = UPLOAD_RESULT_NO_PAGE;
  const ACE_Time_Value link_timeout(link_seconds, 0);
  const ACE_Time_Value data_timeout(data_seconds, 0);
  // A close at once is confirmed on one fresh connection: a receiver that holds the file closes that one
  // at once too, a killed one cannot take it, and one started again asks for what it lacks.
  for (bool confirming = false; cache != nullptr && ledger != nullptr; confirming = true) {
    CUploadLink link;
    if (!link.Connect(address, port, user, password, &link_timeout)) {
      result = UPLOAD_RESULT_CONNECT_FAILED;
    } else if (stopper == nullptr || stopper->Add(link.GetHandle())) {
      // A failed announcement shows up at the next receive.
      link.SendUploadRequest(user, password, remote_path, file_size, &data_timeout);
      result = AnswerPageRequests(link, cache, ledger, callback, mark_sent, context, file_size, thread_index,
                                  data_timeout, confirming);
      if (stopper != nullptr) stopper->Remove(link.GetHandle());
      link.Close();
    } else {
      // Stopped during the connect.
      result = UPLOAD_RESULT_NO_PAGE;
      link.Close();
    }
    if (result != kClosedAtOnceUnconfirmed) break;
  }
  callback(context, thread_index * 10 + result);
}

UploadWorkerJob::UploadWorkerJob(const CString& remote_path, const TaskInfo* info, CLockedBlockCache* cache,
                                 CUploadPageLedger* ledger, UploadStatusFn callback, void* context, uint32_t file_size,
                                 int thread_index, int link_seconds, int data_seconds, CLinkStopper* stopper)
    : remote_path_(remote_path),
      info_(info),
      cache_(cache),
      ledger_(ledger),
      callback_(callback),
      context_(context),
      file_size_(file_size),
      thread_index_(thread_index),
      link_seconds_(link_seconds),
      data_seconds_(data_seconds),
      stopper_(stopper) {}

void UploadWorkerJob::Run() {
  if (context_ != nullptr) static_cast<CUploadTask*>(context_)->OnWorkerStarted(thread_index_);
  const TaskLogin login = ReadTaskLogin(*info_, *cache_);
  UploadWorker(remote_path_, login.address, login.port, login.user, login.password, cache_, ledger_, callback_,
               context_, file_size_, thread_index_, link_seconds_, data_seconds_, stopper_,
               context_ != nullptr ? &UploadMarkSentCallback : nullptr);
}

void UploadStatusCallback(void* context, int code) {
  if (context != nullptr) static_cast<CUploadTask*>(context)->OnThreadStatus(code);
}

void UploadMarkSentCallback(void* context) {
  if (context != nullptr) static_cast<CUploadTask*>(context)->MarkSentInRecord();
}

CUploadTask::CUploadTask() : CTransferTask(cache_, TaskRetryRules{false, true}) {}

CUploadTask::~CUploadTask() {
  EndDirectoryRequest();
  if (GetState() == TASK_STATE_FINISHED) {
    RemoveUploadTaskRecord(info_.server_ip, info_.filename);
  } else {
    StopForDeletion();
    SaveProgress();
  }
  ReleaseWorkers();
}

int CUploadTask::Run() {
  settings_ = ReadTaskSettings();
  if (info_.task_type == TASK_UPLOAD_DIR) return RunDirectory();
  if (!pool_) {
    pool_ = std::make_unique<ThreadSlotPool>();
    pool_->on_thread_end = &NotifyTaskWorkerEnded;
  } else if (!AreWorkersIdle()) {
    return GetState();
  } else if (HasJobs()) {
    uint32_t done = 0;
    {
      CTaskLock lock(*this);
      done = static_cast<uint32_t>(std::min<uint64_t>(ledger_.GetBytesDone(), info_.filesize));
      closed_before_sending_ = false;
    }
    if (RestartJobs(info_.filesize - std::min(info_.upload_count, info_.filesize), done) > 0) {
      return TASK_STATE_RUNNING;
    }
    SetState(TASK_STATE_FAILED);
    return TASK_STATE_FAILED;
  }
  // No worker was ever started (a first Run that could not open the source): start afresh, so that a
  // task can go on once its source is back.
  const int state = GetState();
  if (state == TASK_STATE_PAUSED) {
    CTaskLock lock(*this);
    last_activity_tick_ = TaskTickNow();
    return state;
  }
  if (state == TASK_STATE_WAITING || state == TASK_STATE_RESUME) return RunFresh();
  return state;
}

int CUploadTask::RunDirectory() {
  if (!directory_request_) {
    directory_request_ = std::make_unique<DirectoryRequest>();
    DirectoryRequest* request = directory_request_.get();
    // The UI thread is the only one that changes the record, so it reads it without the task's lock.
    const TaskLogin login{info_.server_ip, info_.server_port, info_.username, info_.password};
    request->thread = std::thread([request, login, path = info_.filename, link = settings_.link] {
      request->made = RequestRemoteDirectory(login, path, link, &request->stopper);
      request->done.store(true, std::memory_order_release);
      NotifyTaskWorkerEnded();
    });
    return GetState();
  }
  if (!directory_request_->done.load(std::memory_order_acquire)) return GetState();
  const bool made = directory_request_->made;
  EndDirectoryRequest();
  SetState(made ? TASK_STATE_FINISHED : TASK_STATE_FAILED);
  return made ? TASK_STATE_FINISHED : TASK_STATE_FAILED;
}

void CUploadTask::EndDirectoryRequest() {
  if (!directory_request_) return;
  // Its wait ends at once; a connect under way ends within the link limit.
  directory_request_->stopper.Stop();
  if (directory_request_->thread.joinable()) directory_request_->thread.join();
  directory_request_.reset();
}

int CUploadTask::RunFresh() {
  {
    CTaskLock lock(*this);
    ledger_.Reset(info_.filesize);
    MarkRunStartLocked(0);
    thread_count_ = info_.filesize < kSingleThreadBelowBytes ? 1 : settings_.thread_count;
    if (!cache_.Open(info_.source_file, CACHE_MODE_READ, 0) || cache_.GetFileSize() != info_.filesize) {
      // Missing, unreadable, or no longer the file the task was made for.
      cache_.Close();
      state_ = TASK_STATE_FAILED;
      last_activity_tick_ = TaskTickNow();
      return state_;
    }
    ClearStopLocked();
    // A record that counts bytes at the receiver belongs to a task that sent pages in an earlier run.
    if (info_.write_count > 0) ledger_.MarkSent();
    closed_before_sending_ = false;
    info_.pending_retries = 0;
    info_.retries_done = 0;
    retry_queue_.clear();
    pool_->ReclaimFinished();
    for (int i = 0; i < thread_count_; ++i) {
      jobs_[i] =
          std::make_unique<UploadWorkerJob>(info_.filename, &info_, &cache_, &ledger_, &UploadStatusCallback, this,
                                            info_.filesize, i, settings_.link, settings_.data, &link_stopper_);
    }
  }
  if (StartJobs() > 0) return TASK_STATE_RUNNING;
  SetState(TASK_STATE_FAILED);
  return TASK_STATE_FAILED;
}

int CUploadTask::Pause() {
  PauseWorkers();
  return 1;
}

uint32_t CUploadTask::GetBytesDone() {
  CTaskLock lock(*this);
  return static_cast<uint32_t>(std::min<uint64_t>(ledger_.GetBytesDone(), info_.filesize));
}

uint32_t CUploadTask::SentMarkLocked() const {
  if (!ledger_.HasSent()) return 0;
  const uint64_t held = ledger_.HasResumePoint() ? ledger_.GetBytesDone() : info_.write_count;
  return static_cast<uint32_t>(std::clamp<uint64_t>(held, 1, std::max<uint32_t>(info_.filesize, 1)));
}

void CUploadTask::SaveProgress() {
  uint32_t sent_mark = 0;
  int state = TASK_STATE_WAITING;
  {
    CTaskLock lock(*this);
    sent_mark = std::max(SentMarkLocked(), info_.write_count);
    state = state_;
  }
  UpdateUploadTaskRecord(TaskRecordValuesOf(info_, 0, sent_mark, state));
}

void CUploadTask::CheckpointProgress() {
  if (!pool_ || info_.task_type != TASK_UPLOAD_FILE) return;
  uint32_t sent_mark = 0;
  int state = TASK_STATE_WAITING;
  {
    CTaskLock lock(*this);
    sent_mark = std::max(SentMarkLocked(), info_.write_count);
    state = ResumableTaskState(state_);
  }
  UpdateUploadTaskRecord(TaskRecordValuesOf(info_, 0, sent_mark, state));
}

TaskRecordValues CUploadTask::RecordValues() const { return TaskRecordValuesOf(info_, 0, info_.write_count, state_); }

bool RequestRemoteDirectory(const TaskLogin& login, const CString& path, int link_seconds, CLinkStopper* stopper) {
  CUploadLink link;
  const ACE_Time_Value link_timeout(link_seconds, 0);
  bool made = false;
  if (link.Connect(login.address, login.port, login.user, login.password, &link_timeout)) {
    if (stopper == nullptr || stopper->Add(link.GetHandle())) {
      made = link.MakeRemoteDir(login.user, login.password, path);
      if (stopper != nullptr) stopper->Remove(link.GetHandle());
    }
    link.Close();
  }
  return made;
}

void CUploadTask::OnWorkerStarted(int thread) {
  CTaskLock lock(*this);
  ++active_workers_;
  if (thread >= 0 && thread < kTaskThreadSlots) failed_ends_at_start_[thread] = failed_ends_;
}

void CUploadTask::MarkSentInRecord() {
  std::lock_guard<std::mutex> marking(mark_mutex_);
  if (record_marked_) return;
  TaskRecordValues values;
  {
    CTaskLock lock(*this);
    if (info_.write_count > 0) {
      record_marked_ = true;
      return;
    }
    values = TaskRecordValuesOf(info_, 0, std::max<uint32_t>(SentMarkLocked(), 1), ResumableTaskState(state_));
  }
  UpdateUploadTaskRecord(values);
  // Sent all the same when the document cannot be written: the save is told, and tried again.
  SaveTaskRecordsNow();
  record_marked_ = true;
}

void CUploadTask::OnThreadStatus(int code) {
  CTaskLock lock(*this);
  const int thread = code / 10;
  int result = code % 10;
  if (result == UPLOAD_RESULT_PAGE_SENT) {
    NoteProgressLocked();
    NoteWorkerResultLocked(thread, result, TaskTickNow());
    return;
  }
  // The worker's last report.
  if (active_workers_ > 0) --active_workers_;
  bool closed_by_receiver = true;  // with the result PAGE_SENT: the receiver closed the stream
  const bool known_thread = thread >= 0 && thread < kTaskThreadSlots;
  if (result == UPLOAD_RESULT_ALREADY_THERE) {
    if (state_ != TASK_STATE_FAILED) {
      failure_note_ = CString(u"上传失败, 对方已有同名文件: ") + info_.filename;
    }
    state_ = TASK_STATE_FAILED;
    cache_.SetStop();
    link_stopper_.Stop();
  } else if (result == UPLOAD_RESULT_RECEIVER_CLOSED && info_.filesize > 0 && !ledger_.HasSent()) {
    // Nothing of this task was asked for: the receiver holds a file of that name, unless another
    // stream brings the first pages (the receiver had nothing more for this one).
    closed_before_sending_ = true;
    result = UPLOAD_RESULT_PAGE_SENT;
  } else if (result == UPLOAD_RESULT_RECEIVER_CLOSED) {
    // Done, or the receiver has nothing more for this stream while others still bring pages; the last
    // stream ending with pages missing is a failure, which the retry rules take up.
    result = ledger_.IsComplete() || active_workers_ > 0 ? UPLOAD_RESULT_PAGE_SENT : UPLOAD_RESULT_RECEIVE_FAILED;
  } else if (result == UPLOAD_RESULT_RECEIVE_FAILED && ledger_.IsComplete() && active_workers_ > 0) {
    // Every page went out and this stream waited in vain for the receiver's close (a receiver holds a
    // stream until the other streams' pages are in): their ends decide, and nothing is retried.
    result = UPLOAD_RESULT_PAGE_SENT;
    closed_by_receiver = false;
  }
  if (result != UPLOAD_RESULT_PAGE_SENT) ++failed_ends_;
  // Every stream closed before a request: the receiver refused the login, the right or the path, cannot
  // write the file, or holds it whole; its answer is the same for each.
  bool refused = false;
  if (active_workers_ == 0 && closed_before_sending_ && !ledger_.HasSent() && state_ != TASK_STATE_FAILED) {
    refused = true;
    state_ = TASK_STATE_FAILED;
  }
  // A stream that the receiver closed normally makes good every stream that failed before it began.
  if (result == UPLOAD_RESULT_PAGE_SENT && closed_by_receiver && known_thread) {
    confirmed_ends_ = std::max(confirmed_ends_, failed_ends_at_start_[thread]);
  }
  // Every page went out, the last worker's receiver closed its stream, and every stream that failed
  // was followed by one that the receiver closed normally: the receiver holds the file.
  if (result == UPLOAD_RESULT_PAGE_SENT && closed_by_receiver && active_workers_ == 0 &&
      confirmed_ends_ == failed_ends_ && ledger_.IsComplete()) {
    state_ = TASK_STATE_FINISHED;
  }
  const TaskFailure failure = refused                                  ? TaskFailure::kRefused
                              : result == UPLOAD_RESULT_CONNECT_FAILED ? TaskFailure::kCannotConnect
                              : result == UPLOAD_RESULT_RECEIVE_FAILED ? TaskFailure::kBrokenOff
                              : result == UPLOAD_RESULT_SEND_FAILED    ? TaskFailure::kSendFailed
                                                                       : TaskFailure::kNone;
  NoteWorkerResultLocked(thread, result, TaskTickNow(), failure);
}

std::optional<CString> CUploadTask::TakeFailureNote() {
  CTaskLock lock(*this);
  std::optional<CString> note = std::move(failure_note_);
  failure_note_.reset();
  return note;
}

// Only the receiver's close ends a task finished, so the counts alone never spare a running task.
bool CUploadTask::IsRetryDue() {
  CTaskLock lock(*this);
  // A worker may have finished the task since the caller looked: nothing is retried then.
  if (state_ == TASK_STATE_FINISHED) return false;
  return IsRetryDueLocked(false);
}

void CUploadTask::RetryOrFail() {
  CTaskLock lock(*this);
  RetryOrFailLocked(state_ == TASK_STATE_FINISHED);
}
