/*
 * Client side of the page exchange with a peer. Connect resets per-connection state and gets a
 * socket, either one CLinkAhead opened earlier or a fresh connect. SendPageRequests encodes the
 * request once per path and resume offset and queues page indices through a CStreamPipe made on
 * first use. ReceivePageAnswer then reads each answer's header and data through the same pipe,
 * placing raw pages directly and inflating compressed ones. attached_ decides whether the
 * destructor deletes the stream.
 */
#include "transfer/links/DownloadLink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "common/codec/ZlibCodec.h"
#include "transfer/links/LinkAhead.h"
#include "transfer/links/LinkStream.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerStream.h"

CDownloadLink::CDownloadLink() : stream_(new ACE_SOCK_Stream), attached_(0) {}

// attached_ = 1 keeps the destructor from deleting a stream owned elsewhere. With a null stream,
// each method fails or does nothing.
CDownloadLink::CDownloadLink(AttachTag, ACE_SOCK_Stream* stream) : stream_(stream), attached_(1) {}

CDownloadLink::~CDownloadLink() {
  if (!attached_) delete stream_;
}

bool CDownloadLink::Connect(const CString& address, int port, const CString& user, const CString& password,
                            const ACE_Time_Value* timeout) {
  username_ = user;
  password_ = password;
  // Forces the next request to be encoded again with this login.
  request_ready_ = false;
  pipe_.reset();  // nothing read or queued on an earlier connection belongs to this one
  if (stream_ == nullptr) return false;
  return CLinkAhead::Instance().Take(address, port, *stream_, timeout) ||
         ConnectLinkStream(connector_, *stream_, address, port, timeout);
}

int CDownloadLink::RequestPage(const CString& remote_path, uint32_t index, uint8_t* out, const ACE_Time_Value* timeout,
                               uint32_t resume_offset) {
  if (!SendPageRequests(remote_path, &index, 1, resume_offset)) return 0;
  return ReceivePageAnswer(index, out, timeout);
}

bool CDownloadLink::SendPageRequests(const CString& remote_path, const uint32_t* indices, size_t count,
                                     uint32_t resume_offset) {
  // A path cut to fit its field would name another file on the peer.
  if (stream_ == nullptr || remote_path.GetLength() > PEER_PATH_UNITS) return false;
  // The encoded bytes hold the login, path and offset. The page indices are passed alongside to
  // QueuePageRequests, so a change of index alone needs no new encoding.
  if (!request_ready_ || request_resume_offset_ != resume_offset || request_path_ != remote_path) {
    PageRequest request;
    request.header.user = username_;
    request.header.password = password_;
    request.path = remote_path;
    request.resume_offset = resume_offset;
    request_ = request.Encode();
    request_path_ = remote_path;
    request_resume_offset_ = resume_offset;
    request_ready_ = true;
  }
  // The queue needs no time limit of its own: it drains while the answers are awaited.
  return Pipe().QueuePageRequests(request_, indices, count);
}

CStreamPipe& CDownloadLink::Pipe() {
  // Built lazily so it wraps the stream as connected.
  if (!pipe_) pipe_.emplace(*stream_);
  return *pipe_;
}

int CDownloadLink::ReceivePageAnswer(uint32_t index, uint8_t* out, const ACE_Time_Value* timeout) {
  if (stream_ == nullptr) return 0;
  CStreamPipe& pipe = Pipe();
  const std::chrono::milliseconds limit = LinkTimeLimit(timeout);
  std::array<uint8_t, PageHeader::kSize> header_bytes;
  if (pipe.Receive(header_bytes.data(), header_bytes.size(), limit) != ReceiveOutcome::Complete) return 0;
  const PageHeader header = PageHeader::Decode(header_bytes.data());
  // An answer for another index means the stream is out of step. The length bound keeps the data
  // within the kMaxAnswerLength stack buffer below, so a header claiming 9000 bytes is refused
  // before anything is read.
  if (out == nullptr || header.page_index != index || header.length == 0 || header.length > kMaxAnswerLength) {
    return 0;
  }
  if (header.compressed != 1 && header.length <= PEER_PAGE_SIZE) {
    // A raw page goes straight to its place.
    if (pipe.Receive(out, header.length, limit) != ReceiveOutcome::Complete) return 0;
    return static_cast<int>(header.length);
  }
  std::array<uint8_t, kMaxAnswerLength> data;
  if (pipe.Receive(data.data(), header.length, limit) != ReceiveOutcome::Complete) return 0;

  if (header.compressed == 1) {
    int inflated = 0;
    // Output is capped at PEER_PAGE_SIZE + ZLIB_FILLER_SIZE. Anything inflated past one page is
    // dropped when copying.
    const std::unique_ptr<uint8_t[]> page = DecompressBuffer(data.data(), static_cast<int>(header.length), &inflated,
                                                             static_cast<int>(PEER_PAGE_SIZE) + ZLIB_FILLER_SIZE);
    if (!page || inflated <= 0) return 0;
    const int count = std::min(inflated, static_cast<int>(PEER_PAGE_SIZE));
    std::memcpy(out, page.get(), static_cast<size_t>(count));
    return count;
  }
  // Raw answers longer than a page end up here. The whole length is read so the next header starts
  // at the right byte, and only the first PEER_PAGE_SIZE bytes are kept.
  const int count = static_cast<int>(std::min(header.length, PEER_PAGE_SIZE));
  std::memcpy(out, data.data(), static_cast<size_t>(count));
  return count;
}

void CDownloadLink::SetBeforeWait(void (*fn)(void*), void* context) {
  if (stream_ == nullptr) return;
  Pipe().SetBeforeWait(fn, context);
}

size_t CDownloadLink::UnreadBytes() { return stream_ == nullptr ? 0 : Pipe().UnreadBytes(); }

void CDownloadLink::Close() {
  if (stream_ != nullptr) stream_->close();
}
