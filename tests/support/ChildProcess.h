#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelvano::testing {

// A program of ours run as a process of its own, with its standard output on a pipe: started and
// waited for until it prints "ready", stopped with SIGTERM (SIGKILL when it does not end in time).
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args`; true when it printed a line "ready" within `limit`.
  bool Start(const std::string& program, const std::vector<std::string>& args,
             std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads the output until a line `line` follows the last line found this way (or "ready"); false when
  // none came within `limit`.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds limit);
  // Sends `signal` to the running process.
  void Signal(int signal) const;
  // Waits up to `limit` for the process to end, then SIGKILLs it. The wait status, or -1 when nothing
  // ran.
  int Wait(std::chrono::milliseconds limit);
  // SIGTERM, then Wait.
  int Stop(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // SIGKILL and reap.
  void Kill();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // What the process printed up to and with its "ready" line, or the last line waited for.
  const std::string& output() const { return output_; }
  // The number of the first line "<name> <number>" of output(); 0 when there is none. Our programs
  // report the ports they got this way.
  int ReportedNumber(const std::string& name) const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  size_t searched_ = 0;  // where the next wait for a line starts looking
};

}  // namespace zelvano::testing
