#include "transfer/serving/UploadTransferConnection.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "common/log/OperationLog.h"
#include "common/paths/FileHelpers.h"
#include "platform/fs/File.h"
#include "platform/fs/FileAttributes.h"
#include "platform/sync/SingleLock.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/serving/ServiceLoop.h"
#include "transfer/serving/ServingClock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Requests go out in groups of at least this many (fewer only when no more are at hand), so that
// the uploader finds several queued and answers them together. A stream asks for one group before
// its first page arrives; each page that arrives widens its window by one, up to kWindowPages.
constexpr size_t kRequestGroup = 16;
// The most answer bytes read at a time.
constexpr size_t kReadLimit = 64 * (PageHeader::kSize + PEER_PAGE_SIZE);
// How soon a worker looks again when the cache has no room for more pages.
constexpr std::chrono::milliseconds kRoomWait{100};

// The answer bytes to read now: what the socket holds, within kReadLimit, and at least one byte, so
// that the end of the stream is seen.
size_t BytesToRead(ACE_HANDLE handle) {
  int queued = 0;
  if (::ioctl(handle, FIONREAD, &queued) != 0 || queued < 1) return 1;
  return std::min(static_cast<size_t>(queued), kReadLimit);
}

}  // namespace

// What a receive worker holds between its steps.
struct CUploadTransferConnection::ReceiveState {
  CRecordBuffer answers;              // arrived, not stored yet
  std::vector<CachePage*> in_flight;  // taken from the cache, oldest first; the last `unsent` not asked for yet
  size_t unsent = 0;
  size_t request_sent = 0;        // bytes of the first unsent request that went out
  size_t window = kRequestGroup;  // the pages it may have in flight; the cache's reach counts them
  std::array<uint8_t, PageRequest::kSize> request{};
  Clock::time_point give_up;  // the peer I/O limit after the last answer
};

CUploadTransferConnection::CUploadTransferConnection() : CTransferConnection(0) {
  // Only the receiving side: the worker that wakes resets its stream, and no peer takes a stopped
  // upload's end for a normal close.
  shutdown_how_ = ACE_SHUTDOWN_READ;
}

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
  // Only a regular file is written, and only one whose size the peer records carry.
  const std::optional<FileInfo> info = GetFileInfo(file_);
  if (info && (info->is_directory || info->is_system)) return false;
  const std::optional<uint64_t> present = GetFileSize64ByPath(file_);
  if (present && *present > std::numeric_limits<uint32_t>::max()) return false;
  cache_.ClearStop();
  complete_ = false;
  write_failure_said_ = false;
  // The file is opened, or made, when the first page arrives: an upload that sends nothing leaves
  // nothing, and holds no descriptor of the file.
  cache_.OpenWithoutFile();
  planned_length_ = present;
  if (!present) {
    cache_.SetSize(expected_size_);
    return true;
  }
  if (*present >= expected_size_) {
    // Nothing to fetch: the file is left as it is.
    cache_.SetSize(expected_size_);
    cache_.SetStop();
    complete_ = true;
  } else {
    // Left whole until pages arrive: an uploader that did not send it refuses to resume into it.
    cache_.ResumeLeavingFile(expected_size_, static_cast<uint32_t>(*present));
  }
  cache_.SetResumeOffset(static_cast<uint32_t>(*present));
  return true;
}

bool CUploadTransferConnection::TakeFile() {
  // The file is still what the upload was planned on; else another transfer wrote it meanwhile.
  if (GetFileSize64ByPath(file_) != planned_length_) return false;
  // One descriptor, open for reading too, so that the share lock is held on it.
  return cache_.OpenWriteFile(file_, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite);
}

void CUploadTransferConnection::CloseFile() {
  cache_.FlushReceivedPages();
  if (cache_.HasWriteError()) SayWriteFailure(cache_.GetWriteErrno());
  cache_.SyncFile();
  cache_.Close();
  cache_.FreeSpareBlocks();
}

void CUploadTransferConnection::SayWriteFailure(int error) {
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  if (write_failure_said_) return;
  write_failure_said_ = true;
  WriteOperationLog(FormatText(u"写入上传文件失败: %s, %s", file_, CString::FromUtf8(std::strerror(error))),
                    LOG_KIND_ERROR);
}

int CUploadTransferConnection::StartWorker(ACE_SOCK_Stream* stream, uint32_t first_page) {
  int index = 0;
  {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    if (workers_ == 0) {
      for (CTransferWorkerRecord& record : records_) record.busy = 0;
    }
    // A record whose worker ended takes a new stream (the uploader's retry of a stream that failed)
    // while the other workers still run.
    while (index < kWorkerCount && records_[index].busy != 0 && held_streams_[index] != nullptr) ++index;
    // The first page is kept with the record; the receiver asks for what it lacks.
    if (index == kWorkerCount || !TakeRecord(index, stream, first_page)) return 0;
    // Every end but the one after the file is safe is a reset, also when this process dies.
    SetResetOnClose(stream);
    receiving_[index] = std::make_unique<ReceiveState>();
    ReceiveState& state = *receiving_[index];
    cache_.AddFetchReach(static_cast<int64_t>(state.window));
    PageRequest request;
    request.resume_offset = cache_.GetResumeOffset();
    state.request = request.Encode();
    state.give_up = Clock::now() + PeerIoTimeout();
    parked_[index] = false;
  }
  CServiceLoop::Instance().Run([this, index, stream] { Step(index, stream); });
  return 1;
}

void CUploadTransferConnection::Step(int index, ACE_SOCK_Stream* stream) {
  ReceiveState& state = *receiving_[index];
  const ACE_HANDLE handle = stream->get_handle();
  const bool open = state.answers.ReadFrom(handle, state.answers.size() + BytesToRead(handle));
  // The answers that arrived whole, in the order asked.
  std::vector<std::pair<CachePage*, uint32_t>> arrived;
  bool failed = false;
  uint32_t file_size = 0;
  {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    file_size = cache_.GetFileSize();
  }
  const size_t asked = state.in_flight.size() - state.unsent;
  while (arrived.size() < asked) {
    CachePage* page = state.in_flight[arrived.size()];
    const uint32_t expected = PeerPageLength(file_size, page->page_index);
    const size_t whole = PageAnswerLength(state.answers.data(), state.answers.size());
    if (state.answers.size() < whole) break;
    // The page's buffer is this worker's until it is done or given back.
    failed = DecodePageAnswer(state.answers.data(), whole, page->page_index, expected, page->GetBuffer()) != expected;
    if (failed) break;
    state.answers.Consume(whole);
    arrived.emplace_back(page, expected);
  }
  state.in_flight.erase(state.in_flight.begin(), state.in_flight.begin() + static_cast<std::ptrdiff_t>(arrived.size()));
  // Bytes nobody asked for are no answer.
  if (arrived.size() == asked && state.answers.size() > 0) failed = true;
  const Clock::time_point now = Clock::now();
  if (!arrived.empty()) state.give_up = now + PeerIoTimeout();

  bool no_room = false;
  bool nothing_left = false;
  bool stopped = false;
  bool all_in = false;
  std::optional<int> write_error;
  {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    if (!arrived.empty() && !cache_.HasFile() && !TakeFile()) {
      // The file cannot be made, or another transfer holds it: the upload stops here.
      for (const auto& [page, length] : arrived) cache_.RequeuePage(page);
      arrived.clear();
      cache_.SetStop();
    }
    for (const auto& [page, length] : arrived) {
      page->length = length;
      page->state = PAGE_DONE;
      cache_.AddBytesReceived(length);
      CallAddBytes(this, length);
    }
    // Each page that arrived makes room for one more.
    const size_t window = std::min(kWindowPages, state.window + arrived.size());
    cache_.AddFetchReach(static_cast<int64_t>(window - state.window));
    state.window = window;
    const size_t room = state.window - std::min(state.window, state.in_flight.size());
    if (!failed && open && (room >= kRequestGroup || state.in_flight.empty())) {
      for (size_t taken = 0; taken < room; ++taken) {
        // Given-back pages go out whatever the room: they are the ones holding the oldest blocks.
        if (!cache_.HasRoomToFetch() && !cache_.HasRequeuedPages()) {
          no_room = true;
          break;
        }
        CachePage* page = cache_.NextPageToFetch();
        if (page == nullptr) break;
        state.in_flight.push_back(page);
        ++state.unsent;
      }
    }
    stopped = cache_.IsStopped() && !complete_;
    nothing_left = state.in_flight.empty() && !no_room;
    all_in = complete_ || cache_.GetBytesReceived() >= cache_.GetFileSize();
    cache_.WriteCompletedBlocksOutside();
    if (cache_.HasWriteError()) {
      stopped = true;
      write_error = cache_.GetWriteErrno();
    }
  }
  if (write_error) SayWriteFailure(*write_error);
  // A peer that ended its stream is done with it: normally only once everything is in.
  if (failed || stopped || (!open && !(nothing_left && all_in)) || !SendRequests(state, handle)) {
    GiveUp(index, stream);
    return;
  }
  if (nothing_left) {
    Finish(index, stream);
    return;
  }
  Await(index, stream, no_room && state.in_flight.empty() ? std::min(state.give_up, now + kRoomWait) : state.give_up);
}

bool CUploadTransferConnection::SendRequests(ReceiveState& state, ACE_HANDLE handle) {
  std::array<uint8_t, kRequestGroup * PageRequest::kSize> bytes;
  while (state.unsent > 0) {
    const size_t first = state.in_flight.size() - state.unsent;
    const size_t count = std::min(state.unsent, kRequestGroup);
    for (size_t i = 0; i < count; ++i) {
      uint8_t* request = bytes.data() + i * PageRequest::kSize;
      std::copy(state.request.begin(), state.request.end(), request);
      PageRequest::SetPageIndex(request, state.in_flight[first + i]->page_index);
    }
    const size_t length = count * PageRequest::kSize - state.request_sent;
    const ssize_t n = ::send(handle, bytes.data() + state.request_sent, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // The socket is full: the rest goes out with a later step (the uploader answers the requests it
    // has meanwhile).
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    const size_t sent = state.request_sent + static_cast<size_t>(n);
    state.unsent -= sent / PageRequest::kSize;
    state.request_sent = sent % PageRequest::kSize;
    if (static_cast<size_t>(n) < length) return true;
  }
  return true;
}

void CUploadTransferConnection::Await(int index, ACE_SOCK_Stream* stream, Clock::time_point deadline) {
  ReceiveState& state = *receiving_[index];
  CServiceLoop::Instance().Wait(
      stream->get_handle(), peer_address_, deadline, &PageAnswerLength, &state.answers,
      [this, index, stream](CServiceLoop::WaitEnd end) {
        if (end == CServiceLoop::WaitEnd::kDropped) {
          GiveUp(index, stream);
        } else if (end != CServiceLoop::WaitEnd::kTimedOut || Clock::now() < receiving_[index]->give_up) {
          Step(index, stream);
        } else if (WaitsForOthersInProgress(index)) {
          Finish(index, stream);
        } else {
          GiveUp(index, stream);
        }
      });
}

bool CUploadTransferConnection::WaitsForOthersInProgress(int index) {
  CSingleLock<CLockedBlockCache> lock(&cache_, true);
  const uint32_t idle = ServingTickNow() - activity_tick_;
  return parked_[index] && idle < static_cast<uint32_t>(PeerIoTimeout().count());
}

void CUploadTransferConnection::Finish(int index, ACE_SOCK_Stream* stream) {
  bool complete = false;
  bool sync = false;
  {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    complete = complete_;
    if (!complete && !completing_ && cache_.GetBytesReceived() >= cache_.GetFileSize()) {
      completing_ = true;
      sync = true;
      cache_.WriteCompletedBlocksOutside();
    }
  }
  if (sync) {
    // The whole file is in; it reaches the disk before any stream says so by its normal close.
    const bool synced = cache_.SyncWrittenData();
    const int sync_error = errno;
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    completing_ = false;
    complete = synced && !cache_.HasWriteError() && cache_.GetBytesWritten() >= cache_.GetFileSize();
    complete_ = complete;
    if (!complete) cache_.SetStop();
    if (cache_.HasWriteError()) {
      SayWriteFailure(cache_.GetWriteErrno());
    } else if (!synced) {
      SayWriteFailure(sync_error);
    }
    // The workers that wait for the others end their streams now: normally when the file is safe.
    for (int i = 0; i < kWorkerCount; ++i) {
      if (parked_[i] && held_streams_[i] != nullptr) ::shutdown(held_streams_[i]->get_handle(), SHUT_RDWR);
    }
  }
  if (complete) {
    EndReceiving(index, stream, false);
    return;
  }
  {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    // The worker that completed the file may have woken the waiting ones before this one waits.
    if (complete_) {
      lock.Unlock();
      EndReceiving(index, stream, false);
      return;
    }
    if (cache_.IsStopped()) {
      lock.Unlock();
      GiveUp(index, stream);
      return;
    }
    parked_[index] = true;
  }
  // Other workers' pages are still on their way (or given back, to be fetched by a later stream): this
  // stream waits in the loop, as long as the upload makes progress.
  ReceiveState& state = *receiving_[index];
  state.give_up = Clock::now() + PeerIoTimeout();
  Await(index, stream, state.give_up);
}

void CUploadTransferConnection::GiveUp(int index, ACE_SOCK_Stream* stream) {
  ReceiveState& state = *receiving_[index];
  bool complete = false;
  {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    for (CachePage* page : state.in_flight) cache_.RequeuePage(page);
    state.in_flight.clear();
    parked_[index] = false;
    complete = complete_;
  }
  // A reset, not a normal close, unless the file is safe: the uploader must not take this stream's end
  // for its data safe.
  EndReceiving(index, stream, !complete);
}

void CUploadTransferConnection::EndReceiving(int index, ACE_SOCK_Stream* stream, bool reset) {
  // A finished connection stays until the purge: without this, a peer that sends many small files would
  // leave a read buffer of up to 64 pages per file behind. No other worker takes this record before
  // EndWorker frees it.
  {
    CSingleLock<CLockedBlockCache> lock(&cache_, true);
    cache_.AddFetchReach(-static_cast<int64_t>(receiving_[index]->window));
  }
  receiving_[index].reset();
  SetResetOnClose(stream, reset);
  EndWorker(index, stream);
}
