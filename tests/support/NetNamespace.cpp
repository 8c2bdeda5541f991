/*
 * Sets up network namespaces for tests, running the ip tool in child processes. RunInNetNamespace
 * forks; the child unshares a namespace, configures lo and the veth pairs, runs the body and sends
 * a tagged result over a pipe, which the parent reads to end of file before reaping and decoding
 * it. ScopedNetNamespace moves only the calling thread and keeps a descriptor of its former
 * namespace to return to in the destructor. CanCreateNetNamespace tries the same unshare in a
 * throwaway child, so the caller stays where it is.
 */
#include "tests/support/NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelvano::testing {
namespace {

// The first executable path among the usual locations, or null when there is none.
const char* IpTool() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// Runs the ip tool with `args`, output discarded; true when it exits with 0.
bool RunIp(const std::vector<std::string>& args) {
  const char* tool = IpTool();
  if (tool == nullptr) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  // In the child, output goes to /dev/null and argv[0] is "ip". A failed exec exits with 127, so
  // the parent sees a nonzero status.
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("ip"));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(tool, argv.data());
    _exit(127);
  }
  int status = 0;
  // Retries when a signal interrupts the wait; any other error counts as failure.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string JoinArgs(const std::vector<std::string>& args) {
  std::string text = "ip";
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

// In the namespace just entered: lo up, then the veth pairs. Gives the error text, or empty.
std::string SetUpInterfaces(const std::vector<VethPair>& veths) {
  // All commands are listed first, then run in order, stopping at the first failure. Its text
  // names the whole command, e.g. "failed: ip link set lo up".
  std::vector<std::vector<std::string>> commands;
  commands.push_back({"link", "set", "lo", "up"});
  for (const VethPair& pair : veths) {
    commands.push_back({"link", "add", pair.name, "type", "veth", "peer", "name", pair.peer});
    for (const std::string& cidr : pair.addresses) commands.push_back({"addr", "add", cidr, "dev", pair.name});
    for (const std::string& cidr : pair.peer_addresses) commands.push_back({"addr", "add", cidr, "dev", pair.peer});
    // When up is false, both ends keep their addresses but stay down.
    if (pair.up) {
      commands.push_back({"link", "set", pair.name, "up"});
      commands.push_back({"link", "set", pair.peer, "up"});
    }
  }
  for (const auto& args : commands) {
    if (!RunIp(args)) return "failed: " + JoinArgs(args);
  }
  return std::string();
}

// The child's part: namespace, interfaces, body. Gives the error text, or empty and the output.
std::string SetUpAndRun(const std::vector<VethPair>& veths, const std::function<std::string()>& body,
                        std::string* output) {
  // This runs in the forked child, so only that process enters the new namespace and the parent
  // keeps its own.
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  if (std::string error = SetUpInterfaces(veths); !error.empty()) return error;
  // Exceptions become an error text, so the parent gets a message instead of a child that ended
  // without one.
  try {
    *output = body();
  } catch (const std::exception& e) {
    return std::string("body threw: ") + e.what();
  } catch (...) {
    return "body threw";
  }
  return std::string();
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    // A partial write continues from where it stopped; an interrupted write is retried, and a zero
    // or failed write gives false.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool CanCreateNetNamespace(std::string* why_not) {
  // Checks the cheapest conditions first: root, then the ip tool, then a real unshare.
  if (geteuid() != 0) {
    *why_not = "not running as root";
    return false;
  }
  if (IpTool() == nullptr) {
    *why_not = "the ip tool is not installed";
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    *why_not = "fork failed";
    return false;
  }
  // The child exits with 0 only when unshare worked; the calling process never unshares here.
  if (pid == 0) _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why_not = "the kernel refuses a new network namespace";
    return false;
  }
  return true;
}

NetNamespaceRun RunInNetNamespace(const std::vector<VethPair>& veths, const std::function<std::string()>& body,
                                  unsigned timeout_seconds) {
  NetNamespaceRun run;
  int fds[2];
  // O_CLOEXEC keeps the pipe out of programs the body starts through exec, so they cannot hold the
  // write end open after the child exits.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.error = "pipe failed";
    return run;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    run.error = "fork failed";
    return run;
  }
  if (pid == 0) {
    close(fds[0]);
    // Unless the body handles SIGALRM, the alarm ends the child after timeout_seconds; 0 sets no
    // limit.
    alarm(timeout_seconds);
    std::string output;
    const std::string error = SetUpAndRun(veths, body, &output);
    // One tag byte, then the text: 'O' output or 'E' error.
    const bool written = WriteAll(fds[1], error.empty() ? "O" + output : "E" + error);
    _exit(written ? 0 : 1);
  }
  // The parent must close its own write end, or read would never return 0.
  close(fds[1]);
  std::string message;
  char buffer[4096];
  // Reads everything before waitpid. A child whose message is larger than the pipe buffer blocks
  // until the parent reads, so waiting first would hang.
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    message.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  // Death by a signal, such as SIGALRM from the time limit, is reported even when part of a
  // message arrived.
  if (WIFSIGNALED(status)) {
    run.error = "the child ended by signal " + std::to_string(WTERMSIG(status)) +
                (WTERMSIG(status) == SIGALRM ? " (time limit)" : "");
    return run;
  }
  // An empty message or a nonzero exit, such as from a failed write, is reported without looking
  // at the text.
  if (message.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.error = "the child ended without a result";
    return run;
  }
  // The first byte is the tag: "Ohello" gives ran true and output "hello"; "Exyz" gives error
  // "xyz".
  if (message[0] == 'E') {
    run.error = message.substr(1);
    return run;
  }
  run.ran = true;
  run.output = message.substr(1);
  return run;
}

ScopedNetNamespace::ScopedNetNamespace(const std::vector<VethPair>& veths) {
  // Opened before unsharing, so the destructor holds the thread's former namespace. thread-self is
  // used because only this thread moves.
  former_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (former_ < 0) {
    error_ = std::string("open /proc/thread-self/ns/net: ") + std::strerror(errno);
    return;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    error_ = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return;
  }
  // Set as soon as unshare worked, even when the interfaces then fail, so the destructor still
  // moves the thread back.
  moved_ = true;
  error_ = SetUpInterfaces(veths);
}

ScopedNetNamespace::~ScopedNetNamespace() {
  // The namespace and its interfaces go away once nothing is left in it.
  if (moved_ && setns(former_, CLONE_NEWNET) != 0) {
    // The thread cannot go back: what follows would run in the wrong namespace.
    std::perror("setns back to the former network namespace");
    std::abort();
  }
  // When the open failed, former_ is -1 and nothing is closed.
  if (former_ >= 0) close(former_);
}

}  // namespace zelvano::testing
