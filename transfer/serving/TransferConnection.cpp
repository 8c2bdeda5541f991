#include "transfer/serving/TransferConnection.h"

#include <ace/OS_NS_sys_socket.h>

#include <cstring>
#include <optional>
#include <vector>

#include "common/codec/ZlibCodec.h"
#include "platform/sync/SingleLock.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/serving/ServingClock.h"

namespace {

// Sends a page's header and data in one go: nothing of the data goes out unless the header did.
bool SendPage(ACE_SOCK_Stream& stream, uint32_t page_index, const uint8_t* data, uint32_t length,
              int zip_buf) {
  PageHeader header;
  header.page_index = page_index;
  std::unique_ptr<uint8_t[]> packed;
  const uint8_t* body = data;
  uint32_t body_length = length;
  if (zip_buf != 0) {
    int packed_length = 0;
    packed = CompressBuffer(data, static_cast<int>(length), &packed_length);
    header.compressed = 1;
    body = packed.get();
    body_length = packed ? static_cast<uint32_t>(packed_length) : 0;
  }
  header.length = body_length;
  std::vector<uint8_t> bytes(PageHeader::kSize + body_length);
  const std::array<uint8_t, PageHeader::kSize> head = header.Encode();
  std::memcpy(bytes.data(), head.data(), head.size());
  if (body_length > 0) std::memcpy(bytes.data() + PageHeader::kSize, body, body_length);
  return SendExact(stream, bytes.data(), bytes.size(), PeerIoTimeout());
}

// The page `index` handed out under the cache lock, with its length; null when there is none.
CachePage* TakePage(CLockedBlockCache* cache, uint32_t index, uint32_t* length) {
  CSingleLock<CLockedBlockCache> lock(cache, true);
  CachePage* page = cache->GetPage(index);
  if (page != nullptr) {
    *length = page->length;
    page->GetBuffer();  // allocated under the lock; used outside it until set done
  }
  return page;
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
  uint32_t length = 0;
  CachePage* page = TakePage(cache, first_page, &length);
  for (;;) {
    if (page != nullptr) {
      const bool sent = SendPage(*stream, page->page_index, page->GetBuffer(), length, zip_buf);
      {
        // Done as soon as the send ends, so that a vanished peer pins no block.
        CSingleLock<CLockedBlockCache> lock(cache, true);
        page->SetDone();
      }
      if (!sent) break;
      if (callback != nullptr) callback(context, length);
    }
    const std::optional<PageRequest> request = ReceiveRecord<PageRequest>(*stream, PeerIoTimeout());
    if (!request) break;
    page = TakePage(cache, request->page_index, &length);
    if (page == nullptr) break;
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
