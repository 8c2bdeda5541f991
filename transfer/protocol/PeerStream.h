#pragma once

#include <ace/SOCK_Stream.h>
#include <sys/uio.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "transfer/protocol/PeerRecords.h"

// Moving records over a connected stream. Each call succeeds only when every byte went through
// before `timeout` ran out (one limit for the whole call, not for each wait); a short transfer, the
// end of the stream, an error or the time running out are failures. The side that sees a failure
// closes the connection: the stream is not used again.

bool SendExact(ACE_SOCK_Stream& stream, const void* data, size_t length, std::chrono::milliseconds timeout);

enum class ReceiveOutcome {
  Complete,  // every byte arrived
  Closed,    // the peer ended the stream first
  Failed,    // an error, or the time ran out
};
ReceiveOutcome ReceiveAll(ACE_SOCK_Stream& stream, void* data, size_t length, std::chrono::milliseconds timeout);
inline bool ReceiveExact(ACE_SOCK_Stream& stream, void* data, size_t length, std::chrono::milliseconds timeout) {
  return ReceiveAll(stream, data, length, timeout) == ReceiveOutcome::Complete;
}

// Sends the `count` pieces one after another, each from where it lies (one scatter write as far as the
// socket takes it); the pieces are advanced past what went out. As SendExact otherwise.
bool SendPieces(ACE_SOCK_Stream& stream, iovec* pieces, size_t count, std::chrono::milliseconds timeout);

// Receives whole records of `record_size` bytes into `buffer` (room for `max_records`): one receive
// takes all the records already queued, up to that number, and a record that has begun to arrive is
// completed. With `wait`, the first record is awaited; without it, nothing queued gives 0 at once. The
// number of records; -1 when the stream ended, failed or the time ran out first. `*closed` (when given)
// is set when the -1 is an end of stream before the first byte of a record.
int ReceiveRecords(ACE_SOCK_Stream& stream, uint8_t* buffer, size_t record_size, size_t max_records, bool wait,
                   std::chrono::milliseconds timeout, bool* closed = nullptr);

// The answers to several page requests (a PageHeader and the data of each), gathered for one scatter
// write. The data is not copied: it must stay where it is until Send has returned.
class CPageAnswers {
 public:
  // A peer keeps many requests ahead of their answers on a far link: the queued ones go out together,
  // 128 KB in one write at most.
  static constexpr size_t kMaxPages = 32;

  // Adds the answer for page `page_index` with `length` bytes at `data`: raw (compressed 0), or with
  // `compress` the CompressBuffer output of them (compressed 1; only the header, with length 0, when
  // compression yields nothing). False when kMaxPages answers are held already.
  bool Add(uint32_t page_index, const uint8_t* data, uint32_t length, bool compress);
  size_t Count() const { return count_; }
  // Sends the answers in the order added, headers and data in one scatter write; nothing of a page
  // goes out unless its header did. Then holds none.
  bool Send(ACE_SOCK_Stream& stream, std::chrono::milliseconds timeout);
  enum class Progress {
    kSent,     // every answer went out; none is held any longer
    kPending,  // the socket takes no more now; the rest is kept for the next call
    kFailed,   // the stream failed; none is held any longer
  };
  // As Send, without waiting: what the socket takes now goes out.
  Progress SendAvailable(ACE_SOCK_Stream& stream);

 private:
  std::array<std::array<uint8_t, PageHeader::kSize>, kMaxPages> headers_{};
  std::array<std::unique_ptr<uint8_t[]>, kMaxPages> packed_;
  std::array<iovec, 2 * kMaxPages> pieces_{};
  size_t count_ = 0;
  size_t piece_count_ = 0;
  size_t first_piece_ = 0;  // the first piece not sent in full

 public:
  // Drops every answer held.
  void Clear();
};

template <typename Record>
bool SendRecord(ACE_SOCK_Stream& stream, const Record& record, std::chrono::milliseconds timeout) {
  const std::array<uint8_t, Record::kSize> bytes = record.Encode();
  return SendExact(stream, bytes.data(), bytes.size(), timeout);
}

template <typename Record>
std::optional<Record> ReceiveRecord(ACE_SOCK_Stream& stream, std::chrono::milliseconds timeout) {
  std::array<uint8_t, Record::kSize> bytes{};
  if (!ReceiveExact(stream, bytes.data(), bytes.size(), timeout)) return std::nullopt;
  return Record::Decode(bytes.data());
}

// The rest of a request whose PeerRequestHeader has been received already.
template <typename Request>
std::optional<Request> ReceiveRequestBody(ACE_SOCK_Stream& stream, const PeerRequestHeader& header,
                                          std::chrono::milliseconds timeout) {
  std::array<uint8_t, Request::kSize - PeerRequestHeader::kSize> body{};
  if (!ReceiveExact(stream, body.data(), body.size(), timeout)) return std::nullopt;
  return Request::DecodeBody(header, body.data());
}

// The client side of a stream that carries many requests ahead of their answers. Reads through a
// buffer: each receive takes whatever has arrived, up to the buffer's size, so that the small records
// and pages that arrive together cost one receive. What is buffered belongs to the pipe: once it has
// been used, the stream is read only through it. Requests are queued: what the socket takes at once
// goes out at once, the rest while a receive waits, so that a peer that stops reading requests until
// its answers are read never holds both sides up.
class CStreamPipe {
 public:
  static constexpr size_t kBufferSize = 32768;

  explicit CStreamPipe(ACE_SOCK_Stream& stream);
  // Exactly `length` bytes, as ReceiveAll: one limit for the whole call.
  ReceiveOutcome Receive(void* out, size_t length, std::chrono::milliseconds timeout);
  // Queues the requests for the `count` pages after those queued before: each is the encoded
  // `request` with its page index replaced. False when the stream failed.
  bool QueuePageRequests(const std::array<uint8_t, PageRequest::kSize>& request, const uint32_t* page_indices,
                         size_t count);
  // Bytes queued that the socket has not taken yet.
  size_t QueuedBytes() const { return out_.size() - out_begin_; }
  // Bytes that have arrived and were not read yet, buffered or still in the socket.
  size_t UnreadBytes() const;
  // `fn(context)` is called whenever a receive is about to wait for bytes that have not arrived.
  void SetBeforeWait(void (*fn)(void*), void* context) {
    before_wait_ = fn;
    before_wait_context_ = context;
  }

 private:
  // Sends what the socket takes of the queue without waiting; false when the stream failed.
  bool SendQueued();
  void DropSent();

  ACE_SOCK_Stream& stream_;
  void (*before_wait_)(void*) = nullptr;
  void* before_wait_context_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  std::vector<uint8_t> out_;
  size_t out_begin_ = 0;
};

// Receives the answer to a request for page `page_index`: a PageHeader and its data. The page is
// taken only when the header echoes the index, announces a length from 1 to PEER_PAGE_DATA_CAP, the
// data arrives in full and the page's bytes (inflated when `compressed` is 1) number exactly
// `expected_length` (PeerPageLength of the file). Then they are copied to `out` and the count is
// returned. Any other answer gives 0: the page failed and the stream must not be used again. A
// refused header is not followed by a read of its data.
uint32_t ReceivePage(ACE_SOCK_Stream& stream, uint32_t page_index, uint32_t expected_length, uint8_t* out,
                     std::chrono::milliseconds timeout);
// The bytes the page answer at the front of `arrived` (of which `count` bytes are there) takes in
// all: its header, then the data the header announces. Just the header when it announces no data or
// more than PEER_PAGE_DATA_CAP (DecodePageAnswer refuses it).
size_t PageAnswerLength(const uint8_t* arrived, size_t count);
// The rules of ReceivePage over an answer that has arrived whole (PageAnswerLength bytes).
uint32_t DecodePageAnswer(const uint8_t* answer, size_t length, uint32_t page_index, uint32_t expected_length,
                          uint8_t* out);
// The same through a pipe.
uint32_t ReceivePage(CStreamPipe& pipe, uint32_t page_index, uint32_t expected_length, uint8_t* out,
                     std::chrono::milliseconds timeout);
