// zelvano-serve <program directory>
//
// Runs the share service of one instance from the given program directory (its config\appconfig.xml,
// its log\) on 127.0.0.1 and the configured server_port, and the discovery responder when use_udp is
// on. Prints "ready" once it listens, and stops cleanly on SIGTERM or SIGINT.

#include <ace/Init_ACE.h>
#include <signal.h>

#include <cstdio>

#include "common/paths/FileHelpers.h"
#include "platform/fs/ModulePath.h"
#include "tools/instance/InstanceService.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zelvano-serve <program directory>\n");
    return 2;
  }
  // Every thread started from here on inherits this: only sigwait below takes the stop signals.
  sigset_t stop_signals = BlockStopSignals();
  if (!UseProgramDirectory(argv[1])) {
    std::fprintf(stderr, "zelvano-serve: no such directory: %s\n", argv[1]);
    return 2;
  }
  ACE::init();

  const CString program_dir = GetModuleDirectory();
  EnsureDirectory(program_dir + u"\\log");
  if (!CAppConfigDocument::Instance().Load(program_dir + u"\\config\\appconfig.xml")) {
    std::fprintf(stderr, "zelvano-serve: config\\appconfig.xml did not load\n");
    return 2;
  }
  int result = 0;
  if (StartShareService(u"127.0.0.1", "zelvano-serve")) {
    std::printf("ready\n");
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop_signals, &received);
  } else {
    result = 1;
  }
  StopShareService();
  ACE::fini();
  return result;
}
