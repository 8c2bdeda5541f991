#include "fuzz/FuzzSupport.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/log/OperationLog.h"

[[noreturn]] void FuzzFail(const std::string& what) {
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

void EnterFuzzNetNamespace() {
  FuzzCheck(unshare(CLONE_NEWNET) == 0, std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) close(fd);
  FuzzCheck(up, "cannot bring lo up in the new namespace");
}

void DropOperationLog() {
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  log.Lock();
  log.Clear();
  log.Unlock();
}

namespace {

std::string g_scratch;

void RemoveScratch() {
  std::error_code ignored;
  if (!g_scratch.empty()) std::filesystem::remove_all(g_scratch, ignored);
}

}  // namespace

std::string MakeFuzzScratchDir(const char* target) {
  const std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  std::string templ = base + "/" + target + ".XXXXXX";
  FuzzCheck(mkdtemp(templ.data()) != nullptr, "mkdtemp: " + std::string(std::strerror(errno)));
  g_scratch = templ;
  std::atexit(RemoveScratch);
  return templ;
}

CFuzzFeeder::CFuzzFeeder(int fd, const uint8_t* data, size_t size)
    : thread_([fd, data, size] {
        size_t sent = 0;
        while (sent < size) {
          const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;  // the reader closed its end
          sent += static_cast<size_t>(n);
        }
        shutdown(fd, SHUT_WR);
        char sink[4096];
        for (;;) {
          const ssize_t n = recv(fd, sink, sizeof sink, 0);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
        }
        close(fd);
      }) {}

CFuzzFeeder::~CFuzzFeeder() { thread_.join(); }
