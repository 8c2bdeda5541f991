#include "transfer/serving/UploadTransferConnection.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/sync/SingleLock.h"
#include "transfer/cache/PageFetch.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/serving/ServingClock.h"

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
      : stream_(stream), reader_(stream), callback_(callback), context_(context) {
    PageRequest request;
    request.resume_offset = resume_offset;
    request_ = request.Encode();
  }

  bool SendRequests(const uint32_t* page_indices, size_t count) override {
    count = std::min<size_t>(count, kPagesInFlight);
    return SendPageRequestGroup(stream_, request_, page_indices, count, PeerIoTimeout());
  }
  bool ReceiveAnswer(uint32_t page_index, uint32_t expected, uint8_t* out) override {
    return ReceivePage(reader_, page_index, expected, out, PeerIoTimeout()) == expected && expected > 0;
  }
  // Under the cache lock, which AddBytes takes again.
  void PageArrived(uint32_t length) override {
    if (callback_ != nullptr) callback_(context_, length);
  }
  void SetBeforeWait(void (*fn)(void*), void* context) override { reader_.SetBeforeWait(fn, context); }

 private:
  ACE_SOCK_Stream& stream_;
  CStreamReader reader_;
  TransferProgressCallback callback_;
  void* context_;
  std::array<uint8_t, PageRequest::kSize> request_{};
};

}  // namespace

void UploadReceiveWorker(ACE_SOCK_Stream* stream, CLockedBlockCache* cache, TransferProgressCallback callback,
                         void* context, ACE_SOCK_Stream** held) {
  if (stream == nullptr) return;
  if (cache == nullptr) {
    ReleaseWorkerStream(stream, nullptr, held);
    return;
  }
  uint32_t resume_offset = 0;
  uint32_t file_size = 0;
  {
    CSingleLock<CLockedBlockCache> lock(cache, true);
    resume_offset = cache->GetResumeOffset();
    file_size = cache->GetFileSize();
  }
  ReceiveFetchLink fetch(*stream, resume_offset, callback, context);
  if (FetchCachePages(*cache, fetch) == PageFetchEnd::kNothingToFetch && file_size > 0 &&
      resume_offset >= file_size) {
    // The whole file was here before the upload began. One request for the last page tells the
    // uploader where this side stands, so that it ends finished rather than failed.
    std::vector<uint8_t> scratch(PEER_PAGE_SIZE);
    RequestPage(*stream, (file_size - 1) / PEER_PAGE_SIZE, file_size, resume_offset, scratch.data());
  }
  ReleaseWorkerStream(stream, cache, held);
}

CUploadTransferConnection::CUploadTransferConnection() : CTransferConnection(0) {}

CUploadTransferConnection::~CUploadTransferConnection() {
  ShutdownStreams();
  WaitForWorkers();
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  if (cache_.IsOpen()) cache_.FlushReceivedPages();
}

void CUploadTransferConnection::AddBytes(uint32_t n) {
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  status_.bytes_received += n;
  activity_tick_ = ServingTickNow();
}

int CUploadTransferConnection::StartWorker(ACE_SOCK_Stream* stream, uint32_t first_page) {
  if (!pool_.AnyBusy()) pool_.ReclaimFinished();
  // A record is free once its job no longer runs.
  for (CTransferWorkerRecord& record : records_) {
    if (record.busy != 0 && !pool_.IsJobRunning(record.job.get())) record.busy = 0;
  }
  for (int i = 0; i < kWorkerCount; ++i) {
    if (records_[i].busy != 0) continue;
    records_[i].first_page = first_page;  // kept with the record; the receiver asks for what it lacks
    CLockedBlockCache* cache = &cache_;
    ACE_SOCK_Stream** held = &held_streams_[i];
    auto job = std::make_unique<CFunctorJob>(Loki::Functor<void>(
        [=, this] { UploadReceiveWorker(stream, cache, &CallAddBytes, this, held); }));
    return StartRecord(i, stream, std::move(job));
  }
  return 0;
}
