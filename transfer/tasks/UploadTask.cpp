#include "transfer/tasks/UploadTask.h"

#include <ace/Time_Value.h>

#include <algorithm>
#include <array>

#include "transfer/links/UploadLink.h"
#include "transfer/protocol/PeerRecords.h"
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

void UploadWorker(const CString& remote_path, const CString& address, int port, const CString& user,
                  const CString& password, CLockedBlockCache* cache, CUploadPageLedger* ledger,
                  UploadStatusFn callback, void* context, uint32_t file_size, int thread_index,
                  int link_seconds, int data_seconds) {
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
      bool first = true;
      std::array<uint8_t, PageRequest::kSize> request_bytes{};
      std::array<uint8_t, PageHeader::kSize + CBlockCache::PageSize> answer{};
      for (;;) {
        if (link.ReceivePageRequest(request_bytes.data(), &data_timeout) !=
            static_cast<int>(PageRequest::kSize)) {
          result = UPLOAD_RESULT_RECEIVE_FAILED;
          break;
        }
        const PageRequest request = PageRequest::Decode(request_bytes.data());
        if (static_cast<int32_t>(request.page_index) < 0) {
          result = UPLOAD_RESULT_RECEIVE_FAILED;
          break;
        }
        cache->Lock();
        if (first) ledger->SetResumePoint(request.resume_offset);
        first = false;
        CachePage* page = cache->GetPage(request.page_index);
        // A page whose length is not the file's (the file changed since the task began) is not sent.
        if (page != nullptr && page->length != PeerPageLength(file_size, request.page_index)) {
          page->SetDone();
          page = nullptr;
        }
        if (page == nullptr) {
          cache->Unlock();
          result = UPLOAD_RESULT_NO_PAGE;
          break;
        }
        const uint32_t index = page->page_index;
        const uint32_t length = page->length;
        const uint8_t* data = page->GetBuffer();
        cache->Unlock();

        PageHeader header;
        header.page_index = index;
        header.compressed = 0;
        header.length = length;
        const auto header_bytes = header.Encode();
        std::copy(header_bytes.begin(), header_bytes.end(), answer.begin());
        std::copy(data, data + length, answer.begin() + PageHeader::kSize);
        const size_t answer_length = PageHeader::kSize + length;
        const bool sent =
            link.Send(answer.data(), answer_length, &data_timeout) == static_cast<int>(answer_length);

        cache->Lock();
        page->SetDone();
        if (sent) {
          cache->AddBytesSent(length);
          ledger->CountPage(index, length);
        }
        cache->Unlock();
        if (!sent) {
          result = UPLOAD_RESULT_SEND_FAILED;
          break;
        }
        callback(context, thread_index * 10 + UPLOAD_RESULT_PAGE_SENT);
      }
      link.Close();
    }
  }
  callback(context, thread_index * 10 + result);
}

UploadWorkerJob::UploadWorkerJob(const CString& remote_path, const TaskInfo* info, CLockedBlockCache* cache,
                                 CUploadPageLedger* ledger, UploadStatusFn callback, void* context,
                                 uint32_t file_size, int thread_index, int link_seconds, int data_seconds)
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
  } else if (!AreWorkersIdle()) {
    return GetState();
  } else if (HasJobs()) {
    CTaskLock lock(*this);
    if (RestartJobsLocked(info_.filesize - std::min(info_.upload_count, info_.filesize)) == 0) {
      state_ = TASK_STATE_FAILED;
    }
    return state_;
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
  const bool made =
      MakeRemoteDirectory(info_.server_ip, info_.server_port, info_.username, info_.password, info_.filename);
  SetState(made ? TASK_STATE_FINISHED : TASK_STATE_FAILED);
  return made ? TASK_STATE_FINISHED : TASK_STATE_FAILED;
}

int CUploadTask::RunFresh() {
  CTaskLock lock(*this);
  info_.start_tick = TaskTickNow();
  thread_count_ = info_.filesize < kSingleThreadBelowBytes ? 1 : settings_.thread_count;
  if (!cache_.Open(info_.source_file, CACHE_MODE_READ, 0) || cache_.GetFileSize() != info_.filesize) {
    // Missing, unreadable, or no longer the file the task was made for.
    cache_.Close();
    state_ = TASK_STATE_FAILED;
    last_activity_tick_ = TaskTickNow();
    return state_;
  }
  cache_.ClearStop();
  ledger_.Reset(info_.filesize);
  info_.pending_retries = 0;
  info_.retries_done = 0;
  retry_queue_.clear();
  pool_->ReclaimFinished();
  for (int i = 0; i < thread_count_; ++i) {
    jobs_[i] = std::make_unique<UploadWorkerJob>(info_.filename, &info_, &cache_, &ledger_, &UploadStatusCallback,
                                                 this, info_.filesize, i, settings_.link, settings_.data);
  }
  if (StartJobsLocked() == 0) state_ = TASK_STATE_FAILED;
  return state_;
}

int CUploadTask::Pause() {
  PauseWorkers();
  return 1;
}

uint32_t CUploadTask::GetBytesDone() {
  CTaskLock lock(*this);
  return static_cast<uint32_t>(std::min<uint64_t>(ledger_.GetBytesDone(), info_.filesize));
}

void CUploadTask::SaveProgress() {
  const int state = GetState();
  UpdateUploadTaskRecord(info_.server_ip, info_.server_port, info_.username, info_.password, info_.task_type,
                         info_.filename, info_.save_pathname, info_.filesize, 0, info_.block_count, 0,
                         info_.source_file, info_.comment, 0, state);
}

bool CUploadTask::MakeRemoteDirectory(const CString& address, int port, const CString& user,
                                      const CString& password, const CString& path) {
  CUploadLink link;
  const ACE_Time_Value link_timeout(settings_.link, 0);
  bool made = false;
  if (link.Connect(address, port, user, password, &link_timeout)) {
    made = link.MakeRemoteDir(user, password, path);
    link.Close();
  }
  CTaskLock lock(*this);
  last_activity_tick_ = TaskTickNow();
  return made;
}

void CUploadTask::OnThreadStatus(int code) {
  CTaskLock lock(*this);
  const int result = code % 10;
  if (info_.filesize == 0) state_ = TASK_STATE_FINISHED;
  if (result == UPLOAD_RESULT_PAGE_SENT && ledger_.IsComplete()) state_ = TASK_STATE_FINISHED;
  NoteWorkerResultLocked(code / 10, result, TaskTickNow());
}

bool CUploadTask::IsRetryDue() {
  CTaskLock lock(*this);
  return IsRetryDueLocked(ledger_.IsComplete());
}

void CUploadTask::RetryOrFail() {
  CTaskLock lock(*this);
  RetryOrFailLocked(ledger_.IsComplete());
}
