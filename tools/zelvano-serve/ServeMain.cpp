// zelvano-serve <program directory>
//
// Runs the share service of one instance from the given program directory (its config\appconfig.xml,
// its log\) on 127.0.0.1 and the configured server_port, and the discovery responder when use_udp is
// on. Prints "ready" once it listens, and stops cleanly on SIGTERM or SIGINT.

#include <ace/Init_ACE.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "common/paths/FileHelpers.h"
#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "transfer/discovery/LanSearchHandler.h"
#include "transfer/service/NetworkService.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

const char16_t kListenAddress[] = u"127.0.0.1";

// True when a TCP socket listens on 127.0.0.1:port (state 0A in the kernel's table).
bool ListensOnLoopback(int port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[32];
  std::snprintf(wanted, sizeof(wanted), "0100007F:%04X", port);
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

bool WaitUntilListening(int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ListensOnLoopback(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelvano-serve <program directory>\n");
    return 2;
  }
  std::unique_ptr<char, decltype(&free)> dir(realpath(argv[1], nullptr), &free);
  if (!dir) {
    std::fprintf(stderr, "zelvano-serve: no such directory: %s\n", argv[1]);
    return 2;
  }
  // Every thread started from here on inherits these: only sigwait below takes the stop signals.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ACE::init();

  SetModuleDirectoryForTesting(HostToWindowsPath(dir.get()));
  const CString program_dir = GetModuleDirectory();
  EnsureDirectory(program_dir + u"\\log");
  if (!CAppConfigDocument::Instance().Load(program_dir + u"\\config\\appconfig.xml")) {
    std::fprintf(stderr, "zelvano-serve: config\\appconfig.xml did not load\n");
    return 2;
  }
  const int port = GetServerPort();
  if (port < 1 || port > 65535) {
    std::fprintf(stderr, "zelvano-serve: server_port %d is not a port\n", port);
    return 2;
  }
  CreateUserTable();
  CreateConnectionRegistry();

  CNetworkService& service = CNetworkService::Instance();
  service.StartTcpService(kListenAddress, static_cast<uint16_t>(port));
  if (GetUseUdp() != 0) {
    CString user;
    CString password;
    GetDiscoveryLogin(user, password);
    service.StartUdpService(kListenAddress, GetLocalSiteName(), static_cast<uint16_t>(port),
                            static_cast<uint16_t>(GetUdpPort()), user, password);
  }
  int result = 0;
  if (WaitUntilListening(port)) {
    std::printf("ready\n");
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop_signals, &received);
  } else {
    std::fprintf(stderr, "zelvano-serve: not listening on 127.0.0.1:%d\n", port);
    result = 1;
  }
  service.Stop();
  DestroyConnectionRegistry();
  ACE::fini();
  return result;
}
