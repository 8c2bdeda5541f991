/*
 * Moves protocol records over a TCP socket by trying each send or receive without blocking, and
 * waiting for readiness only when the socket would block, all against one deadline fixed at entry.
 * SendExact, SendPieces, ReceiveAll and ReceiveRecords are the deadline-bound primitives.
 * CPageAnswers gathers page headers and bodies as iovec pieces for one scatter write, sent either
 * to the end or in non-waiting steps that keep their place in first_piece_. CStreamPipe reads
 * through its own buffer and keeps a queue of outgoing requests that it drains while a receive
 * waits. ReceivePageWith holds the page-answer checks once, driven by a socket, a pipe or an
 * answer already in memory.
 */
#include "transfer/protocol/PeerStream.h"

#include <ace/ACE.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/Time_Value.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/codec/ZlibCodec.h"

namespace {

using Clock = std::chrono::steady_clock;

// What is left until `deadline`, or nothing when it has passed.
std::optional<ACE_Time_Value> TimeLeft(Clock::time_point deadline) {
  // The time left in whole microseconds, split into seconds and microseconds: 1,500,000 left gives
  // 1 s and 500000 µs. A deadline already reached gives nullopt, so callers fail instead of
  // waiting for zero time.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) return std::nullopt;
  return ACE_Time_Value(static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000));
}

// Interrupted calls and would-block results are not failures: callers retry or wait for readiness.
// Any other errno ends the call.
bool Retryable(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

// Each call first tries the socket without waiting and waits for readiness only when it would block: a
// request/response protocol of small records mostly finds its data already there, and a timed call of
// the socket wrapper costs several system calls (poll and two mode switches) every time.
bool SendExact(ACE_SOCK_Stream& stream, const void* data, size_t length, std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so every wait in the loop uses only what is left of the same
  // timeout.
  const Clock::time_point deadline = Clock::now() + timeout;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    // MSG_DONTWAIT makes the call return at once when the send buffer is full.
    const ssize_t n = ACE_OS::send(stream.get_handle(), reinterpret_cast<const char*>(bytes + sent), length - sent,
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    // A send that takes zero bytes while bytes remain counts as a failure, like any non-retryable
    // errno.
    if (n == 0 || !Retryable(errno)) return false;
    std::optional<ACE_Time_Value> left = TimeLeft(deadline);
    // handle_write_ready returns 1 only when the handle is writable; a timeout or an error ends
    // the call with false.
    if (!left || ACE::handle_write_ready(stream.get_handle(), &*left) != 1) return false;
  }
  return true;
}

bool SendPieces(ACE_SOCK_Stream& stream, iovec* pieces, size_t count, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  // Leading empty pieces are skipped, so a call whose pieces are all empty succeeds without a
  // sendmsg that would return 0 and count as failure.
  while (count > 0 && pieces->iov_len == 0) {
    ++pieces;
    --count;
  }
  while (count > 0) {
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(stream.get_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (!Retryable(errno)) return false;
      std::optional<ACE_Time_Value> left = TimeLeft(deadline);
      if (!left || ACE::handle_write_ready(stream.get_handle(), &*left) != 1) return false;
      continue;
    }
    // At least one non-empty piece is left here, so a return of 0 means nothing was taken.
    if (n == 0) return false;
    size_t sent = static_cast<size_t>(n);
    // Drops every piece the write covered in full, empty ones included, since sent >= 0 always
    // holds for them. With pieces of 20 and 4096 bytes and n = 1000, the first is dropped and 980
    // bytes of the second remain counted.
    while (count > 0 && sent >= pieces->iov_len) {
      sent -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      // The partly sent piece is advanced in place (here to base + 980, length 3116), which is how
      // the caller's iovec array is changed.
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + sent;
      pieces->iov_len -= sent;
    }
  }
  return true;
}

int ReceiveRecords(ACE_SOCK_Stream& stream, uint8_t* buffer, size_t record_size, size_t max_records, bool wait,
                   std::chrono::milliseconds timeout, bool* closed) {
  // Reset first, so a caller sees true only for an end of stream met in this call.
  if (closed != nullptr) *closed = false;
  // Zero sizes fail at once; this also keeps the modulo below from dividing by zero.
  if (record_size == 0 || max_records == 0) return -1;
  const Clock::time_point deadline = Clock::now() + timeout;
  ssize_t n = 0;
  for (;;) {
    // One receive of as many bytes as max_records records fill: record_size 612 and max_records 8
    // read up to 4896 bytes.
    n = ACE_OS::recv(stream.get_handle(), reinterpret_cast<char*>(buffer), record_size * max_records, MSG_DONTWAIT);
    if (n > 0) break;
    // A return of 0 is the end of the stream. It is met here before any byte of this call has
    // arrived.
    if (n == 0 && closed != nullptr) *closed = true;
    if (n == 0 || !Retryable(errno)) return -1;
    // Without wait, an empty socket gives 0 at once instead of a wait.
    if (!wait) return 0;
    std::optional<ACE_Time_Value> left = TimeLeft(deadline);
    if (!left || ACE::handle_read_ready(stream.get_handle(), &*left) != 1) return -1;
  }
  const size_t received = static_cast<size_t>(n);
  // Bytes past the last whole record. Receiving 1300 with record_size 612 leaves 76 partial bytes,
  // so the other 536 bytes of the third record are read, and 3 is returned.
  const size_t partial = received % record_size;
  if (partial != 0) {
    // The completion gets what is left of the same deadline, in whole milliseconds, so less than 1
    // ms left counts as run out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !ReceiveExact(stream, buffer + received, record_size - partial, left)) return -1;
  }
  // Rounding up counts the record that was just completed.
  return static_cast<int>((received + record_size - 1) / record_size);
}

bool CPageAnswers::Add(uint32_t page_index, const uint8_t* data, uint32_t length, bool compress) {
  if (count_ == kMaxPages) return false;
  PageHeader header;
  header.page_index = page_index;
  const uint8_t* body = data;
  uint32_t body_length = length;
  if (compress) {
    int packed_length = 0;
    // The compressed bytes are kept in packed_[count_] so that they live until Send or Clear; the
    // body then points there instead of at the caller's data.
    packed_[count_] = CompressBuffer(data, static_cast<int>(length), &packed_length);
    header.compressed = 1;
    body = packed_[count_].get();
    // When CompressBuffer gives no buffer, the length is 0, so only the header goes out;
    // ReceivePageWith refuses such an answer.
    body_length = packed_[count_] ? static_cast<uint32_t>(packed_length) : 0;
  }
  header.length = body_length;
  headers_[count_] = header.Encode();
  // The header piece points into headers_, owned here. Each answer adds one or two pieces, so 2 *
  // kMaxPages pieces always suffice.
  pieces_[piece_count_++] = iovec{headers_[count_].data(), PageHeader::kSize};
  // An empty body adds no piece.
  if (body_length > 0) pieces_[piece_count_++] = iovec{const_cast<uint8_t*>(body), body_length};
  ++count_;
  return true;
}

bool CPageAnswers::Send(ACE_SOCK_Stream& stream, std::chrono::milliseconds timeout) {
  // Starts at first_piece_, so a Send after SendAvailable returned kPending sends only what
  // remains. Clears whether or not the send succeeded.
  const bool sent = SendPieces(stream, pieces_.data() + first_piece_, piece_count_ - first_piece_, timeout);
  Clear();
  return sent;
}

CPageAnswers::Progress CPageAnswers::SendAvailable(ACE_SOCK_Stream& stream) {
  while (first_piece_ < piece_count_) {
    msghdr message{};
    message.msg_iov = pieces_.data() + first_piece_;
    message.msg_iovlen = piece_count_ - first_piece_;
    const ssize_t n = ::sendmsg(stream.get_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    // EINTR retries. A would-block keeps first_piece_ and the partly sent piece for the next call.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::kPending;
    // Any other error, or a return of 0, drops every answer held.
    if (n <= 0) {
      Clear();
      return Progress::kFailed;
    }
    size_t sent = static_cast<size_t>(n);
    // The same advance as in SendPieces, applied to the held pieces.
    while (first_piece_ < piece_count_ && sent >= pieces_[first_piece_].iov_len) {
      sent -= pieces_[first_piece_].iov_len;
      ++first_piece_;
    }
    if (first_piece_ < piece_count_) {
      pieces_[first_piece_].iov_base = static_cast<uint8_t*>(pieces_[first_piece_].iov_base) + sent;
      pieces_[first_piece_].iov_len -= sent;
    }
  }
  Clear();
  return Progress::kSent;
}

void CPageAnswers::Clear() {
  // Only the first count_ slots can hold compressed buffers, so only those are released. Resetting
  // the indices makes the next Add start at piece 0.
  for (size_t i = 0; i < count_; ++i) packed_[i].reset();
  count_ = 0;
  piece_count_ = 0;
  first_piece_ = 0;
}

// Closed (a return of 0) is kept apart from Failed so that callers can tell an ended stream from
// an error. Closed may come after some bytes of the call have arrived.
ReceiveOutcome ReceiveAll(ACE_SOCK_Stream& stream, void* data, size_t length, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  auto* bytes = static_cast<uint8_t*>(data);
  size_t received = 0;
  while (received < length) {
    const ssize_t n =
        ACE_OS::recv(stream.get_handle(), reinterpret_cast<char*>(bytes + received), length - received, MSG_DONTWAIT);
    if (n > 0) {
      received += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return ReceiveOutcome::Closed;
    if (!Retryable(errno)) return ReceiveOutcome::Failed;
    std::optional<ACE_Time_Value> left = TimeLeft(deadline);
    if (!left || ACE::handle_read_ready(stream.get_handle(), &*left) != 1) return ReceiveOutcome::Failed;
  }
  return ReceiveOutcome::Complete;
}

// The buffer is left uninitialized; only bytes in [begin_, end_) are ever read.
CStreamPipe::CStreamPipe(ACE_SOCK_Stream& stream)
    : stream_(stream), buffer_(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize)) {}

// Buffered bytes are used first. Only when the buffer is empty is it refilled by one receive of up
// to kBufferSize, which may take bytes beyond this call; those stay buffered for the next one.
ReceiveOutcome CStreamPipe::Receive(void* out, size_t length, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  auto* bytes = static_cast<uint8_t*>(out);
  size_t received = 0;
  for (;;) {
    // With length 0, nothing is copied and the call is Complete at once.
    const size_t take = std::min(length - received, end_ - begin_);
    std::memcpy(bytes + received, buffer_.get() + begin_, take);
    begin_ += take;
    received += take;
    if (received == length) return ReceiveOutcome::Complete;
    // Reached only when the buffer is drained, so resetting its bounds loses nothing.
    begin_ = 0;
    end_ = 0;
    const ssize_t n =
        ACE_OS::recv(stream_.get_handle(), reinterpret_cast<char*>(buffer_.get()), kBufferSize, MSG_DONTWAIT);
    if (n > 0) {
      end_ = static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return ReceiveOutcome::Closed;
    if (!Retryable(errno)) return ReceiveOutcome::Failed;
    // The hook runs on every wait, before the deadline is checked.
    if (before_wait_ != nullptr) before_wait_(before_wait_context_);
    std::optional<ACE_Time_Value> left = TimeLeft(deadline);
    if (!left) return ReceiveOutcome::Failed;
    // With no requests queued, only readability is awaited.
    if (QueuedBytes() == 0) {
      if (ACE::handle_read_ready(stream_.get_handle(), &*left) != 1) return ReceiveOutcome::Failed;
      continue;
    }
    // Waits for an answer or for room for the queued requests, whichever comes first.
    pollfd ready{stream_.get_handle(), POLLIN | POLLOUT, 0};
    // The time left, converted through ACE_Time_Value into the timespec that ppoll takes.
    const timespec limit = left->operator timespec_t();
    const int result = ::ppoll(&ready, 1, &limit, nullptr);
    // An interrupted wait goes back to the receive.
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return ReceiveOutcome::Failed;
    // When the socket is writable, queued requests go out; the loop then tries the receive again.
    if ((ready.revents & POLLOUT) != 0 && !SendQueued()) return ReceiveOutcome::Failed;
  }
}

size_t CStreamPipe::UnreadBytes() const {
  int in_socket = 0;
  // FIONREAD gives the bytes the kernel holds for reading; a failed call or a negative count
  // counts as 0.
  if (::ioctl(stream_.get_handle(), FIONREAD, &in_socket) != 0 || in_socket < 0) in_socket = 0;
  return end_ - begin_ + static_cast<size_t>(in_socket);
}

// Sends from out_begin_ on. The queue is emptied only once the socket has taken all of it.
bool CStreamPipe::SendQueued() {
  while (out_begin_ < out_.size()) {
    const ssize_t n = ACE_OS::send(stream_.get_handle(), reinterpret_cast<const char*>(out_.data() + out_begin_),
                                   out_.size() - out_begin_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_begin_ += static_cast<size_t>(n);
      continue;
    }
    // A return of 0 or a hard error fails. A retryable errno, EINTR included, ends the attempt
    // with true and leaves the rest queued.
    if (n == 0 || !Retryable(errno)) return false;
    return true;
  }
  // Everything went out: the queue starts empty again instead of growing.
  out_.clear();
  out_begin_ = 0;
  return true;
}

void CStreamPipe::DropSent() {
  // What went out already leaves the front once it is half the queue.
  if (out_begin_ > 0 && out_begin_ * 2 >= out_.size()) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_begin_));
    out_begin_ = 0;
  }
}

bool CStreamPipe::QueuePageRequests(const std::array<uint8_t, PageRequest::kSize>& request,
                                    const uint32_t* page_indices, size_t count) {
  // Compacts before appending, so the resize grows only the unsent part.
  DropSent();
  const size_t at = out_.size();
  // A resize may move the data; out_begin_ is an index, so it stays valid.
  out_.resize(at + count * PageRequest::kSize);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* bytes = out_.data() + at + i * PageRequest::kSize;
    std::memcpy(bytes, request.data(), PageRequest::kSize);
    // The copies differ only in page_index.
    PageRequest::SetPageIndex(bytes, page_indices[i]);
  }
  // What the socket takes goes out now; the rest leaves during the waits of Receive.
  return SendQueued();
}

namespace {

// The rules of ReceivePage over any way of receiving exact byte counts.
template <typename ReceiveFn>
uint32_t ReceivePageWith(ReceiveFn receive, uint32_t page_index, uint32_t expected_length, uint8_t* out) {
  // Bad arguments give 0 without reading from the stream.
  if (out == nullptr || expected_length == 0 || expected_length > PEER_PAGE_SIZE) return 0;
  std::array<uint8_t, PageHeader::kSize> header_bytes;
  if (!receive(header_bytes.data(), header_bytes.size())) return 0;
  const PageHeader header = PageHeader::Decode(header_bytes.data());
  // The header is checked before any data is read: a wrong echo, an empty length or a length over
  // PEER_PAGE_DATA_CAP gives 0 with the data left unread.
  if (header.page_index != page_index || header.length == 0 || header.length > PEER_PAGE_DATA_CAP) return 0;
  if (header.compressed != 1) {
    // Raw data of any other length is refused before it is read.
    if (header.length != expected_length) return 0;
    // Raw data is read straight into out.
    return receive(out, expected_length) ? expected_length : 0;
  }
  // Compressed data goes to a local buffer of PEER_PAGE_DATA_CAP (4608) bytes, which the check
  // above guarantees is large enough.
  std::array<uint8_t, PEER_PAGE_DATA_CAP> data;
  if (!receive(data.data(), header.length)) return 0;
  int inflated = 0;
  const std::unique_ptr<uint8_t[]> page = DecompressBuffer(data.data(), static_cast<int>(header.length), &inflated,
                                                           static_cast<int>(expected_length) + ZLIB_FILLER_SIZE);
  // Accepted only when the inflated byte count equals expected_length exactly.
  if (!page || inflated != static_cast<int>(expected_length)) return 0;
  std::memcpy(out, page.get(), expected_length);
  return expected_length;
}

}  // namespace

uint32_t ReceivePage(ACE_SOCK_Stream& stream, uint32_t page_index, uint32_t expected_length, uint8_t* out,
                     std::chrono::milliseconds timeout) {
  // Each receive, the header's and the data's, gets the full timeout.
  return ReceivePageWith([&](void* to, size_t length) { return ReceiveExact(stream, to, length, timeout); }, page_index,
                         expected_length, out);
}

size_t PageAnswerLength(const uint8_t* arrived, size_t count) {
  // Fewer bytes than a header: the answer needs at least the header, so that much is asked for.
  if (count < PageHeader::kSize) return PageHeader::kSize;
  const uint32_t length = PageHeader::Decode(arrived).length;
  // A length of 3000 gives 3020. An invalid length gives 20, the header alone, which
  // DecodePageAnswer then refuses.
  return length == 0 || length > PEER_PAGE_DATA_CAP ? PageHeader::kSize : PageHeader::kSize + length;
}

uint32_t DecodePageAnswer(const uint8_t* answer, size_t length, uint32_t page_index, uint32_t expected_length,
                          uint8_t* out) {
  size_t at = 0;
  return ReceivePageWith(
      [&](void* to, size_t count) {
        // A read past the given bytes fails like a short receive, so at never exceeds length.
        if (count > length - at) return false;
        std::memcpy(to, answer + at, count);
        at += count;
        return true;
      },
      page_index, expected_length, out);
}

uint32_t ReceivePage(CStreamPipe& pipe, uint32_t page_index, uint32_t expected_length, uint8_t* out,
                     std::chrono::milliseconds timeout) {
  // Each receive through the pipe gets the full timeout.
  return ReceivePageWith(
      [&](void* to, size_t length) { return pipe.Receive(to, length, timeout) == ReceiveOutcome::Complete; },
      page_index, expected_length, out);
}
