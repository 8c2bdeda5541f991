/*
 * Runs the built program as a child process. InstallProgram copies it and its libraries into a
 * directory, UsePrivateHome gives this process a private home through a mount namespace,
 * StartProgram forks it with output appended to a log, and WaitForExit or IsRunning checks on its
 * exit. WaitForExit reaps the process, while IsRunning only peeks and leaves the exit status for a
 * later wait.
 */
#include "tests/support/ProgramUnderTest.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tests/support/Wait.h"

namespace zelvano::testing {
namespace {

namespace fs = std::filesystem;

std::string HomeDirectory() {
  const passwd* entry = getpwuid(getuid());
  // Empty when the user has no passwd entry; the bind mount then gets an empty target and fails.
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : std::string();
}

}  // namespace

void InstallProgram(const std::string& dir, const std::string& program, const std::vector<std::string>& libraries) {
  // copy_file with default options throws when the target already exists, so a directory can take
  // each file only once.
  fs::copy_file(program, fs::path(dir) / fs::path(program).filename());
  for (const std::string& library : libraries) fs::copy_file(library, fs::path(dir) / fs::path(library).filename());
}

std::string UsePrivateHome(const std::string& home) {
  // Mounts made from here on stay in the new mount namespace of this process and its children.
  if (unshare(CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNS) failed";
  // Making / recursively private keeps the following bind mount from propagating to the namespace
  // this process left.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "making / private failed";
  if (mount(home.c_str(), HomeDirectory().c_str(), nullptr, MS_BIND, nullptr) != 0) return "bind mount failed";
  return std::string();
}

pid_t StartProgram(const std::string& dir, const std::string& log) {
  const std::string program = dir + "/zelvano";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    // Set in the child before exec, so the test process's environment is unchanged.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + Scaled(limit);
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Polls with WNOHANG every 20 ms until the deadline.
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // After the deadline the process is killed and reaped, so no zombie remains, and -1 is returned
  // instead of its status.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

bool IsRunning(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves an exited child unreaped, and si_pid stays 0 while it still runs. For a pid
  // that is not a child of this process, waitid fails and the result is false.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

}  // namespace zelvano::testing
