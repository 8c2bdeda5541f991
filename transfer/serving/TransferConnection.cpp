#include "transfer/serving/TransferConnection.h"

#include <ace/OS_NS_sys_socket.h>

#include <array>
#include "platform/sync/SingleLock.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/serving/ServingClock.h"

namespace {

// Requests answered together: those already queued when the worker looks, up to this many.
constexpr size_t kRequestBatch = CPageAnswers::kMaxPages;

// What a serving worker holds between two lock takes: the pages taken for the requests read so far,
// in the order asked, and whether a request named a page that does not exist (the worker ends once
// the pages before it went out).
struct ServeBatch {
  std::array<CachePage*, kRequestBatch> pages{};
  size_t count = 0;
  bool missing_page = false;
};

// Under the cache lock (taken once): takes the pages of `count` encoded requests, stopping at the
// first that does not exist.
void TakeRequestedPages(CLockedBlockCache* cache, const uint8_t* requests, int count, ServeBatch* batch) {
  for (int i = 0; i < count && !batch->missing_page; ++i) {
    CachePage* page = cache->GetPageReadingOutside(PageRequest::PageIndexOf(requests + i * PageRequest::kSize));
    if (page == nullptr) {
      batch->missing_page = true;
    } else {
      batch->pages[batch->count++] = page;
    }
  }
}

}  // namespace

void CallAddBytes(void* context, uint32_t n) {
  if (context == nullptr) return;
  static_cast<CTransferConnection*>(context)->AddBytes(n);
}

void ReleaseWorkerStream(ACE_SOCK_Stream* stream, CLockedBlockCache* cache, ACE_SOCK_Stream** held) {
  if (held != nullptr && cache != nullptr) {
    CSingleLock<CLockedBlockCache> lock(cache, true);
    *held = nullptr;
  }
  stream->close();
  delete stream;
}

void ServeDownloadWorker(ACE_SOCK_Stream* stream, CLockedBlockCache* cache, TransferProgressCallback callback,
                         void* context, uint32_t first_page, int zip_buf, ACE_SOCK_Stream** held) {
  if (stream == nullptr) return;
  if (cache == nullptr) {
    ReleaseWorkerStream(stream, nullptr, held);
    return;
  }
  std::array<uint8_t, kRequestBatch * PageRequest::kSize> requests;
  CPageAnswers answers;
  ServeBatch batch;
  cache->Lock();
  // A missing first page is no error: the worker waits for the next request.
  if (CachePage* page = cache->GetPageReadingOutside(first_page)) batch.pages[batch.count++] = page;
  cache->Unlock();
  for (;;) {
    if (batch.count > 0) {
      uint32_t bytes = 0;
      for (size_t i = 0; i < batch.count; ++i) {
        CachePage* page = batch.pages[i];
        answers.Add(page->page_index, page->GetBuffer(), page->length, zip_buf != 0);
        bytes += page->length;
      }
      const bool sent = answers.Send(*stream, PeerIoTimeout());
      // Requests that are already queued are read before the lock is taken, so that one lock take
      // sets the sent pages done, counts their bytes and takes the next pages.
      const int queued = sent && !batch.missing_page
                             ? ReceiveRecords(*stream, requests.data(), PageRequest::kSize, kRequestBatch, false,
                                              PeerIoTimeout())
                             : 0;
      cache->Lock();
      // Done whether or not the send worked, so that a vanished peer pins no block.
      for (size_t i = 0; i < batch.count; ++i) batch.pages[i]->SetDone();
      batch.count = 0;
      if (sent && callback != nullptr) callback(context, bytes);
      if (queued > 0) TakeRequestedPages(cache, requests.data(), queued, &batch);
      cache->Unlock();
      if (!sent || queued < 0) break;
      if (batch.count > 0) continue;
    }
    if (batch.missing_page) break;
    const int received =
        ReceiveRecords(*stream, requests.data(), PageRequest::kSize, kRequestBatch, true, PeerIoTimeout());
    if (received <= 0) break;
    cache->Lock();
    TakeRequestedPages(cache, requests.data(), received, &batch);
    cache->Unlock();
    if (batch.count == 0) break;
  }
  ReleaseWorkerStream(stream, cache, held);
}

CTransferConnection::CTransferConnection(int zip_buf) : zip_buf_(zip_buf), activity_tick_(ServingTickNow()) {
  status_.start_tick = activity_tick_;
}

CTransferConnection::~CTransferConnection() {
  ShutdownStreams();
  WaitForWorkers();
}

void CTransferConnection::AddBytes(uint32_t n) {
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  status_.bytes_sent += n;
  activity_tick_ = ServingTickNow();
}

int CTransferConnection::StartRecord(int index, ACE_SOCK_Stream* stream, std::unique_ptr<CThreadJob> job) {
  CTransferWorkerRecord& record = records_[index];
  record.busy = 1;
  record.job = std::move(job);
  {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    held_streams_[index] = stream;
  }
  const int started = pool_.Start(record.job.get(), 0, 0);
  if (started == 0) {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    held_streams_[index] = nullptr;
  }
  return started;
}

int CTransferConnection::StartWorker(ACE_SOCK_Stream* stream, uint32_t first_page) {
  for (int i = 0; i < kWorkerCount; ++i) {
    if (records_[i].busy != 0) continue;
    // Records are never freed: a serving connection takes ten streams in its whole life.
    records_[i].first_page = first_page;
    CLockedBlockCache* cache = &cache_;
    ACE_SOCK_Stream** held = &held_streams_[i];
    const int zip_buf = zip_buf_;
    auto job = std::make_unique<CFunctorJob>(Loki::Functor<void>([=, this] {
      ServeDownloadWorker(stream, cache, &CallAddBytes, this, first_page, zip_buf, held);
    }));
    return StartRecord(i, stream, std::move(job));
  }
  return 0;
}

void CTransferConnection::SetFile(const CString& path, uint32_t size) {
  file_ = path;
  status_.file_name = path.Mid(path.ReverseFind(u'\\') + 1);
  status_.full_path = path;
  status_.size = size;
  status_.page_count = size / CBlockCache::PageSize;
}

void CTransferConnection::SetPeer(const CString& ip, const CString& user) {
  peer_ = ip;
  status_.peer = ip;
  status_.user = user;
}

TransferStatus CTransferConnection::GetStatus() {
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  return status_;
}

int CTransferConnection::GetRunningCount() const { return pool_.BusyCount(); }

bool CTransferConnection::AllFinished() const { return !pool_.AnyBusy(); }

uint32_t CTransferConnection::GetActivityTick() {
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  return activity_tick_;
}

void CTransferConnection::ShutdownStreams() {
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  for (ACE_SOCK_Stream* stream : held_streams_) {
    if (stream != nullptr) ACE_OS::shutdown(stream->get_handle(), ACE_SHUTDOWN_BOTH);
  }
}

bool CTransferConnection::WaitForWorkers(uint32_t timeout_ms) const { return pool_.WaitAll(timeout_ms); }
