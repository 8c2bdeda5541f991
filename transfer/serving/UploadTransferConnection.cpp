#include "transfer/serving/UploadTransferConnection.h"

#include <vector>

#include "platform/sync/SingleLock.h"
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

}  // namespace

void UploadReceiveWorker(ACE_SOCK_Stream* stream, CLockedBlockCache* cache, TransferProgressCallback callback,
                         void* context, ACE_SOCK_Stream** held) {
  if (stream == nullptr) return;
  if (cache == nullptr) {
    ReleaseWorkerStream(stream, nullptr, held);
    return;
  }
  CachePage* page = nullptr;
  uint32_t resume_offset = 0;
  uint32_t file_size = 0;
  {
    CSingleLock<CLockedBlockCache> lock(cache, true);
    page = cache->NextPageToFetch();
    resume_offset = cache->GetResumeOffset();
    file_size = cache->GetFileSize();
    if (page != nullptr) page->GetBuffer();
  }
  if (page == nullptr && file_size > 0 && resume_offset >= file_size) {
    // The whole file was here before the upload began. One request for the last page tells the
    // uploader where this side stands, so that it ends finished rather than failed.
    std::vector<uint8_t> scratch(PEER_PAGE_SIZE);
    RequestPage(*stream, (file_size - 1) / PEER_PAGE_SIZE, file_size, resume_offset, scratch.data());
  }
  while (page != nullptr) {
    const uint32_t got = RequestPage(*stream, page->page_index, file_size, resume_offset, page->GetBuffer());
    {
      CSingleLock<CLockedBlockCache> lock(cache, true);
      if (got == 0) {
        cache->RequeuePage(page);
        page = nullptr;
      } else {
        page->length = got;
        page->SetDone();
        cache->AddBytesReceived(got);
        cache->WriteCompletedBlocks();
        page = cache->NextPageToFetch();
        if (page != nullptr) page->GetBuffer();
      }
    }
    if (got == 0) break;
    if (callback != nullptr) callback(context, got);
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
