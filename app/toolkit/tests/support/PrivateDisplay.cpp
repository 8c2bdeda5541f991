/*
 * Starts Xvfb as a child process and learns its display number through a pipe. The child's write
 * end becomes descriptor 3 for -displayfd, and the parent reads up to a newline within a scaled
 * limit. On success DISPLAY names the new server; on any failure the child is stopped and reaped.
 */
#include "app/toolkit/tests/support/PrivateDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "tests/support/Wait.h"

namespace zelvano::testing {
namespace {

constexpr int kStartLimitMs = 10000;

void StopServer(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  // Waiting reaps the server so it leaves no zombie.
  waitpid(pid, &status, 0);
}

}  // namespace

PrivateDisplay::~PrivateDisplay() {
  if (pid_ > 0) StopServer(pid_);
}

bool PrivateDisplay::Start(const std::string& screen) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid_ == 0) {
    // The death signal survives exec, so Xvfb gets SIGTERM if this process dies; if the parent
    // died before prctl, no signal would come, so the child quits.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    // Xvfb writes the display number it took to this descriptor once it accepts connections.
    if (fds[1] != 3) {
      dup2(fds[1], 3);
      close(fds[1]);
    }
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::milliseconds(kStartLimitMs));
  // The number may arrive in pieces; the text 99 followed by a newline gives the name :99.
  while (number.empty() || number.back() != '\n') {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fds[0], POLLIN, 0};
    char buffer[16];
    ssize_t n = 0;
    // A timeout, a poll error, or end of file (Xvfb exited and closed the write end) ends the
    // start; pid_ = -1 keeps the destructor from stopping it again.
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1 ||
        (n = read(fds[0], buffer, sizeof buffer)) <= 0) {
      close(fds[0]);
      StopServer(pid_);
      pid_ = -1;
      return false;
    }
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  number.pop_back();
  name_ = ":" + number;
  setenv("DISPLAY", name_.c_str(), 1);
  return true;
}

}  // namespace zelvano::testing
