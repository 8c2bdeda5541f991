#include "transfer/discovery/LanSearchHandler.h"

#include <ace/INET_Addr.h>
#include <ace/Time_Value.h>

#include <array>
#include <cstring>

#include "common/log/OperationLog.h"
#include "platform/time/TickCount.h"
#include "transfer/discovery/DiscoveryRequest.h"
#include "transfer/protocol/SiteRecord.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

// Larger than any datagram of the protocol, so that a longer one shows its true length.
constexpr size_t kReceiveBuffer = 2048;

}  // namespace

CLanSearchHandler::CLanSearchHandler(const CString& local_address) {
  ACE_INET_Addr local;
  if (local.set(local_address.ToUtf8().c_str(), AF_INET) != 0) return;
  open_ = socket_.open(local, PF_INET, 0, 0) == 0;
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
}

int CLanSearchHandler::GetLocalPort() const {
  if (!open_) return 0;
  ACE_INET_Addr local;
  if (socket_.get_local_addr(local) != 0) return 0;
  return local.get_port_number();
}

ACE_HANDLE CLanSearchHandler::get_handle() const { return socket_.get_handle(); }

int CLanSearchHandler::handle_input(ACE_HANDLE) {
  if (!open_) return 0;
  std::array<uint8_t, kReceiveBuffer> buffer{};
  ACE_INET_Addr sender;
  const ACE_Time_Value wait(0, static_cast<suseconds_t>(kWaitMs) * 1000);
  const ssize_t received = socket_.recv(buffer.data(), buffer.size(), sender, 0, &wait);
  if (received != static_cast<ssize_t>(DISCOVERY_REQUEST.size())) return 0;
  if (std::memcmp(buffer.data(), DISCOVERY_REQUEST.data(), DISCOVERY_REQUEST.size()) != 0) return 0;
  if (!rate_limit_.Allow(sender.get_ip_address(), GetTickCount())) return 0;

  SiteRecord record;
  record.tag = DISCOVERY_REQUEST;
  record.address = address_;
  record.tcp_port = static_cast<uint32_t>(tcp_port_);
  record.site_name = site_name_;
  record.user = user_;
  record.password = password_;
  const std::array<uint8_t, SiteRecord::kSize> reply = record.Encode();
  socket_.send(reply.data(), reply.size(), sender);

  char host[INET_ADDRSTRLEN] = {};
  sender.get_host_addr(host, sizeof host);
  const CString from =
      CString::FromUtf8(host) + FormatText(u":%d", static_cast<int>(sender.get_port_number()));
  WriteOperationLog(FormatText(u"收到搜索请求: %s", from), LOG_KIND_INFO);
  return 0;
}

int CLanSearchHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
  socket_.close();
  open_ = false;
  return 0;
}

void RunLanSearchResponder(CLanSearchHandler& handler, CEvent& stop) {
  if (handler.IsOpen()) {
    do {
      handler.handle_input();
    } while (!stop.Lock(0));
  } else {
    stop.Lock();
  }
  handler.handle_close(ACE_INVALID_HANDLE, ACE_Event_Handler::ALL_EVENTS_MASK);
}

void UdpServiceProc(const CString& address, const CString& site_name, int tcp_port, int udp_port,
                    const CString& user, const CString& password, CEvent& stop,
                    const std::function<void(int port)>& bound) {
  CLanSearchHandler handler(FormatText(u"0.0.0.0:%d", udp_port));
  handler.SetInfo(address, site_name, tcp_port, udp_port, user, password);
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
  user = found && disable == 0 ? name : CString();
  password = found && disable == 0 ? pwd : CString();
}
