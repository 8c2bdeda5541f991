#include "transfer/discovery/LanSearchClient.h"

#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/SOCK_Dgram.h>
#include <ace/Time_Value.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "lanprobe/LanProbe.h"
#include "transfer/discovery/DiscoveryRequest.h"

namespace {

using Clock = std::chrono::steady_clock;

// Larger than any datagram of the protocol, so that a longer one shows its true length.
constexpr size_t kReceiveBuffer = 2048;

// Room the adapter library may write into.
constexpr size_t kTextBuffer = 100;

}  // namespace

class CLanSearchClient::ActiveSocket {
 public:
  ActiveSocket(CLanSearchClient& client, ACE_SOCK_Dgram& socket) : client_(client), socket_(socket) {}
  // Opens the socket and makes it known to Cancel; false when it cannot be opened or the search is
  // cancelled already.
  bool Open() {
    const ACE_INET_Addr any(static_cast<u_short>(0), static_cast<ACE_UINT32>(INADDR_ANY));
    if (socket_.open(any, PF_INET, 0, 0) != 0) return false;
    std::lock_guard<std::mutex> lock(client_.mutex_);
    client_.active_ = socket_.get_handle();
    return !client_.cancelled_;
  }
  // Forgotten by Cancel before the close, so that a shutdown never reaches a reused descriptor.
  ~ActiveSocket() {
    {
      std::lock_guard<std::mutex> lock(client_.mutex_);
      client_.active_ = ACE_INVALID_HANDLE;
    }
    socket_.close();
  }
  ActiveSocket(const ActiveSocket&) = delete;
  ActiveSocket& operator=(const ActiveSocket&) = delete;

 private:
  CLanSearchClient& client_;
  ACE_SOCK_Dgram& socket_;
};

void CLanSearchClient::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  // Wakes the wait for a reply: the receive then ends as a failure.
  if (active_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(active_, ACE_SHUTDOWN_BOTH);
}

void CLanSearchClient::Search(int port, std::vector<SiteRecord>& results) {
  const Clock::time_point deadline = Clock::now() + limits_.overall;
  ACE_SOCK_Dgram socket;
  ActiveSocket active(*this, socket);
  if (!active.Open()) return;
  int on = 1;
  if (socket.set_option(SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return;

  char name[kTextBuffer] = {};
  char description[kTextBuffer] = {};
  char address[kTextBuffer] = {};
  char mask[kTextBuffer] = {};
  if (GetAdapterInfo(0, name, description, address, mask) != 1) return;
  char16_t broadcast[kTextBuffer] = {};
  GetNetworkBoradCastAddress(CString::FromUtf8(address).GetString(), CString::FromUtf8(mask).GetString(), broadcast);
  ACE_INET_Addr destination;
  if (destination.set(FormatText(u"%s:%d", broadcast, port).ToUtf8().c_str(), AF_INET) != 0) return;

  socket.send(DISCOVERY_REQUEST.data(), DISCOVERY_REQUEST.size(), destination);

  std::array<uint8_t, kReceiveBuffer> buffer{};
  for (size_t replies = 0; replies < limits_.max_replies;) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const ACE_Time_Value wait(
        std::min(left, std::chrono::duration_cast<std::chrono::microseconds>(limits_.reply_wait)));
    ACE_INET_Addr sender;
    const ssize_t received = socket.recv(buffer.data(), buffer.size(), sender, 0, &wait);
    if (received != static_cast<ssize_t>(SiteRecord::kSize)) break;
    if (std::memcmp(buffer.data(), DISCOVERY_REQUEST.data(), DISCOVERY_REQUEST.size()) != 0) continue;
    results.push_back(SiteRecord::Decode(buffer.data()));
    ++replies;
  }
}
