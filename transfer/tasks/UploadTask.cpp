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
// negative index (a broken request) or at a page that the file does not have.
void TakeRequestedPages(CLockedBlockCache* cache, CUploadPageLedger* ledger, uint32_t file_size,
                        const uint8_t* requests, int count, bool* first, UploadBatch* batch) {
  for (int i = 0; i < count && batch->end_result < 0; ++i) {
    const uint8_t* request = requests + i * PageRequest::kSize;
    const uint32_t index = PageRequest::PageIndexOf(request);
    if (static_cast<int32_t>(index) < 0) {
      batch->end_result = UPLOAD_RESULT_RECEIVE_FAILED;
      break;
    }
    if (*first) ledger->SetResumePoint(PageRequest::Decode(request).resume_offset);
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

// Answers the receiver's requests until one ends the worker; the worker's result. Requests already
// queued are read with one receive and answered with one scatter write; one lock take counts the sent
// pages and takes those of the next requests. One report per batch of pages sent.
int AnswerPageRequests(CUploadLink& link, CLockedBlockCache* cache, CUploadPageLedger* ledger, UploadStatusFn callback,
                       void* context, uint32_t file_size, int thread_index, const ACE_Time_Value& data_timeout) {
  std::array<uint8_t, kRequestBatch * PageRequest::kSize> requests;
  CPageAnswers answers;
  UploadBatch batch;
  bool first = true;
  for (;;) {
    if (batch.count == 0 && batch.end_result < 0) {
      const int received = link.ReceivePageRequests(requests.data(), kRequestBatch, true, &data_timeout);
      if (received <= 0) return UPLOAD_RESULT_RECEIVE_FAILED;
      cache->Lock();
      TakeRequestedPages(cache, ledger, file_size, requests.data(), received, &first, &batch);
      cache->Unlock();
    }
    if (batch.count == 0) return batch.end_result;
    for (size_t i = 0; i < batch.count; ++i) {
      CachePage* page = batch.pages[i];
      answers.Add(page->page_index, page->GetBuffer(), page->length, false);
    }
    const bool sent = link.SendAnswers(answers, &data_timeout);
    const int received = sent && batch.end_result < 0
                             ? link.ReceivePageRequests(requests.data(), kRequestBatch, false, &data_timeout)
                             : 0;
    cache->Lock();
    FinishSentPages(cache, ledger, sent, &batch);
    if (received > 0) TakeRequestedPages(cache, ledger, file_size, requests.data(), received, &first, &batch);
    cache->Unlock();
    if (!sent) return UPLOAD_RESULT_SEND_FAILED;
    callback(context, thread_index * 10 + UPLOAD_RESULT_PAGE_SENT);
    if (received < 0) return UPLOAD_RESULT_RECEIVE_FAILED;
  }
}

}  // namespace

void UploadWorker(const CString& remote_path, const CString& address, int port, const CString& user,
                  const CString& password, CLockedBlockCache* cache, CUploadPageLedger* ledger, UploadStatusFn callback,
                  void* context, uint32_t file_size, int thread_index, int link_seconds, int data_seconds) {
  int result = UPLOAD_RESULT_NO_PAGE;
  CUploadLink link;
  const ACE_Time_Value link_timeout(link_seconds, 0);
  const ACE_Time_Value data_timeout(data_seconds, 0);
  if (cache != nullptr && ledger != nullptr) {
    if (!link.Connect(address, port, user, password, &link_timeout)) {
      result = UPLOAD_RESULT_CONNECT_FAILED;
    } else {
      // A failed announcement shows up at the next receive.
      link.SendUploadRequest(user, password, remote_path, file_size, &data_timeout);
      if (file_size == 0) callback(context, thread_index * 10 + UPLOAD_RESULT_NO_PAGE);
      result = AnswerPageRequests(link, cache, ledger, callback, context, file_size, thread_index, data_timeout);
      link.Close();
    }
  }
  callback(context, thread_index * 10 + result);
}

UploadWorkerJob::UploadWorkerJob(const CString& remote_path, const TaskInfo* info, CLockedBlockCache* cache,
                                 CUploadPageLedger* ledger, UploadStatusFn callback, void* context, uint32_t file_size,
                                 int thread_index, int link_seconds, int data_seconds)
    : remote_path_(remote_path),
      info_(info),
      cache_(cache),
      ledger_(ledger),
      callback_(callback),
      context_(context),
      file_size_(file_size),
      thread_index_(thread_index),
      link_seconds_(link_seconds),
      data_seconds_(data_seconds) {}

void UploadWorkerJob::Run() {
  const TaskLogin login = ReadTaskLogin(*info_, *cache_);
  UploadWorker(remote_path_, login.address, login.port, login.user, login.password, cache_, ledger_, callback_,
               context_, file_size_, thread_index_, link_seconds_, data_seconds_);
}

void UploadStatusCallback(void* context, int code) {
  if (context != nullptr) static_cast<CUploadTask*>(context)->OnThreadStatus(code);
}

CUploadTask::CUploadTask() : CTransferTask(cache_, TaskRetryRules{false, true}) {}

CUploadTask::~CUploadTask() {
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
    auto request = std::make_shared<DirectoryRequest>();
    directory_request_ = request;
    // The UI thread is the only one that changes the record, so it reads it without the task's lock.
    const TaskLogin login{info_.server_ip, info_.server_port, info_.username, info_.password};
    std::thread([request, login, path = info_.filename, link = settings_.link] {
      request->made = RequestRemoteDirectory(login, path, link);
      request->done.store(true, std::memory_order_release);
      NotifyTaskWorkerEnded();
    }).detach();
    return GetState();
  }
  if (!directory_request_->done.load(std::memory_order_acquire)) return GetState();
  const bool made = directory_request_->made;
  directory_request_.reset();
  SetState(made ? TASK_STATE_FINISHED : TASK_STATE_FAILED);
  return made ? TASK_STATE_FINISHED : TASK_STATE_FAILED;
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
    cache_.ClearStop();
    info_.pending_retries = 0;
    info_.retries_done = 0;
    retry_queue_.clear();
    pool_->ReclaimFinished();
    for (int i = 0; i < thread_count_; ++i) {
      jobs_[i] = std::make_unique<UploadWorkerJob>(info_.filename, &info_, &cache_, &ledger_, &UploadStatusCallback,
                                                   this, info_.filesize, i, settings_.link, settings_.data);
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

void CUploadTask::SaveProgress() { UpdateUploadTaskRecord(TaskRecordValuesOf(info_, 0, 0, GetState())); }

void CUploadTask::CheckpointProgress() {
  if (!pool_ || info_.task_type != TASK_UPLOAD_FILE) return;
  UpdateUploadTaskRecord(TaskRecordValuesOf(info_, 0, 0, ResumableTaskState(GetState())));
}

TaskRecordValues CUploadTask::RecordValues() const { return TaskRecordValuesOf(info_, 0, 0, state_); }

bool RequestRemoteDirectory(const TaskLogin& login, const CString& path, int link_seconds) {
  CUploadLink link;
  const ACE_Time_Value link_timeout(link_seconds, 0);
  bool made = false;
  if (link.Connect(login.address, login.port, login.user, login.password, &link_timeout)) {
    made = link.MakeRemoteDir(login.user, login.password, path);
    link.Close();
  }
  return made;
}

void CUploadTask::OnThreadStatus(int code) {
  CTaskLock lock(*this);
  const int result = code % 10;
  if (info_.filesize == 0) state_ = TASK_STATE_FINISHED;
  if (result == UPLOAD_RESULT_PAGE_SENT) NoteProgressLocked();
  if (result == UPLOAD_RESULT_PAGE_SENT && ledger_.IsComplete()) state_ = TASK_STATE_FINISHED;
  // A receiver that has every page ends the connection too: that is no failure.
  const bool incomplete = !ledger_.IsComplete();
  const TaskFailure failure = !incomplete                              ? TaskFailure::kNone
                              : result == UPLOAD_RESULT_CONNECT_FAILED ? TaskFailure::kCannotConnect
                              : result == UPLOAD_RESULT_RECEIVE_FAILED ? TaskFailure::kBrokenOff
                              : result == UPLOAD_RESULT_SEND_FAILED    ? TaskFailure::kSendFailed
                                                                       : TaskFailure::kNone;
  NoteWorkerResultLocked(code / 10, result, TaskTickNow(), failure);
}

bool CUploadTask::IsRetryDue() {
  CTaskLock lock(*this);
  return IsRetryDueLocked(ledger_.IsComplete());
}

void CUploadTask::RetryOrFail() {
  CTaskLock lock(*this);
  RetryOrFailLocked(ledger_.IsComplete());
}
