#pragma once

#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>

#include <cstddef>
#include <cstdint>

#include "platform/text/CString.h"
#include "transfer/protocol/PeerStream.h"

// The client side of an upload: announces a file to a receiving peer, answers the page requests that
// come back over the same stream, and asks for directories. One thread at a time; holds no lock.
class CUploadLink {
 public:
  CUploadLink() = default;
  CUploadLink(const CUploadLink&) = delete;
  CUploadLink& operator=(const CUploadLink&) = delete;

  // Connects to address:port; the login is sent with each request instead.
  bool Connect(const CString& address, int port, const CString& user, const CString& password,
               const ACE_Time_Value* timeout);
  // Announces `path` (relative to the receiver's upload directory) of `file_size` bytes. False when
  // the announcement could not be sent, or the path does not fit its field.
  bool SendUploadRequest(const CString& user, const CString& password, const CString& path, uint32_t file_size,
                         const ACE_Time_Value* timeout);
  // Sends the whole buffer: `length`, or -1.
  int Send(const void* buffer, size_t length, const ACE_Time_Value* timeout);
  // Receives one whole page request (612 bytes) into `buffer`: 612, 0 when the peer closed the stream,
  // -1 on failure or when the time ran out.
  int ReceivePageRequest(uint8_t* buffer, const ACE_Time_Value* timeout);
  // Receives the page requests already queued, up to `max_requests`, with one receive (see
  // ReceiveRecords): their number; with `wait` false, 0 when none is queued; -1 on failure, when the
  // time ran out or the peer closed the stream, and then `*closed` (when given) tells whether the peer
  // ended the stream (an end of stream where a request would begin).
  int ReceivePageRequests(uint8_t* buffer, size_t max_requests, bool wait, const ACE_Time_Value* timeout,
                          bool* closed = nullptr);
  // Sends the gathered answers in one scatter write; false on failure.
  bool SendAnswers(CPageAnswers& answers, const ACE_Time_Value* timeout);
  // Asks the connected peer to create `path` (relative to its upload directory). True when the reply
  // came back whole and says the directory exists. Its send and its receive have the peer limit each.
  bool MakeRemoteDir(const CString& user, const CString& password, const CString& path);
  void Close();
  ACE_HANDLE GetHandle() const { return stream_.get_handle(); }

 private:
  ACE_SOCK_Stream stream_;
  ACE_SOCK_Connector connector_;
};
