#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/pool/ThreadPool.h"
#include "platform/sync/Event.h"
#include "platform/text/CString.h"

// The port a service thread's socket is bound to, handed over once the socket is open (or failed).
class CBoundPort {
 public:
  // 0: the socket could not be bound.
  void Report(uint16_t port);
  // The reported port; 0 when the socket could not be bound or nothing was reported within `wait_ms`.
  uint16_t Wait(uint32_t wait_ms);

 private:
  CEvent reported_{true, false};
  std::atomic<uint16_t> port_{0};
};

// The share service of this instance: a TCP accept loop whose connections are served once their first
// record is whole, and the UDP discovery responder. Starts at most once per process; Stop ends both
// threads and every request. Starting the TCP service raises the descriptor limit to its hard limit
// and bounds the connections held by it.
class CNetworkService {
 public:
  // How long Stop waits for each of its threads.
  static constexpr uint32_t kStopWaitMs = 5000;

  // Created on first use, destroyed at process exit; a use after that throws std::logic_error
  // "Dead Reference Detected".
  static CNetworkService& Instance();

  CNetworkService();
  // Ends whatever still runs, without logging.
  virtual ~CNetworkService();
  CNetworkService(const CNetworkService&) = delete;
  CNetworkService& operator=(const CNetworkService&) = delete;

  // Starts the accept loop on address:port (port 0: one the system chooses); nothing after the first
  // call.
  void StartTcpService(const CString& address, uint16_t port);
  // Starts the discovery responder on udp_port (0: one the system chooses), answering with this site's
  // data; nothing after the first call.
  void StartUdpService(const CString& address, const CString& site_name, uint16_t tcp_port, uint16_t udp_port,
                       const CString& user, const CString& password);
  // The port this process's accept loop listens on, once it does, waiting up to `wait_ms`; 0 when it
  // could not listen (another socket holds the address) or the TCP service never started.
  uint16_t WaitTcpListening(uint32_t wait_ms);
  // The port the discovery responder is bound to, likewise.
  uint16_t WaitUdpBound(uint32_t wait_ms);
  // Ends the accept loop, every request thread (their streams are shut down) and the responder.
  // Nothing when the TCP service never started or was stopped already.
  void Stop();

 private:
  void EndThreads();

  ThreadSlotPool pool_;
  std::unique_ptr<CThreadJob> tcp_job_;
  std::unique_ptr<CThreadJob> udp_job_;
  CEvent stop_;
  CEvent done_;
  // The responder has its own signals: one auto-reset event cannot stop two threads.
  CEvent udp_stop_{true, false};
  CEvent udp_done_{true, false};
  CBoundPort tcp_port_;
  CBoundPort udp_port_;
  int tcp_started_ = 0;
  int udp_started_ = 0;
  bool ended_ = false;
};

// The accept loop: accepts on address:port until `stop` is set. Each connection the service's bounds
// admit (CServiceLoop::Admit; others are closed at once) waits for its first record in the service
// loop and is then served on a thread of its work pool. Then closes the acceptor and sets `done`.
// Reports the port it listens on to `bound` (0 when it cannot listen: logged, and the loop still waits
// for `stop`).
void AcceptLoop(const CString& address, uint16_t port, CEvent* stop, CEvent* done, CBoundPort* bound);
