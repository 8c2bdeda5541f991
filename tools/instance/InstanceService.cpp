/*
 * Prepares a process to run the share service without windows: it blocks the stop signals, sets
 * the program directory, and starts and stops the TCP service and, when use_udp is on, the
 * discovery responder. StartShareService checks no result of the start calls; instead it polls the
 * kernel's TCP table until the port listens. StopShareService stops the service before it destroys
 * the connection registry.
 */
#include "tools/instance/InstanceService.h"

#include <arpa/inet.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "transfer/discovery/LanSearchHandler.h"
#include "transfer/service/NetworkService.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

// True when a TCP socket listens on the IPv4 address (or on any address) and port, by the kernel's table.
bool Listens(const std::string& address, int port) {
  in_addr parsed{};
  // Only IPv4 text parses here; any other address makes Listens false, so StartShareService
  // reports that nothing listens.
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  char exact[32];
  char any[32];
  std::snprintf(exact, sizeof(exact), "%08X:%04X", parsed.s_addr, port);
  std::snprintf(any, sizeof(any), "00000000:%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // "0A" is the listening state in the kernel's table.
    if ((local == exact || local == any) && state == "0A") return true;
  }
  return false;
}

bool WaitUntilListening(const std::string& address, int port) {
  // A fixed five seconds, not stretched by any test time scale, checked every 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Listens(address, port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

sigset_t BlockStopSignals() {
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  return stop_signals;
}

bool UseProgramDirectory(const char* dir) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(dir, nullptr), &free);
  if (!resolved) return false;
  SetModuleDirectoryForTesting(HostToWindowsPath(resolved.get()));
  return true;
}

bool StartShareService(const CString& address, const char* program_name) {
  const int port = GetServerPort();
  // Checked before the cast to uint16_t, which would turn 70000 into 4464.
  if (port < 1 || port > 65535) {
    std::fprintf(stderr, "%s: server_port %d is not a port\n", program_name, port);
    return false;
  }
  CreateUserTable();
  CreateConnectionRegistry();
  CNetworkService& service = CNetworkService::Instance();
  service.StartTcpService(address, static_cast<uint16_t>(port));
  if (GetUseUdp() != 0) {
    CString user;
    CString password;
    GetDiscoveryLogin(user, password);
    service.StartUdpService(address, GetLocalSiteName(), static_cast<uint16_t>(port),
                            static_cast<uint16_t>(GetUdpPort()), user, password);
  }
  if (!WaitUntilListening(address.ToUtf8(), port)) {
    std::fprintf(stderr, "%s: not listening on %s:%d\n", program_name, address.ToUtf8().c_str(), port);
    return false;
  }
  return true;
}

void StopShareService() {
  CNetworkService::Instance().Stop();
  DestroyConnectionRegistry();
}
