#pragma once

#include <ace/Event_Handler.h>
#include <ace/SOCK_Dgram.h>

#include <cstdint>
#include <functional>

#include "platform/sync/Event.h"
#include "platform/text/CString.h"
#include "transfer/discovery/ReplyRateLimit.h"

// The discovery responder: answers each discovery request with this site's record. It is driven
// directly, without a reactor: every handle_input call waits a bounded time for one datagram.
class CLanSearchHandler : public ACE_Event_Handler {
 public:
  // The longest wait of one handle_input call.
  static constexpr uint32_t kWaitMs = 250;

  // Opens an IPv4 datagram socket on `local_address` ("a.b.c.d:port"), without address reuse.
  explicit CLanSearchHandler(const CString& local_address);
  ~CLanSearchHandler() override;

  // The data of every reply: the listen address, site name, TCP port and the login that peers use.
  // Requests are answered only when they arrived on the adapter that holds the listen address (all
  // requests when no adapter holds it).
  void SetInfo(const CString& address, const CString& site_name, int tcp_port, int udp_port, const CString& user,
               const CString& password);

  bool IsOpen() const { return open_; }
  // The port the socket is bound to; 0 when it is not open.
  int GetLocalPort() const;

  ACE_HANDLE get_handle() const override;
  // Waits up to kWaitMs for one datagram. A request of exactly the 16 request bytes that arrived on the
  // service's adapter from a sender that has not used up its rate is answered with a 540-byte site
  // record sent back to the sender; anything else is ignored. An answer is logged once per sender a
  // minute (CPeerLogLimit); the answers left out are counted in one line a minute. Always 0.
  int handle_input(ACE_HANDLE fd = ACE_INVALID_HANDLE) override;
  // Closes the socket; 0.
  int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;
  // Writes the count of the answers left out of the log, once their minute has ended (with `final`:
  // at once, as the responder stops).
  void LogHeldBack(bool final = false);

 private:
  ACE_SOCK_Dgram socket_;
  bool open_ = false;
  CString address_;
  CString site_name_;
  int tcp_port_ = 0;
  int udp_port_ = 0;
  CString user_;
  CString password_;
  // The interface index of the listen address's adapter; 0 when no adapter holds it.
  unsigned adapter_index_ = 0;
  CReplyRateLimit rate_limit_;
  CPeerLogLimit log_limit_;
};

// Answers requests with `handler` until `stop` is set, looking at it after every bounded wait, then
// closes the handler's socket. A handler whose socket did not open only waits for `stop`.
void RunLanSearchResponder(CLanSearchHandler& handler, CEvent& stop);

// The responder thread of the share service: answers on 0.0.0.0:udp_port (a socket bound to one
// address would miss the subnet's broadcasts) with a record that carries `address`, until `stop` is set.
// `bound`, when given, is told the port the socket is bound to (0: it could not be bound) first.
void UdpServiceProc(const CString& address, const CString& site_name, int tcp_port, int udp_port, const CString& user,
                    const CString& password, CEvent& stop, const std::function<void(int port)>& bound = nullptr);

// The login a discovery reply carries: the name and password of the options' default user, or empty
// texts when that user is missing or disabled.
void GetDiscoveryLogin(CString& user, CString& password);
