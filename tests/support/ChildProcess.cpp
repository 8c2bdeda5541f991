/*
 * Runs a program as a child process with its standard output piped back, so a test can wait for
 * lines it prints, read numbers it reports, signal it and reap it. Start spawns the child and
 * blocks until it prints "ready"; WaitForLine appends everything it reads to output_, which
 * ReportedNumber later scans. Wait falls back to SIGKILL once its deadline passes.
 */
#include "tests/support/ChildProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/support/Wait.h"

extern char** environ;

namespace zelvano::testing {

ChildProcess::~ChildProcess() {
  if (running()) Stop();
  if (out_ >= 0) close(out_);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copy of the write end, so read returns 0 once the child's end closes
  // instead of waiting out the deadline.
  close(fds[1]);
  out_ = fds[0];
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  return WaitForLine("ready", limit);
}

bool ChildProcess::WaitForLine(const std::string& line, std::chrono::milliseconds limit) {
  const std::string wanted = line + "\n";
  const auto deadline = std::chrono::steady_clock::now() + Scaled(limit);
  // searched_ sits just past the last matched line, so each call only matches text after it; two
  // waits for "ready" need two such lines.
  while (output_.find(wanted, searched_) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{out_, POLLIN, 0};
    // Zero time left, a poll timeout or a poll error fails the wait, and any partial text stays in
    // output_.
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1) return false;
    char buffer[64];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
  }
  searched_ = output_.find(wanted, searched_) + wanted.size();
  return true;
}

int ChildProcess::ReportedNumber(const std::string& name) const {
  const std::string key = name + " ";
  for (size_t at = 0; at < output_.size();) {
    const size_t end = output_.find('\n', at);
    const std::string line = output_.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // For name "count", the line "count 42" yields 42; the first matching line wins, and 0 means
    // either no match or a reported 0.
    if (line.compare(0, key.size(), key) == 0) return std::atoi(line.c_str() + key.size());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return 0;
}

void ChildProcess::Signal(int signal) const {
  if (running()) kill(pid_, signal);
}

int ChildProcess::Stop(std::chrono::milliseconds limit) {
  Signal(SIGTERM);
  return Wait(limit);
}

int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (!running()) return -1;
  const auto deadline = std::chrono::steady_clock::now() + Scaled(limit);
  int status = 0;
  // Checks every 5 ms without blocking; past the deadline the child is killed and then reaped with
  // a blocking wait, and the raw status is returned.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  return status;
}

void ChildProcess::Kill() {
  if (!running()) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace zelvano::testing
