/*
 * Keeps a process-wide list of TCP connects started in advance, so a later link to the same IPv4
 * peer can skip waiting for the handshake. Open starts a non-blocking connect unless kPerPeer are
 * already waiting for that peer. Take removes a matching entry, waits for it to finish, makes it
 * blocking and hands the handle to an ACE stream. mutex_ guards waiting_, but the socket calls and
 * the wait run outside it. Entries at least kLife old are closed on each Open, Take or CloseStale.
 */
#include "transfer/links/LinkAhead.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/text/TextHelpers.h"
#include "platform/sync/LokiThreading.h"
#include "transfer/links/LinkStream.h"

namespace {

// The peer's IPv4 address and port as a socket address, or none.
std::optional<sockaddr_in> PeerAddress(const CString& address, int port) {
  const std::string host = WideToNarrow(address.GetString(), address.GetLength());
  if (host.empty() || port < 1 || port > 65535) return std::nullopt;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  // Only numeric IPv4 text is accepted; a host name fails inet_pton and gets no connection ahead.
  if (inet_pton(AF_INET, host.c_str(), &peer.sin_addr) != 1) return std::nullopt;
  return peer;
}

std::string PeerKey(const sockaddr_in& peer) {
  // The key is the 4 address bytes and 2 port bytes in network order, so any text that parses to
  // the same address and port gives the same key.
  return std::string(reinterpret_cast<const char*>(&peer.sin_addr), sizeof peer.sin_addr) +
         std::string(reinterpret_cast<const char*>(&peer.sin_port), sizeof peer.sin_port);
}

// Waits until the connection started on `handle` is established; false when it failed or the time ran
// out.
bool Established(int handle, std::chrono::milliseconds limit) {
  pollfd wait{handle, POLLOUT, 0};
  int ready = 0;
  do {
    // The wait is capped at 60000 ms, and a wait interrupted by a signal starts again with the
    // full limit.
    ready = poll(&wait, 1, static_cast<int>(std::min<int64_t>(limit.count(), 60000)));
  } while (ready < 0 && errno == EINTR);
  if (ready != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // For a non-blocking connect, SO_ERROR holds its outcome once the socket is writable.
  return getsockopt(handle, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace

CLinkAhead& CLinkAhead::Instance() { return Loki::SingletonHolder<CLinkAhead>::Instance(); }

CLinkAhead::~CLinkAhead() {
  for (const Ahead& ahead : waiting_) close(ahead.handle);
}

void CLinkAhead::Open(const CString& address, int port) {
  const std::optional<sockaddr_in> peer = PeerAddress(address, port);
  if (!peer) return;
  const std::string key = PeerKey(*peer);
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Expired entries are closed first so they don't count toward kPerPeer.
    CloseStaleLocked(now);
    if (std::count_if(waiting_.begin(), waiting_.end(), [&](const Ahead& a) { return a.peer == key; }) >=
        static_cast<std::ptrdiff_t>(kPerPeer)) {
      return;
    }
  }
  const int handle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (handle < 0) return;
  int on = 1;
  setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // EINPROGRESS is the usual result of a non-blocking connect; the handle is kept and its outcome
  // is learned in Take.
  if (connect(handle, reinterpret_cast<const sockaddr*>(&*peer), sizeof *peer) != 0 && errno != EINPROGRESS) {
    close(handle);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.push_back(Ahead{key, handle, now});
}

bool CLinkAhead::Take(const CString& address, int port, ACE_SOCK_Stream& stream, const ACE_Time_Value* timeout) {
  const std::optional<sockaddr_in> peer = PeerAddress(address, port);
  if (!peer) return false;
  const std::string key = PeerKey(*peer);
  for (;;) {
    int handle = -1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      CloseStaleLocked(std::chrono::steady_clock::now());
      const auto found = std::find_if(waiting_.begin(), waiting_.end(), [&](const Ahead& a) { return a.peer == key; });
      if (found == waiting_.end()) return false;
      handle = found->handle;
      // Removed under the lock so no other Take can get the same handle.
      waiting_.erase(found);
    }
    // Used from now on as the link's blocking stream.
    if (Established(handle, LinkTimeLimit(timeout)) &&
        fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) & ~O_NONBLOCK) == 0) {
      stream.set_handle(handle);
      return true;
    }
    close(handle);
  }
}

void CLinkAhead::CloseStale() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseStaleLocked(std::chrono::steady_clock::now());
}

size_t CLinkAhead::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

void CLinkAhead::CloseStaleLocked(std::chrono::steady_clock::time_point now) {
  std::erase_if(waiting_, [&](const Ahead& ahead) {
    if (now - ahead.opened < kLife) return false;
    close(ahead.handle);
    return true;
  });
}
