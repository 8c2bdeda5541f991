#include "transfer/serving/UploadTransferConnection.h"

#include <deque>
#include <vector>

#include "platform/sync/SingleLock.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/serving/ServingClock.h"

namespace {

// Requests sent ahead of their answers on one stream.
constexpr size_t kPagesInFlight = 6;

// Asks the uploader for one page with empty user name, password and path.
bool SendPageRequest(ACE_SOCK_Stream& stream, uint32_t page_index, uint32_t resume_offset) {
  PageRequest request;
  request.page_index = page_index;
  request.resume_offset = resume_offset;
  return SendRecord(stream, request, PeerIoTimeout());
}

// Asks for one page and reads its answer; the bytes stored in `out`, 0 on any failure.
uint32_t RequestPage(ACE_SOCK_Stream& stream, uint32_t page_index, uint32_t file_size, uint32_t resume_offset,
                     uint8_t* out) {
  if (!SendPageRequest(stream, page_index, resume_offset)) return 0;
  return ReceivePage(stream, page_index, PeerPageLength(file_size, page_index), out, PeerIoTimeout());
}

// The next page to fetch with its buffer, appended to `window`; false when none is left. Under the
// cache's lock.
bool TakePage(CLockedBlockCache* cache, std::deque<CachePage*>* window) {
  CachePage* page = cache->NextPageToFetch();
  if (page == nullptr) return false;
  page->GetBuffer();  // allocated under the lock; used outside it until set done
  window->push_back(page);
  return true;
}

// Fetches pages until none is left, keeping up to kPagesInFlight requests ahead of the answers, which
// come in the order asked. On any failure every page still in flight goes back to the queue.
void FetchPages(ACE_SOCK_Stream& stream, CLockedBlockCache* cache, TransferProgressCallback callback,
                void* context, std::deque<CachePage*>& window, uint32_t file_size, uint32_t resume_offset) {
  bool failed = !window.empty() && !SendPageRequest(stream, window.front()->page_index, resume_offset);
  bool more = !window.empty();
  while (!failed) {
    while (more && window.size() < kPagesInFlight) {
      {
        CSingleLock<CLockedBlockCache> lock(cache, true);
        more = TakePage(cache, &window);
      }
      if (more && !SendPageRequest(stream, window.back()->page_index, resume_offset)) failed = true;
      if (failed) break;
    }
    if (failed || window.empty()) break;
    CachePage* page = window.front();
    const uint32_t got = ReceivePage(stream, page->page_index, PeerPageLength(file_size, page->page_index),
                                     page->GetBuffer(), PeerIoTimeout());
    if (got == 0) {
      failed = true;
      break;
    }
    {
      CSingleLock<CLockedBlockCache> lock(cache, true);
      window.pop_front();
      page->length = got;
      page->SetDone();
      cache->AddBytesReceived(got);
      cache->WriteCompletedBlocks();
    }
    if (callback != nullptr) callback(context, got);
  }
  if (failed) {
    CSingleLock<CLockedBlockCache> lock(cache, true);
    for (CachePage* page : window) cache->RequeuePage(page);
    window.clear();
  }
}

}  // namespace

void UploadReceiveWorker(ACE_SOCK_Stream* stream, CLockedBlockCache* cache, TransferProgressCallback callback,
                         void* context, ACE_SOCK_Stream** held) {
  if (stream == nullptr) return;
  if (cache == nullptr) {
    ReleaseWorkerStream(stream, nullptr, held);
    return;
  }
  std::deque<CachePage*> window;
  uint32_t resume_offset = 0;
  uint32_t file_size = 0;
  {
    CSingleLock<CLockedBlockCache> lock(cache, true);
    TakePage(cache, &window);
    resume_offset = cache->GetResumeOffset();
    file_size = cache->GetFileSize();
  }
  if (window.empty() && file_size > 0 && resume_offset >= file_size) {
    // The whole file was here before the upload began. One request for the last page tells the
    // uploader where this side stands, so that it ends finished rather than failed.
    std::vector<uint8_t> scratch(PEER_PAGE_SIZE);
    RequestPage(*stream, (file_size - 1) / PEER_PAGE_SIZE, file_size, resume_offset, scratch.data());
  }
  FetchPages(*stream, cache, callback, context, window, file_size, resume_offset);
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
