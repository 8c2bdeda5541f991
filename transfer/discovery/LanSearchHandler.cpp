/*
 * Answers LAN discovery requests on one UDP socket. The constructor binds it and turns on
 * IP_PKTINFO so that each datagram reports the interface it came in on, and SetInfo stores the
 * reply's fields and looks up the interface index of the listen address. RunLanSearchResponder
 * calls handle_input in a loop until the stop event is set. Each call reads at most one datagram
 * and keeps it only if it is a bare request, from the right interface, from a sender still under
 * its rate; it then sends back the encoded site record and logs it through CPeerLogLimit.
 * handle_close writes the last held-back count and closes, and UdpServiceProc runs these steps for
 * one service.
 */
#include "transfer/discovery/LanSearchHandler.h"

#include <ace/INET_Addr.h>
#include <ace/Time_Value.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/log/OperationLog.h"
#include "platform/time/TickCount.h"
#include "transfer/discovery/DiscoveryRequest.h"
#include "transfer/protocol/SiteRecord.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

// Larger than any datagram of the protocol, so that a longer one shows its true length.
constexpr size_t kReceiveBuffer = 2048;
// 4 << 20 is 4194304 bytes, the receive queue asked for.
constexpr int kReceiveQueueBytes = 4 << 20;

// The index of the interface that holds the IPv4 address `address`; 0 when none does.
unsigned InterfaceIndexOf(const CString& address) {
  in_addr wanted{};
  // Only a bare dotted IPv4 address parses. Text with a port or a host name gives 0, and then the
  // responder answers on every interface.
  if (inet_pton(AF_INET, address.ToUtf8().c_str(), &wanted) != 1) return 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  unsigned index = 0;
  // The loop stops at the first entry whose index is found. If if_nametoindex gives 0 for an
  // entry's name, the search goes on.
  for (const ifaddrs* entry = list; entry != nullptr && index == 0; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == wanted.s_addr) {
      index = if_nametoindex(entry->ifa_name);
    }
  }
  // Reached on every path once getifaddrs has succeeded, so the list is always freed.
  freeifaddrs(list);
  return index;
}

// One datagram, its sender and the interface it arrived on.
struct Datagram {
  // Stays -1 when nothing was received, the same value recvmsg returns on failure.
  ssize_t length = -1;
  sockaddr_in sender{};
  unsigned interface_index = 0;
};

// Takes a queued datagram from `handle` (whose IP_PKTINFO is on) without waiting.
Datagram TakeDatagram(ACE_HANDLE handle, uint8_t* buffer, size_t size) {
  Datagram datagram;
  iovec piece{buffer, size};
  // Room for exactly one in_pktinfo header, aligned so that the CMSG macros may read it in place.
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
  msghdr message{};
  message.msg_name = &datagram.sender;
  message.msg_namelen = sizeof(datagram.sender);
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
  // MSG_DONTWAIT makes this one call non-blocking whatever the socket's mode. With nothing queued
  // it fails with EAGAIN or EWOULDBLOCK.
  datagram.length = ::recvmsg(handle, &message, MSG_DONTWAIT);
  if (datagram.length < 0) return datagram;
  // When no IP_PKTINFO header comes, interface_index stays 0, and handle_input drops such a
  // datagram whenever an adapter index is set.
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      // Copied out because CMSG_DATA need not be aligned for in_pktinfo.
      std::memcpy(&info, CMSG_DATA(header), sizeof(info));
      datagram.interface_index = static_cast<unsigned>(info.ipi_ifindex);
    }
  }
  return datagram;
}

// Takes a queued datagram, or waits up to `wait_ms` for one when none is queued: a flood is read
// with one call per datagram.
Datagram ReceiveDatagram(ACE_HANDLE handle, uint8_t* buffer, size_t size, int wait_ms) {
  Datagram datagram = TakeDatagram(handle, buffer, size);
  // errno is read only after a failed take. Any error other than an empty queue is returned as it
  // is, without waiting.
  if (datagram.length >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return datagram;
  pollfd ready{handle, POLLIN, 0};
  // A timeout (0) or a poll error (-1) returns the failed first take, so the caller sees length -1
  // and ignores it.
  if (::poll(&ready, 1, wait_ms) != 1) return datagram;
  return TakeDatagram(handle, buffer, size);
}

}  // namespace

CLanSearchHandler::CLanSearchHandler(const CString& local_address) {
  ACE_INET_Addr local;
  // An address that does not parse leaves the socket closed and open_ false, so handle_input then
  // does nothing.
  if (local.set(local_address.ToUtf8().c_str(), AF_INET) != 0) return;
  open_ = socket_.open(local, PF_INET, 0, 0) == 0;
  int on = 1;
  // Each datagram tells the adapter it arrived on.
  if (open_) open_ = socket_.set_option(IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) == 0;
  // Room for the requests of a burst while the replies to the ones before are sent; the kernel caps it.
  int receive_buffer = kReceiveQueueBytes;
  // A refused size is ignored: the socket stays open with the kernel's default queue.
  if (open_) socket_.set_option(SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
}

CLanSearchHandler::~CLanSearchHandler() { socket_.close(); }

void CLanSearchHandler::SetInfo(const CString& address, const CString& site_name, int tcp_port, int udp_port,
                                const CString& user, const CString& password) {
  address_ = address;
  site_name_ = site_name;
  tcp_port_ = tcp_port;
  udp_port_ = udp_port;
  user_ = user;
  password_ = password;
  // Recomputed on each call. It is 0 when no interface holds the address, and then requests from
  // every interface are answered.
  adapter_index_ = InterfaceIndexOf(address);
}

int CLanSearchHandler::GetLocalPort() const {
  if (!open_) return 0;
  ACE_INET_Addr local;
  // For a socket bound to port 0, this is the port the kernel chose.
  if (socket_.get_local_addr(local) != 0) return 0;
  return local.get_port_number();
}

ACE_HANDLE CLanSearchHandler::get_handle() const { return socket_.get_handle(); }

int CLanSearchHandler::handle_input(ACE_HANDLE) {
  if (!open_) return 0;
  // Runs on every pass, which is at least every kWaitMs while idle. A minute's held-back count is
  // therefore written soon after that minute ends, even when no more requests arrive.
  LogHeldBack();
  std::array<uint8_t, kReceiveBuffer> buffer{};
  const Datagram datagram =
      ReceiveDatagram(socket_.get_handle(), buffer.data(), buffer.size(), static_cast<int>(kWaitMs));
  // Exactly 16 bytes: a 15-byte or 17-byte datagram, or any longer one, gets no answer.
  if (datagram.length != static_cast<ssize_t>(DISCOVERY_REQUEST.size())) return 0;
  if (std::memcmp(buffer.data(), DISCOVERY_REQUEST.data(), DISCOVERY_REQUEST.size()) != 0) return 0;
  if (adapter_index_ != 0 && datagram.interface_index != adapter_index_) return 0;
  const ACE_INET_Addr sender(&datagram.sender, sizeof(datagram.sender));
  const uint32_t now = GetTickCount();
  // Checked before the record is built, so a refused request costs no encoding and no send. With
  // kReplies, one address gets at most 4 answers per 1000 ms.
  if (!rate_limit_.Allow(sender.get_ip_address(), now)) return 0;

  SiteRecord record;
  record.tag = DISCOVERY_REQUEST;
  record.address = address_;
  record.tcp_port = static_cast<uint32_t>(tcp_port_);
  record.site_name = site_name_;
  record.user = user_;
  record.password = password_;
  const std::array<uint8_t, SiteRecord::kSize> reply = record.Encode();
  // The reply goes back to the sender's own address and port. The result of the send is not
  // checked.
  socket_.send(reply.data(), reply.size(), sender);

  // The log limit is asked only after the answer has been sent, so logging never holds an answer
  // back.
  if (!log_limit_.Allow(sender.get_ip_address(), now)) return 0;
  char host[INET_ADDRSTRLEN] = {};
  sender.get_host_addr(host, sizeof host);
  const CString from = CString::FromUtf8(host) + FormatText(u":%d", static_cast<int>(sender.get_port_number()));
  WriteOperationLog(FormatText(u"收到搜索请求: %s", from), LOG_KIND_INFO);
  return 0;
}

void CLanSearchHandler::LogHeldBack(bool final) {
  // Yields a count only once its minute has ended, or at once when final is true.
  if (const std::optional<int> count = log_limit_.TakeHeldBack(GetTickCount(), final)) {
    WriteOperationLog(FormatText(u"一分钟内另有 %d 个搜索请求已回答,未逐条记录", *count), LOG_KIND_INFO);
  }
}

int CLanSearchHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
  // Only an opened handler reaches the log limiter, so only it can have answers held back.
  if (open_) LogHeldBack(true);
  socket_.close();
  // Later handle_input calls return at once.
  open_ = false;
  return 0;
}

void RunLanSearchResponder(CLanSearchHandler& handler, CEvent& stop) {
  if (handler.IsOpen()) {
    do {
      // stop is looked at after each handle_input, so once it is set the loop ends within about
      // one kWaitMs.
      handler.handle_input();
    } while (!stop.Lock(0));
  } else {
    stop.Lock();
  }
  // Runs on both paths, so the socket is closed however the wait ended.
  handler.handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::ALL_EVENTS_MASK);
}

void UdpServiceProc(const CString& address, const CString& site_name, int tcp_port, int udp_port, const CString& user,
                    const CString& password, CEvent& stop, const std::function<void(int port)>& bound) {
  // Bound to all addresses. With udp_port 0 the kernel picks the port, and bound reports it.
  CLanSearchHandler handler(FormatText(u"0.0.0.0:%d", udp_port));
  handler.SetInfo(address, site_name, tcp_port, udp_port, user, password);
  // Called before the first request is served. It reports 0 when the socket did not open.
  if (bound) bound(handler.GetLocalPort());
  RunLanSearchResponder(handler, stop);
}

void GetDiscoveryLogin(CString& user, CString& password) {
  CString name;
  CString pwd;
  int seek = 0;
  int download = 0;
  int recurse = 0;
  int upload = 0;
  int disable = 0;
  const bool found = GetUser(GetDefaultUser(), name, pwd, seek, download, recurse, upload, disable);
  // A missing or disabled user gives an empty user and an empty password together, never half a
  // login.
  user = found && disable == 0 ? name : CString();
  password = found && disable == 0 ? pwd : CString();
}
