#pragma once

#include <cstdint>
#include <memory>

#include "common/pool/ThreadPool.h"
#include "platform/sync/Event.h"
#include "platform/text/CString.h"

// The share service of this instance: a TCP accept loop that gives each connection a request thread,
// and the UDP discovery responder. Starts at most once per process; Stop ends both threads and every
// request thread.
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

  // Starts the accept loop on address:port; nothing after the first call.
  void StartTcpService(const CString& address, uint16_t port);
  // Starts the discovery responder on udp_port, answering with this site's data; nothing after the
  // first call.
  void StartUdpService(const CString& address, const CString& site_name, uint16_t tcp_port, uint16_t udp_port,
                       const CString& user, const CString& password);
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
  int tcp_started_ = 0;
  int udp_started_ = 0;
  bool ended_ = false;
};

// The accept loop: accepts on address:port until `stop` is set, each connection on a request thread
// of its own (beyond CRequestThreads::kMaxRunning running ones, or kMaxRunningPerAddress for the
// connection's peer address, a connection is closed at once); then closes the acceptor and sets `done`.
// A failure to listen is logged; the loop still waits for `stop`.
void AcceptLoop(const CString& address, uint16_t port, CEvent* stop, CEvent* done);
