#include "transfer/serving/UploadTransferConnection.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/paths/FileHelpers.h"
#include "platform/fs/File.h"
#include "platform/sync/SingleLock.h"
#include "transfer/cache/PageFetch.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/serving/ServiceLoop.h"
#include "transfer/serving/ServingClock.h"
#include "transfer/serving/WorkPool.h"

namespace {

// Asks the uploader for one page with empty user name, password and path; the bytes stored in
// `out`, 0 on any failure.
uint32_t RequestPage(ACE_SOCK_Stream& stream, uint32_t page_index, uint32_t file_size, uint32_t resume_offset,
                     uint8_t* out) {
  PageRequest request;
  request.page_index = page_index;
  request.resume_offset = resume_offset;
  if (!SendRecord(stream, request, PeerIoTimeout())) return 0;
  return ReceivePage(stream, page_index, PeerPageLength(file_size, page_index), out, PeerIoTimeout());
}

// A receive worker's stream as the page fetch sees it. The requests differ only in their page index:
// the record is encoded once.
class ReceiveFetchLink : public IPageFetchLink {
 public:
  ReceiveFetchLink(ACE_SOCK_Stream& stream, uint32_t resume_offset, TransferProgressCallback callback,
                   void* context)
      : pipe_(stream), callback_(callback), context_(context) {
    PageRequest request;
    request.resume_offset = resume_offset;
    request_ = request.Encode();
  }

  bool SendRequests(const uint32_t* page_indices, size_t count) override {
    return pipe_.QueuePageRequests(request_, page_indices, count);
  }
  bool ReceiveAnswer(uint32_t page_index, uint32_t expected, uint8_t* out) override {
    return ReceivePage(pipe_, page_index, expected, out, PeerIoTimeout()) == expected && expected > 0;
  }
  // Under the cache lock, which AddBytes takes again.
  void PageArrived(uint32_t length) override {
    if (callback_ != nullptr) callback_(context_, length);
  }
  void SetBeforeWait(void (*fn)(void*), void* context) override { pipe_.SetBeforeWait(fn, context); }
  size_t UnreadBytes() override { return pipe_.UnreadBytes(); }

 private:
  CStreamPipe pipe_;
  TransferProgressCallback callback_;
  void* context_;
  std::array<uint8_t, PageRequest::kSize> request_{};
};


// The receive workers that run, in all and per peer address.
class CReceiverBound {
 public:
  bool Enter(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    int& count = per_address_[address];
    if (total_ >= CUploadTransferConnection::kMaxReceivers ||
        count >= CUploadTransferConnection::kMaxReceiversPerAddress) {
      if (count == 0) per_address_.erase(address);
      return false;
    }
    ++count;
    ++total_;
    return true;
  }
  void Leave(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--per_address_[address] == 0) per_address_.erase(address);
    --total_;
  }

 private:
  std::mutex mutex_;
  int total_ = 0;
  std::unordered_map<uint32_t, int> per_address_;
};

CReceiverBound& Receivers() {
  static CReceiverBound* const bound = new CReceiverBound;
  return *bound;
}

CWorkPool& ReceiverPool() {
  static CWorkPool* const pool = new CWorkPool(CUploadTransferConnection::kMaxReceivers);
  return *pool;
}

}  // namespace

void UploadReceiveWorker(ACE_SOCK_Stream& stream, CLockedBlockCache* cache, TransferProgressCallback callback,
                         void* context) {
  if (cache == nullptr) return;
  uint32_t resume_offset = 0;
  uint32_t file_size = 0;
  {
    CSingleLock<CLockedBlockCache> lock(cache, true);
    resume_offset = cache->GetResumeOffset();
    file_size = cache->GetFileSize();
  }
  ReceiveFetchLink fetch(stream, resume_offset, callback, context);
  if (FetchCachePages(*cache, fetch) == PageFetchEnd::kNothingToFetch && file_size > 0 &&
      resume_offset >= file_size) {
    // The whole file was here before the upload began. One request for the last page tells the
    // uploader where this side stands, so that it ends finished rather than failed.
    std::vector<uint8_t> scratch(PEER_PAGE_SIZE);
    RequestPage(stream, (file_size - 1) / PEER_PAGE_SIZE, file_size, resume_offset, scratch.data());
  }
}

CUploadTransferConnection::CUploadTransferConnection() : CTransferConnection(0) {}

CUploadTransferConnection::~CUploadTransferConnection() {
  ShutdownStreams();
  WaitForWorkers();
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  if (cache_.IsOpen()) CloseFile();
}

void CUploadTransferConnection::AddBytes(uint32_t n) {
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  status_.bytes_received += n;
  activity_tick_ = ServingTickNow();
}

bool CUploadTransferConnection::OpenFile() {
  const std::optional<uint64_t> present = GetFileSize64ByPath(file_);
  cache_.ClearStop();
  if (!FileExists(file_)) {
    if (!cache_.Open(file_, CACHE_MODE_WRITE, CFile::modeCreate | CFile::modeWrite)) return false;
    cache_.SetSize(expected_size_);
    return true;
  }
  if (!present || *present > std::numeric_limits<uint32_t>::max()) return false;
  if (!cache_.Open(file_, CACHE_MODE_WRITE, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite)) {
    return false;
  }
  if (*present >= expected_size_) {
    cache_.SetSize(expected_size_);
    cache_.SetStop();
  } else {
    cache_.ResumeAtEnd(expected_size_, static_cast<uint32_t>(*present));
  }
  cache_.SetResumeOffset(static_cast<uint32_t>(*present));
  return true;
}

void CUploadTransferConnection::CloseFile() {
  cache_.FlushReceivedPages();
  cache_.SyncFile();
  cache_.Close();
  cache_.FreeSpareBlocks();
}

int CUploadTransferConnection::StartWorker(ACE_SOCK_Stream* stream, uint32_t first_page) {
  const uint32_t address = peer_address_;
  if (!Receivers().Enter(address)) return 0;
  int index = 0;
  {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    if (workers_ == 0) {
      for (CTransferWorkerRecord& record : records_) record.busy = 0;
    }
    while (index < kWorkerCount && records_[index].busy != 0) ++index;
    // The first page is kept with the record; the receiver asks for what it lacks.
    if (index == kWorkerCount || !TakeRecord(index, stream, first_page)) {
      Receivers().Leave(address);
      return 0;
    }
  }
  ReceiverPool().Run([this, index, stream, address] {
    UploadReceiveWorker(*stream, &cache_, &CallAddBytes, this);
    Receivers().Leave(address);
    EndWorker(index, stream);
  });
  return 1;
}
