#include "transfer/serving/TransferConnection.h"

#include <ace/OS_NS_sys_socket.h>
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/sync/SingleLock.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/serving/ServiceLoop.h"
#include "transfer/serving/ServingClock.h"

namespace {

// Requests answered together: those already queued when the worker looks, up to this many.
constexpr size_t kRequestBatch = CPageAnswers::kMaxPages;

// A page taken for sending, with its number and length copied under the cache lock: another worker
// taking the same page rewrites them.
struct TakenPage {
  CachePage* page = nullptr;
  uint32_t index = 0;
  uint32_t length = 0;
};

// What a serving worker holds between two lock takes: the pages taken for the requests read so far,
// in the order asked, and whether a request named a page that does not exist (the worker ends once
// the pages before it went out).
struct ServeBatch {
  std::array<TakenPage, kRequestBatch> pages{};
  size_t count = 0;
  bool missing_page = false;

  void Add(CachePage* page) { pages[count++] = {page, page->page_index, page->length}; }
};

// Reads what has arrived of the page requests on `stream` into `buffer` without waiting (a batch at
// most), and gives how many whole ones are at its front (a batch at most); a part of the next one
// stays there. -1 when the stream ended or failed and no whole request is left.
int ReadQueuedRequests(ACE_SOCK_Stream& stream, CRecordBuffer& buffer) {
  const bool open = buffer.ReadFrom(stream.get_handle(), kRequestBatch * PageRequest::kSize);
  const int whole = static_cast<int>(std::min(buffer.size() / PageRequest::kSize, kRequestBatch));
  return whole == 0 && !open ? -1 : whole;
}

// Under the cache lock (taken once): takes the pages of `count` encoded requests, stopping at the
// first that does not exist.
void TakeRequestedPages(CLockedBlockCache* cache, const uint8_t* requests, int count, ServeBatch* batch) {
  for (int i = 0; i < count && !batch->missing_page; ++i) {
    CachePage* page = cache->GetPageReadingOutside(PageRequest::PageIndexOf(requests + i * PageRequest::kSize));
    if (page == nullptr) {
      batch->missing_page = true;
    } else {
      batch->Add(page);
    }
  }
}

}  // namespace

// What a worker holds while its answers go out: the pages they come from, and the answers that the
// socket has not taken yet.
struct CTransferConnection::ServeState {
  ServeBatch batch;
  CPageAnswers answers;
  uint32_t bytes = 0;  // the pages' bytes, counted once the answers went out
};

void CallAddBytes(void* context, uint32_t n) {
  if (context == nullptr) return;
  static_cast<CTransferConnection*>(context)->AddBytes(n);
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

bool CTransferConnection::TakeRecord(int index, ACE_SOCK_Stream* stream, uint32_t first_page) {
  if (!cache_.IsOpen() && !ReopenFile()) return false;
  records_[index].busy = 1;
  records_[index].first_page = first_page;
  held_streams_[index] = stream;
  requests_in_[index].Clear();
  if (!serving_[index]) serving_[index] = std::make_unique<ServeState>();
  serving_[index]->batch = ServeBatch{};
  cache_.SetSenderCount(++streams_);
  if (workers_++ == 0) idle_.ResetEvent();
  return true;
}

void CTransferConnection::EndWorker(int index, ACE_SOCK_Stream* stream) {
  // A finished connection stays until the purge: its records are never taken again, so their buffers
  // go now instead of one set per file served.
  requests_in_[index].Release();
  serving_[index].reset();
  {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    held_streams_[index] = nullptr;
    // The file is closed before the last stream, so that the peer never sees its stream end while
    // the file still waits for its last writes.
    cache_.SetSenderCount(--streams_);
    if (streams_ == 0 && cache_.IsOpen()) CloseFile();
  }
  CloseServiceStream(stream);
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  // Nothing of the connection is touched once the lock is let go: it may be destroyed then.
  if (--workers_ == 0) idle_.SetEvent();
}

bool CTransferConnection::ReopenFile() { return cache_.Open(file_, CACHE_MODE_READ, 0); }

void CTransferConnection::CloseFile() {
  cache_.Close();
  // A finished connection stays until the purge: it keeps no page buffer meanwhile.
  cache_.FreeSpareBlocks();
}

int CTransferConnection::StartWorker(ACE_SOCK_Stream* stream, uint32_t first_page) {
  int index = 0;
  {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    // Records are never freed: a serving connection takes ten streams in its whole life.
    while (index < kWorkerCount && records_[index].busy != 0) ++index;
    if (index == kWorkerCount || !TakeRecord(index, stream, first_page)) return 0;
  }
  CServiceLoop::Instance().Run([this, index, stream, first_page] { ServeRequests(index, stream, &first_page); });
  return 1;
}

bool CTransferConnection::AllRecordsUsed() const {
  for (const CTransferWorkerRecord& record : records_) {
    if (record.busy == 0) return false;
  }
  return true;
}

void CTransferConnection::ServeRequests(int index, ACE_SOCK_Stream* stream, const uint32_t* first_page) {
  CRecordBuffer& requests = requests_in_[index];
  ServeBatch& batch = serving_[index]->batch;
  if (first_page != nullptr) {
    cache_.Lock();
    // A missing first page is no error: the worker waits for the next request.
    if (CachePage* page = cache_.GetPageReadingOutside(*first_page)) batch.Add(page);
    cache_.Unlock();
  } else {
    const int received = ReadQueuedRequests(*stream, requests);
    if (received > 0) {
      cache_.Lock();
      TakeRequestedPages(&cache_, requests.data(), received, &batch);
      cache_.Unlock();
      requests.Consume(received * PageRequest::kSize);
    }
    if (batch.count == 0) {
      EndWorker(index, stream);
      return;
    }
  }
  SendAnswers(index, stream);
}

void CTransferConnection::SendAnswers(int index, ACE_SOCK_Stream* stream) {
  CRecordBuffer& requests = requests_in_[index];
  ServeState& state = *serving_[index];
  ServeBatch& batch = state.batch;
  while (batch.count > 0) {
    if (state.answers.Count() == 0) {
      state.bytes = 0;
      for (size_t i = 0; i < batch.count; ++i) {
        const TakenPage& taken = batch.pages[i];
        state.answers.Add(taken.index, taken.page->GetBuffer(), taken.length, zip_buf_ != 0);
        state.bytes += taken.length;
      }
    }
    const CPageAnswers::Progress progress = state.answers.SendAvailable(*stream);
    if (progress == CPageAnswers::Progress::kPending) {
      // A peer that reads slowly holds no thread: the rest goes out once the socket takes more.
      CServiceLoop::Instance().WaitToSend(stream->get_handle(), peer_address_,
                                          CServiceLoop::Clock::now() + PeerIoTimeout(),
                                          [this, index, stream](CServiceLoop::WaitEnd end) {
                                            if (end == CServiceLoop::WaitEnd::kWhole) {
                                              SendAnswers(index, stream);
                                            } else {
                                              FailAnswers(index, stream);
                                            }
                                          });
      return;
    }
    const bool sent = progress == CPageAnswers::Progress::kSent;
    // Requests that are already queued are read before the lock is taken, so that one lock take
    // sets the sent pages done, counts their bytes and takes the next pages.
    const int queued = sent && !batch.missing_page ? ReadQueuedRequests(*stream, requests) : 0;
    cache_.Lock();
    // Done whether or not the send worked, so that a vanished peer pins no block.
    for (size_t i = 0; i < batch.count; ++i) batch.pages[i].page->SetDone();
    batch.count = 0;
    if (sent) CallAddBytes(this, state.bytes);
    if (queued > 0) TakeRequestedPages(&cache_, requests.data(), queued, &batch);
    cache_.Unlock();
    if (sent) CServiceLoop::Instance().Moved(stream);
    if (queued > 0) requests.Consume(queued * PageRequest::kSize);
    if (!sent || queued < 0) {
      EndWorker(index, stream);
      return;
    }
  }
  if (batch.missing_page) {
    EndWorker(index, stream);
    return;
  }
  AwaitRequests(index, stream);
}

void CTransferConnection::FailAnswers(int index, ACE_SOCK_Stream* stream) {
  ServeState& state = *serving_[index];
  state.answers.Clear();
  cache_.Lock();
  for (size_t i = 0; i < state.batch.count; ++i) state.batch.pages[i].page->SetDone();
  state.batch.count = 0;
  cache_.Unlock();
  EndWorker(index, stream);
}

void CTransferConnection::AwaitRequests(int index, ACE_SOCK_Stream* stream) {
  CServiceLoop::Instance().Wait(
      stream->get_handle(), peer_address_, CServiceLoop::Clock::now() + PeerIoTimeout(),
      [](const uint8_t*, size_t) { return PageRequest::kSize; }, &requests_in_[index],
      [this, index, stream](CServiceLoop::WaitEnd end) {
        if (end == CServiceLoop::WaitEnd::kWhole) {
          ServeRequests(index, stream, nullptr);
        } else {
          EndWorker(index, stream);
        }
      },
      CServiceLoop::kEndHere);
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
  in_addr address{};
  peer_address_ = inet_pton(AF_INET, ip.ToUtf8().c_str(), &address) == 1 ? ntohl(address.s_addr) : 0;
  status_.peer = ip;
  status_.user = user;
}

TransferStatus CTransferConnection::GetStatus() {
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  return status_;
}

int CTransferConnection::GetRunningCount() const { return workers_.load(); }

bool CTransferConnection::AllFinished() const { return workers_.load() == 0; }

uint32_t CTransferConnection::GetActivityTick() {
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  return activity_tick_;
}

void CTransferConnection::ShutdownStreams() {
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  for (ACE_SOCK_Stream* stream : held_streams_) {
    if (stream != nullptr) ACE_OS::shutdown(stream->get_handle(), shutdown_how_);
  }
}

bool CTransferConnection::WaitForWorkers(uint32_t timeout_ms) {
  if (!idle_.Lock(timeout_ms)) return false;
  // The last worker sets the event under the cache lock: once the lock is free, it touches nothing.
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  return workers_.load() == 0;
}
