/*
 * Starts the test-server script under the system Python as a child process and learns its port
 * from the first line the child writes to standard output. The constructor waits for that line
 * over a pipe; when it does not come, the port stays 0 and the test is marked failed. The
 * destructor ends and reaps the child, so each object owns at most one child process.
 */
#include "platform/inet/tests/ScriptServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace zelvano::testing {

namespace {

// Debian's interpreter, which has the FTP server library.
constexpr const char* kPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 20000;

}  // namespace

ScriptServer::ScriptServer(const std::vector<std::string>& arguments) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::vector<std::string> words{kPython, ZELVANO_TEST_SERVERS_SCRIPT};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the child a standard output without the close-on-exec flag, so it survives the exec
  // even though both pipe ends carry O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end is closed so that read returns 0 once the child closes its
  // output or exits, ending the wait early.
  close(out[1]);

  std::string line;
  while (pid_ > 0 && line.find('\n') == std::string::npos) {
    pollfd entry{out[0], POLLIN, 0};
    char buffer[64];
    if (poll(&entry, 1, kStartTimeoutMs) <= 0) break;
    ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got <= 0) break;
    line.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) ADD_FAILURE() << "test server did not start: " << words[2];
}

ScriptServer::~ScriptServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace zelvano::testing
