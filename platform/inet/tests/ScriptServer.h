#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zelvano::testing {

// A server from test_servers.py run in a child process on 127.0.0.1; it is stopped (SIGTERM) when the
// object goes away. The script prints its port once it listens.
class ScriptServer {
 public:
  // mode and arguments as test_servers.py takes them, e.g. {"ftp", dir}.
  explicit ScriptServer(const std::vector<std::string>& arguments);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // 0 when the server did not start.
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zelvano::testing
