#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zelvano::testing {

// A veth pair created inside the namespace. Addresses are "a.b.c.d/len", added in order.
struct VethPair {
  std::string name;
  std::string peer;
  std::vector<std::string> addresses;       // of `name`
  std::vector<std::string> peer_addresses;  // of `peer`
  bool up = true;                           // bring both ends up
};

struct NetNamespaceRun {
  bool ran = false;    // the namespace was set up and the body returned
  std::string error;   // why not, when !ran
  std::string output;  // the text the body returned
};

// True when this process may create network namespaces (it runs as root and the kernel allows it);
// otherwise `why_not` says why. Tests that need a namespace skip when this is false.
bool CanCreateNetNamespace(std::string* why_not);

// Runs `body` in a forked child inside a fresh network namespace: `lo` is brought up first, then the
// veth pairs are created in order (with the `ip` tool). The text the body returns comes back in
// `output`; the parent's namespace is never touched. A body that does not return within
// `timeout_seconds` is killed and reported as an error. Call it before the test starts threads.
NetNamespaceRun RunInNetNamespace(const std::vector<VethPair>& veths, const std::function<std::string()>& body,
                                  unsigned timeout_seconds = 30);

// Moves the calling thread, and only it, into a fresh network namespace set up as RunInNetNamespace
// does, and back into its former namespace when the object goes away. For tests that cannot fork (a
// started GUI toolkit): what the thread queries or opens meanwhile sees only the new namespace, while
// the process's other threads and the sockets opened before stay where they were.
class ScopedNetNamespace {
 public:
  explicit ScopedNetNamespace(const std::vector<VethPair>& veths);
  ~ScopedNetNamespace();
  ScopedNetNamespace(const ScopedNetNamespace&) = delete;
  ScopedNetNamespace& operator=(const ScopedNetNamespace&) = delete;

  // Empty when the thread is in the new namespace with its interfaces set up; otherwise why not.
  const std::string& error() const { return error_; }

 private:
  int former_ = -1;
  bool moved_ = false;
  std::string error_;
};

}  // namespace zelvano::testing
