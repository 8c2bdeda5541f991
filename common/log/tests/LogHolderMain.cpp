// A second process on one log file: opens the operation log at the host path argv[1], writes argv[2]
// entries "<argv[3]>0", "<argv[3]>1", ..., prints "file" or "memory" (whether the log has its file)
// and "ready", and on SIGTERM ends, which writes the entries when it has the file.
#include <signal.h>

#include <cstdio>
#include <string>

#include "common/log/OperationLog.h"
#include "platform/fs/WindowsPath.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &term, nullptr) != 0) return 3;
  {
    COperationLog log(HostToWindowsPath(argv[1]));
    const int count = std::stoi(argv[2]);
    for (int i = 0; i < count; ++i) {
      log.Write(CString::FromUtf8(argv[3] + std::to_string(i)).GetString(), LOG_KIND_INFO);
    }
    std::printf("%s\nready\n", log.file_ok() ? "file" : "memory");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&term, &signal);
  }
  return 0;
}
