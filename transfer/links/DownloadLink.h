#pragma once

#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include <array>
#include <cstdint>
#include <optional>

#include "platform/text/CString.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerStream.h"

// The client side of a download: asks a serving peer for pages, one record per page. Also used over an
// accepted stream by the receiver of an upload (see Attach). One thread at a time; holds no lock.
class CDownloadLink {
 public:
  // The largest data length of a page answer that is read at all: room for any compressed page and
  // for a raw answer longer than a page (of which one page is kept).
  static constexpr uint32_t kMaxAnswerLength = 8192;

  struct AttachTag {};
  static constexpr AttachTag Attach{};

  // Creates and owns a new, unconnected stream; user name and password empty.
  CDownloadLink();
  // Over an existing stream (null allowed) that the link does not own:
  // CDownloadLink link(CDownloadLink::Attach, stream).
  CDownloadLink(AttachTag, ACE_SOCK_Stream* stream);
  // Deletes the stream only when the link created it; never closes it (callers close first).
  ~CDownloadLink();
  CDownloadLink(const CDownloadLink&) = delete;
  CDownloadLink& operator=(const CDownloadLink&) = delete;

  // Connects to address:port and keeps the login for every page request. A connection to that peer
  // opened ahead (CLinkAhead) is taken when one is there.
  bool Connect(const CString& address, int port, const CString& user, const CString& password,
               const ACE_Time_Value* timeout);
  // Asks for page `index` of `remote_path` and stores its bytes in `out` (room for 4096). Gives the
  // number of bytes stored, 0 on any failure; after a failure the stream must not be used again.
  int RequestPage(const CString& remote_path, uint32_t index, uint8_t* out, const ACE_Time_Value* timeout,
                  uint32_t resume_offset);
  // The two halves of RequestPage, so that many requests can be under way before their answers are
  // read: answers come in the order of the requests, and are read through one receive buffer (several
  // answers that arrived together cost one receive). False or 0 on any failure, after which the stream
  // must not be used again. The requests for the `count` pages are queued one after another: what the
  // socket takes goes out at once, the rest while ReceivePageAnswer waits (see CStreamPipe).
  bool SendPageRequests(const CString& remote_path, const uint32_t* indices, size_t count, uint32_t resume_offset);
  int ReceivePageAnswer(uint32_t index, uint8_t* out, const ACE_Time_Value* timeout);
  // `fn(context)` is called whenever reading an answer is about to wait for bytes not yet arrived.
  void SetBeforeWait(void (*fn)(void*), void* context);
  // Bytes of answers that have arrived and were not read yet.
  size_t UnreadBytes();
  void Close();
  ACE_HANDLE GetHandle() const { return stream_ != nullptr ? stream_->get_handle() : ACE_INVALID_HANDLE; }

 private:
  ACE_SOCK_Stream* stream_;
  ACE_SOCK_Connector connector_;
  int attached_;
  CString username_;
  CString password_;
  // The last request sent, kept encoded: the next one for the same path and resume offset differs
  // only in its page index.
  std::array<uint8_t, PageRequest::kSize> request_{};
  bool request_ready_ = false;
  CString request_path_;
  uint32_t request_resume_offset_ = 0;
  std::optional<CStreamPipe> pipe_;  // made at the first use of the stream after connecting
  CStreamPipe& Pipe();
};
