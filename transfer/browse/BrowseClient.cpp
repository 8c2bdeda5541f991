#include "transfer/browse/BrowseClient.h"

#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "transfer/browse/BrowseNames.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"

class CBrowseClient::ActiveSocket {
 public:
  ActiveSocket(CBrowseClient& client, ACE_SOCK_Stream& stream) : client_(client), stream_(stream) {}
  // Opens the socket and makes it known to Cancel; false when it cannot be opened or the listing is
  // cancelled already.
  bool Open() {
    if (stream_.open(SOCK_STREAM, PF_INET, 0, 0) == -1) return false;
    std::lock_guard<std::mutex> lock(client_.mutex_);
    client_.active_ = stream_.get_handle();
    return !client_.cancelled_;
  }
  // Forgotten by Cancel before the close, so that a shutdown never reaches a reused descriptor.
  ~ActiveSocket() {
    {
      std::lock_guard<std::mutex> lock(client_.mutex_);
      client_.active_ = ACE_INVALID_HANDLE;
    }
    stream_.close();
  }
  ActiveSocket(const ActiveSocket&) = delete;
  ActiveSocket& operator=(const ActiveSocket&) = delete;

 private:
  CBrowseClient& client_;
  ACE_SOCK_Stream& stream_;
};

namespace {

// The time left until `deadline`, never negative.
std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// The IPv4 address of `host` (dotted or a name) with `port`; nothing when it has none. Blocks while
// the name is looked up.
std::optional<sockaddr_in> LookUp(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::optional<sockaddr_in> address;
  if (found != nullptr && found->ai_family == AF_INET && found->ai_addrlen == sizeof(sockaddr_in)) {
    address.emplace();
    std::memcpy(&*address, found->ai_addr, sizeof(sockaddr_in));
    address->sin_port = htons(port);
  }
  freeaddrinfo(found);
  return address;
}

}  // namespace

int CBrowseClient::Browse(const CString& ip, int port, const CString& user, const CString& password,
                          std::vector<CString>& names, std::vector<uint8_t>& is_file, std::vector<uint32_t>& sizes,
                          const CString& path) {
  return List(ip, port, user, password, names, is_file, sizes, path, false);
}

int CBrowseClient::BrowseStrict(const CString& ip, int port, const CString& user, const CString& password,
                                std::vector<CString>& names, std::vector<uint8_t>& is_file,
                                std::vector<uint32_t>& sizes, const CString& path) {
  return List(ip, port, user, password, names, is_file, sizes, path, true);
}

bool CBrowseClient::IsCancelled() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancelled_;
}

void CBrowseClient::Cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancelled_ = true;
  // Wakes a connect or a receive that waits on the socket.
  if (active_ != ACE_INVALID_HANDLE) ACE_OS::shutdown(active_, ACE_SHUTDOWN_BOTH);
}

int CBrowseClient::List(const CString& ip, int port, const CString& user, const CString& password,
                        std::vector<CString>& names, std::vector<uint8_t>& is_file, std::vector<uint32_t>& sizes,
                        const CString& path, bool strict) {
  if (port <= 0 || port > 65535) return 0;
  const std::optional<sockaddr_in> found = LookUp(ip.ToUtf8(), static_cast<uint16_t>(port));
  // A cancel cannot end a name lookup: one cancelled meanwhile ends here, touching nothing more.
  if (!found || IsCancelled()) return 0;
  ACE_INET_Addr address;
  if (address.set(&*found, sizeof *found) != 0) return 0;

  const std::chrono::milliseconds limit = PeerIoTimeout();
  const ACE_Time_Value connect_limit(std::chrono::duration_cast<std::chrono::microseconds>(limit));
  ACE_SOCK_Stream stream;
  ACE_SOCK_Connector connector;
  ActiveSocket socket(*this, stream);
  if (!socket.Open() || connector.connect(stream, address, &connect_limit) != 0) return 0;

  // One limit for the whole answer: a peer that trickles its entries cannot stretch it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  BrowseRequest request;
  request.header.user = user;
  request.header.password = password;
  request.path = path;
  if (!SendRecord(stream, request, limit)) return 0;

  // The peer answers an empty listing by closing without a word; a peer that says nothing within the
  // limit did not answer.
  std::array<uint8_t, BrowseReplyHeader::kSize> header_bytes{};
  const ReceiveOutcome first = ReceiveAll(stream, header_bytes.data(), 1, TimeLeft(deadline));
  if (first == ReceiveOutcome::Closed) return 1;
  if (first == ReceiveOutcome::Failed) return 0;
  const ReceiveOutcome rest = ReceiveAll(stream, header_bytes.data() + 1, header_bytes.size() - 1, TimeLeft(deadline));
  if (rest == ReceiveOutcome::Failed) return 0;
  if (rest == ReceiveOutcome::Closed) return strict ? 0 : 1;
  const BrowseReplyHeader header = BrowseReplyHeader::Decode(header_bytes.data());
  if (header.count == 0) return 1;
  if (header.count > PEER_BROWSE_COUNT_CAP) return 0;

  const bool share_list = path.IsEmpty();
  int appended = 0;
  for (uint32_t i = 0; i < header.count; ++i) {
    const std::optional<BrowseEntry> entry = ReceiveRecord<BrowseEntry>(stream, TimeLeft(deadline));
    if (!entry) return 0;
    if (!share_list && !IsTransferableName(entry->name.view())) continue;
    names.push_back(entry->name);
    is_file.push_back(entry->is_file);
    sizes.push_back(entry->size);
    ++appended;
  }
  return appended > 0 ? appended : 1;
}
