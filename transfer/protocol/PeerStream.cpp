#include "transfer/protocol/PeerStream.h"

#include <ace/ACE.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/Time_Value.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/codec/ZlibCodec.h"

namespace {

using Clock = std::chrono::steady_clock;

// What is left until `deadline`, or nothing when it has passed.
std::optional<ACE_Time_Value> TimeLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) return std::nullopt;
  return ACE_Time_Value(static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000));
}

bool Retryable(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

// Each call first tries the socket without waiting and waits for readiness only when it would block: a
// request/response protocol of small records mostly finds its data already there, and a timed call of
// the socket wrapper costs several system calls (poll and two mode switches) every time.
bool SendExact(ACE_SOCK_Stream& stream, const void* data, size_t length, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  while (sent < length) {
    const ssize_t n = ACE_OS::send(stream.get_handle(), reinterpret_cast<const char*>(bytes + sent),
                                   length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || !Retryable(errno)) return false;
    std::optional<ACE_Time_Value> left = TimeLeft(deadline);
    if (!left || ACE::handle_write_ready(stream.get_handle(), &*left) != 1) return false;
  }
  return true;
}

ReceiveOutcome ReceiveAll(ACE_SOCK_Stream& stream, void* data, size_t length, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  auto* bytes = static_cast<uint8_t*>(data);
  size_t received = 0;
  while (received < length) {
    const ssize_t n = ACE_OS::recv(stream.get_handle(), reinterpret_cast<char*>(bytes + received),
                                   length - received, MSG_DONTWAIT);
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

uint32_t ReceivePage(ACE_SOCK_Stream& stream, uint32_t page_index, uint32_t expected_length, uint8_t* out,
                     std::chrono::milliseconds timeout) {
  if (out == nullptr || expected_length == 0 || expected_length > PEER_PAGE_SIZE) return 0;
  const std::optional<PageHeader> header = ReceiveRecord<PageHeader>(stream, timeout);
  if (!header || header->page_index != page_index || header->length == 0 ||
      header->length > PEER_PAGE_DATA_CAP) {
    return 0;
  }
  std::array<uint8_t, PEER_PAGE_DATA_CAP> data;
  if (!ReceiveExact(stream, data.data(), header->length, timeout)) return 0;

  if (header->compressed == 1) {
    int inflated = 0;
    const std::unique_ptr<uint8_t[]> page =
        DecompressBuffer(data.data(), static_cast<int>(header->length), &inflated,
                         static_cast<int>(expected_length) + ZLIB_FILLER_SIZE);
    if (!page || inflated != static_cast<int>(expected_length)) return 0;
    std::memcpy(out, page.get(), expected_length);
  } else {
    if (header->length != expected_length) return 0;
    std::memcpy(out, data.data(), expected_length);
  }
  return expected_length;
}
