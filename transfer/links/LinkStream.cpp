/*
 * Shared client-link helpers: they turn an ACE time value into a millisecond limit, connect over
 * IPv4 with TCP_NODELAY, and map a whole-buffer receive onto the -1/0/length result the links
 * return. CLinkStopper is a mutex-guarded list of open stream handles plus a stopped flag. Stop
 * shuts every listed handle down, and Add then refuses new handles until Reset. Owners must call
 * Remove before they close a handle, so Stop never touches a closed one.
 */
#include "transfer/links/LinkStream.h"

#include <ace/INET_Addr.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "common/text/TextHelpers.h"
#include "transfer/protocol/PeerStream.h"

std::chrono::milliseconds LinkTimeLimit(const ACE_Time_Value* timeout) {
  // "No limit" as a span that a steady clock can still add to its current reading.
  if (timeout == nullptr) return std::chrono::hours(24 * 365 * 50);
  // Sub-millisecond microseconds are dropped: 2 s and 500999 µs give 2500 ms. A negative total is
  // clamped to 0, so the call does not wait.
  const long long ms = static_cast<long long>(timeout->sec()) * 1000 + timeout->usec() / 1000;
  return std::chrono::milliseconds(ms > 0 ? ms : 0);
}

bool ConnectLinkStream(ACE_SOCK_Connector& connector, ACE_SOCK_Stream& stream, const CString& address, int port,
                       const ACE_Time_Value* timeout) {
  const std::string host = WideToNarrow(address.GetString(), address.GetLength());
  // An empty host would mean 0.0.0.0, which reaches this very machine on Linux.
  if (host.empty() || port < 1 || port > 65535) return false;
  ACE_INET_Addr target;
  // The host text is looked up as IPv4 only. A lookup failure returns before any socket is made,
  // so `stream` is untouched.
  if (target.set(static_cast<u_short>(port), host.c_str(), 1, AF_INET) == -1) return false;
  if (connector.connect(stream, target, timeout, ACE_Addr::sap_any, 0) == -1) {
    // Releases whatever handle the failed attempt left, so the stream holds no half-made socket.
    stream.close();
    return false;
  }
  int on = 1;
  // A failure to set the option is ignored: the connection is still reported as made.
  stream.set_option(IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return true;
}

int ReceiveLinkBuffer(ACE_SOCK_Stream& stream, void* buffer, size_t length, const ACE_Time_Value* timeout) {
  // Complete, Closed and Failed are mapped to the link convention; any other outcome also ends at
  // -1.
  switch (ReceiveAll(stream, buffer, length, LinkTimeLimit(timeout))) {
    case ReceiveOutcome::Complete: return static_cast<int>(length);
    case ReceiveOutcome::Closed: return 0;
    case ReceiveOutcome::Failed: break;
  }
  return -1;
}

bool CLinkStopper::Add(ACE_HANDLE handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A stopped set keeps no new handles, so a later Stop cannot reach them; the caller closes the
  // stream instead.
  if (stopped_) return false;
  handles_.push_back(handle);
  return true;
}

void CLinkStopper::Remove(ACE_HANDLE handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removes every copy of the handle; a handle that is not listed changes nothing.
  handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
}

void CLinkStopper::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  // Each handle is still open: its owner removes it here before it closes it.
  for (ACE_HANDLE handle : handles_) ::shutdown(handle, SHUT_RDWR);
}

void CLinkStopper::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only clears the flag. Handles still listed stay listed until their owners remove them.
  stopped_ = false;
}

bool CLinkStopper::IsStopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}
