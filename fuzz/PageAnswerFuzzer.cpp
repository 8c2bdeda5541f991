// Feeds each input to the client side of a download as the serving peer's answers to its page
// requests, over one end of a socket pair whose other end sends the input and closes. The first byte
// picks the reader: the download link taking answers until one fails (as a download task does), the
// page receiver over the stream or over a buffered pipe (as an upload's receiver and the fetch loop
// do), or the inflate of a compressed page alone. The next two bytes give the expected page length.
// A page taken must have exactly the length its reader allows.

#include <ace/SOCK_Stream.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include "common/codec/ZlibCodec.h"
#include "fuzz/FuzzSupport.h"
#include "transfer/links/DownloadLink.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerStream.h"

namespace {

constexpr std::chrono::milliseconds kLimit{5000};
constexpr uint32_t kFirstPage = 7;

// Takes answers for pages kFirstPage, kFirstPage + 1, ... until one fails.
void ReadWithLink(ACE_SOCK_Stream& stream) {
  CDownloadLink link(CDownloadLink::Attach, &stream);
  const ACE_Time_Value limit(5);
  std::array<uint8_t, PEER_PAGE_SIZE> page;
  for (uint32_t index = kFirstPage;; ++index) {
    const int got = link.ReceivePageAnswer(index, page.data(), &limit);
    FuzzCheck(got >= 0 && got <= static_cast<int>(PEER_PAGE_SIZE), "page length " + std::to_string(got));
    if (got == 0) break;
  }
}

void ReadPage(ACE_SOCK_Stream& stream, uint32_t expected, bool through_pipe) {
  std::array<uint8_t, PEER_PAGE_SIZE> page;
  if (through_pipe) {
    CStreamPipe pipe(stream);
    for (uint32_t index = kFirstPage;; ++index) {
      const uint32_t got = ReceivePage(pipe, index, expected, page.data(), kLimit);
      FuzzCheck(got == 0 || got == expected, "page length " + std::to_string(got));
      if (got == 0) break;
    }
  } else {
    const uint32_t got = ReceivePage(stream, kFirstPage, expected, page.data(), kLimit);
    FuzzCheck(got == 0 || got == expected, "page length " + std::to_string(got));
  }
}

void Inflate(const uint8_t* data, size_t size, uint32_t expected) {
  int inflated = -1;
  const int max_inflated = static_cast<int>(expected) + ZLIB_FILLER_SIZE;
  const std::unique_ptr<uint8_t[]> page = DecompressBuffer(data, static_cast<int>(size), &inflated, max_inflated);
  if (!page) {
    FuzzCheck(inflated == -1, "a refused stream set the length");
    return;
  }
  FuzzCheck(inflated > 0 && inflated <= max_inflated - ZLIB_FILLER_SIZE, "inflated " + std::to_string(inflated));
  // Every byte given is readable.
  volatile uint8_t sum = 0;
  for (int i = 0; i < inflated; ++i) sum = sum + page[i];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0] % 4;
  const uint32_t expected = 1 + (static_cast<uint32_t>(data[1] | (data[2] << 8)) % PEER_PAGE_SIZE);
  data += 3;
  size -= 3;
  if (mode == 3) {
    Inflate(data, size, expected);
    return 0;
  }
  int fds[2];
  FuzzCheck(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0, "socketpair");
  ACE_SOCK_Stream stream;
  stream.set_handle(fds[0]);
  {
    CFuzzFeeder feeder(fds[1], data, size);
    if (mode == 0) {
      ReadWithLink(stream);
    } else {
      ReadPage(stream, expected, mode == 2);
    }
    stream.close();
  }
  return 0;
}
