#pragma once

#include <ace/SOCK_Stream.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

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

// Receives the answer to a request for page `page_index`: a PageHeader and its data. The page is
// taken only when the header echoes the index, announces a length from 1 to PEER_PAGE_DATA_CAP, the
// data arrives in full and the page's bytes (inflated when `compressed` is 1) number exactly
// `expected_length` (PeerPageLength of the file). Then they are copied to `out` and the count is
// returned. Any other answer gives 0: the page failed and the stream must not be used again. A
// refused header is not followed by a read of its data.
uint32_t ReceivePage(ACE_SOCK_Stream& stream, uint32_t page_index, uint32_t expected_length, uint8_t* out,
                     std::chrono::milliseconds timeout);
