#include "transfer/service/NetworkService.h"

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "common/log/OperationLog.h"
#include "common/text/TextHelpers.h"
#include "transfer/discovery/LanSearchHandler.h"
#include "transfer/service/PeerRequests.h"
#include "transfer/service/RequestThreads.h"
#include "transfer/serving/ServiceLoop.h"

namespace {

constexpr int kListenBacklog = SOMAXCONN;
// The longest wait for a connection before the stop signal is looked at again.
constexpr int kAcceptWaitMs = 100;

// The allocator's arenas for all threads: each keeps what its threads freed, so many of them hold
// many times what is in use after the connections of an attack have ended.
constexpr int kAllocatorArenas = 4;
// How often the memory freed meanwhile is looked at, and how much of it is given back to the system.
constexpr std::chrono::seconds kFreedMemoryLook{2};
constexpr size_t kFreedMemoryReturned = 16 << 20;

// The descriptors a limit keeps for the process's own files and for the accepts of connections that
// take the place of others.
constexpr rlim_t kReservedDescriptors = 64;
constexpr size_t kMostConnections = 16384;

// Raises the process's descriptor limit to its hard limit and bounds the connections the service holds
// by it. A connection holds its socket and at most one file (an upload's, the one a download's streams
// share, or the directory a browse lists): the connections take at most half of what the reserve
// leaves, an eighth of them per peer address, and uploads half of them, so that browses and downloads
// are served while uploads fill their share.
void BoundConnections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  const rlim_t room =
      limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : kReservedDescriptors;
  const size_t total = std::min<size_t>(room / 2, kMostConnections);
  CServiceLoop::Instance().SetBounds(total, std::max<size_t>(total / 8, 1), std::max<size_t>(total / 2, 1));
}

// Gives the memory the allocator holds free back to the system once 16 MiB more of it are free than
// after the last time (the free memory that was taken again meanwhile is not counted).
class CFreedMemory {
 public:
  void Look() {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_look_) return;
    next_look_ = now + kFreedMemoryLook;
    const size_t free = mallinfo2().fordblks;
    kept_ = std::min(kept_, free);
    if (free - kept_ < kFreedMemoryReturned) return;
    ::malloc_trim(0);
    kept_ = free;
  }

 private:
  std::chrono::steady_clock::time_point next_look_;
  size_t kept_ = 0;
};

// An accepted connection that waits for its first record, and then its request. A peer sends its
// record as it connects: it is often there already.
void WaitForFirstRecord(ACE_SOCK_Stream* stream, uint32_t address) {
  const auto deadline = std::chrono::steady_clock::now() + FirstRecordTimeout();
  auto arrived = std::make_shared<CRecordBuffer>();
  CServiceLoop::Instance().Wait(
      stream->get_handle(), address, deadline, &FirstRecordLength, arrived.get(),
      [stream, address, deadline, arrived](CServiceLoop::WaitEnd end) {
        // A connection given up for a newcomer takes only what arrived.
        PeerConnectionProc(stream, address,
                           end == CServiceLoop::WaitEnd::kDropped ? std::chrono::steady_clock::now() : deadline,
                           arrived.get());
        CRequestThreads::Instance().Leave();
      },
      CServiceLoop::kLookNow | CServiceLoop::kFirstRecord);
}

void LogLine(uint8_t kind, const char16_t* format, std::initializer_list<FormatArg> args) {
  CString line;
  line.FormatList(format, args);
  WriteServiceLog(line.GetString(), kind);
}

class CTcpServiceJob : public CThreadJob {
 public:
  CTcpServiceJob(const CString& address, uint16_t port, CEvent* stop, CEvent* done, CBoundPort* bound)
      : address_(address), port_(port), stop_(stop), done_(done), bound_(bound) {}
  void Run() override { AcceptLoop(address_, port_, stop_, done_, bound_); }

 private:
  CString address_;
  uint16_t port_;
  CEvent* stop_;
  CEvent* done_;
  CBoundPort* bound_;
};

class CUdpServiceJob : public CThreadJob {
 public:
  CUdpServiceJob(const CString& address, const CString& site_name, uint16_t tcp_port, uint16_t udp_port,
                 const CString& user, const CString& password, CEvent* stop, CEvent* done, CBoundPort* bound)
      : address_(address),
        site_name_(site_name),
        tcp_port_(tcp_port),
        udp_port_(udp_port),
        user_(user),
        password_(password),
        stop_(stop),
        done_(done),
        bound_(bound) {}
  void Run() override {
    UdpServiceProc(address_, site_name_, tcp_port_, udp_port_, user_, password_, *stop_,
                   [this](int port) { bound_->Report(static_cast<uint16_t>(port)); });
    done_->SetEvent();
  }

 private:
  CString address_;
  CString site_name_;
  uint16_t tcp_port_;
  uint16_t udp_port_;
  CString user_;
  CString password_;
  CEvent* stop_;
  CEvent* done_;
  CBoundPort* bound_;
};

}  // namespace

void CBoundPort::Report(uint16_t port) {
  port_ = port;
  reported_.SetEvent();
}

uint16_t CBoundPort::Wait(uint32_t wait_ms) { return reported_.Lock(wait_ms) ? port_.load() : 0; }

void AcceptLoop(const CString& address, uint16_t port, CEvent* stop, CEvent* done, CBoundPort* bound) {
  const std::string host = WideToNarrow(address.GetString(), address.GetLength());
  ACE_INET_Addr local;
  ACE_SOCK_Acceptor acceptor;
  // Reuse the address, so that a restart binds again at once. The backlog takes a burst of
  // connections (every thread of a peer's task connects at once) without dropping any. The accepted
  // sockets inherit TCP_NODELAY from the listener; the listener itself never blocks.
  int on = 1;
  const bool listening =
      local.set(port, host.c_str(), 1, AF_INET) != -1 && acceptor.open(local, 1, PF_INET, kListenBacklog) != -1 &&
      acceptor.set_option(IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 && acceptor.enable(ACE_NONBLOCK) == 0;
  ACE_INET_Addr bound_address;
  CFreedMemory freed;
  if (!listening) {
    LogLine(LOG_KIND_ERROR, u"网络服务无法监听 %s:%d", {address, static_cast<int>(port)});
    bound->Report(0);
  } else {
    bound->Report(acceptor.get_local_addr(bound_address) == 0 ? bound_address.get_port_number() : 0);
  }
  for (;;) {
    // Look again at once after a connection, or after a wait for one; back off after other failures
    // (descriptors or memory exhausted).
    bool again = false;
    if (listening) {
      sockaddr_in remote{};
      socklen_t remote_length = sizeof(remote);
      const ACE_HANDLE handle =
          ::accept4(acceptor.get_handle(), reinterpret_cast<sockaddr*>(&remote), &remote_length, SOCK_CLOEXEC);
      if (handle != ACE_INVALID_HANDLE) {
        again = true;
        auto* stream = new ACE_SOCK_Stream(handle);
        const uint32_t peer = ntohl(remote.sin_addr.s_addr);
        if (!CServiceLoop::Instance().Admit(stream, peer)) {
          stream->close();
          delete stream;
        } else if (!CRequestThreads::Instance().Enter(*stream)) {
          CloseServiceStream(stream);
        } else {
          WaitForFirstRecord(stream, peer);
        }
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{acceptor.get_handle(), POLLIN, 0};
        ::poll(&ready, 1, kAcceptWaitMs);
        again = true;
      } else {
        // A connection that ended before it was taken is no reason to wait.
        again = errno == ECONNABORTED || errno == EINTR || errno == EPROTO;
      }
    }
    LogPeerLinesHeldBack();
    freed.Look();
    // The stop signal is looked at every time.
    if (stop->Lock(again ? 0 : kAcceptWaitMs)) break;
  }
  acceptor.close();
  done->SetEvent();
}

CNetworkService& CNetworkService::Instance() { return Loki::SingletonHolder<CNetworkService>::Instance(); }

CNetworkService::CNetworkService() = default;

CNetworkService::~CNetworkService() {
  if (tcp_started_ != 0 || udp_started_ != 0) EndThreads();
}

void CNetworkService::StartTcpService(const CString& address, uint16_t port) {
  if (tcp_started_ != 0) return;
  LogLine(LOG_KIND_INFO, u"网络服务线程启动于 %s:%d", {address, static_cast<int>(port)});
  ::mallopt(M_ARENA_MAX, kAllocatorArenas);
  BoundConnections();
  stop_.ResetEvent();
  done_.ResetEvent();
  tcp_job_ = std::make_unique<CTcpServiceJob>(address, port, &stop_, &done_, &tcp_port_);
  if (pool_.Start(tcp_job_.get()) == 0) {  // nothing to wait for
    done_.SetEvent();
    tcp_port_.Report(0);
  }
  ++tcp_started_;
}

void CNetworkService::StartUdpService(const CString& address, const CString& site_name, uint16_t tcp_port,
                                      uint16_t udp_port, const CString& user, const CString& password) {
  if (udp_started_ != 0) return;
  LogLine(LOG_KIND_INFO, u"网络发现服务线程启动于: UDP %s:%d", {address, static_cast<int>(udp_port)});
  udp_job_ = std::make_unique<CUdpServiceJob>(address, site_name, tcp_port, udp_port, user, password, &udp_stop_,
                                              &udp_done_, &udp_port_);
  if (pool_.Start(udp_job_.get()) == 0) {
    udp_done_.SetEvent();
    udp_port_.Report(0);
  }
  ++udp_started_;
}

uint16_t CNetworkService::WaitTcpListening(uint32_t wait_ms) { return tcp_started_ != 0 ? tcp_port_.Wait(wait_ms) : 0; }

uint16_t CNetworkService::WaitUdpBound(uint32_t wait_ms) { return udp_started_ != 0 ? udp_port_.Wait(wait_ms) : 0; }

void CNetworkService::Stop() {
  if (tcp_started_ == 0 || ended_) return;
  LogLine(LOG_KIND_INFO, u"网络服务线程关闭", {});
  EndThreads();
  LogPeerLinesHeldBack(true);
}

void CNetworkService::EndThreads() {
  if (ended_) return;
  ended_ = true;
  if (tcp_started_ != 0) {
    stop_.SetEvent();
    done_.Lock(kStopWaitMs);
  }
  // No request thread starts any more; those that run are woken from their sends and receives.
  CRequestThreads& threads = CRequestThreads::Instance();
  threads.ShutdownAll();
  threads.WaitIdle(kStopWaitMs);
  if (udp_started_ != 0) {
    udp_stop_.SetEvent();
    udp_done_.Lock(kStopWaitMs);
  }
}
