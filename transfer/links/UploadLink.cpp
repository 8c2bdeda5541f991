/*
 * CUploadLink sends and receives over one owned stream. Connect opens that stream and ignores the
 * login; each request record carries the login instead. An upload runs SendUploadRequest, then
 * repeats ReceivePageRequest(s) and Send or SendAnswers for the pages the receiver asks for.
 * MakeRemoteDir is a send-then-receive exchange bounded by the global peer timeout, not by a
 * caller limit. Close releases the stream.
 */
#include "transfer/links/UploadLink.h"

#include <array>

#include "transfer/links/LinkStream.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"

bool CUploadLink::Connect(const CString& address, int port, const CString& /*user*/, const CString& /*password*/,
                          const ACE_Time_Value* timeout) {
  return ConnectLinkStream(connector_, stream_, address, port, timeout);
}

bool CUploadLink::SendUploadRequest(const CString& user, const CString& password, const CString& path,
                                    uint32_t file_size, const ACE_Time_Value* timeout) {
  // A path longer than its field is refused before any byte is sent, so the receiver never sees a
  // cut-down path.
  if (path.GetLength() > PEER_PATH_UNITS) return false;
  UploadRequest request;
  request.header.user = user;
  request.header.password = password;
  request.path = path;
  request.file_size = file_size;
  // LinkTimeLimit turns a null limit into the long no-limit span.
  return SendRecord(stream_, request, LinkTimeLimit(timeout));
}

int CUploadLink::Send(const void* buffer, size_t length, const ACE_Time_Value* timeout) {
  // There is no partial count: either every byte went out, or the result is -1.
  if (!SendExact(stream_, buffer, length, LinkTimeLimit(timeout))) return -1;
  return static_cast<int>(length);
}

int CUploadLink::ReceivePageRequest(uint8_t* buffer, const ACE_Time_Value* timeout) {
  // A page request has a fixed size, so one exact receive of PageRequest::kSize bytes takes
  // exactly one request.
  return ReceiveLinkBuffer(stream_, buffer, PageRequest::kSize, timeout);
}

int CUploadLink::ReceivePageRequests(uint8_t* buffer, size_t max_requests, bool wait, const ACE_Time_Value* timeout,
                                     bool* closed) {
  return ReceiveRecords(stream_, buffer, PageRequest::kSize, max_requests, wait, LinkTimeLimit(timeout), closed);
}

bool CUploadLink::SendAnswers(CPageAnswers& answers, const ACE_Time_Value* timeout) {
  return answers.Send(stream_, LinkTimeLimit(timeout));
}

bool CUploadLink::MakeRemoteDir(const CString& user, const CString& password, const CString& path) {
  if (path.GetLength() > PEER_PATH_UNITS) return false;
  MakeDirRequest request;
  request.header.user = user;
  request.header.password = password;
  request.path = path;
  // Both the send and the receive use the process-wide peer timeout, which tests can shorten with
  // SetPeerIoTimeout.
  if (!SendRecord(stream_, request, PeerIoTimeout())) return false;
  // A refused request is closed without a reply: only a whole reply counts.
  const std::optional<MakeDirReply> reply = ReceiveRecord<MakeDirReply>(stream_, PeerIoTimeout());
  // Only the ok word decides the result. The peer's error word is not looked at.
  return reply && reply->ok != 0;
}

void CUploadLink::Close() { stream_.close(); }
