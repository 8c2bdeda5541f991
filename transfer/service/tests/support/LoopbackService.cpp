/*
 * Runs this process's share service on a loopback port for tests. Construction initialises ACE,
 * creates the user table and the connection registry, and starts TCP serving. Destruction stops
 * the service, then destroys the registry and shuts ACE down.
 */
#include "transfer/service/tests/support/LoopbackService.h"

#include <ace/Init_ACE.h>

#include <thread>

#include "tests/support/Wait.h"
#include "transfer/browse/BrowseClient.h"
#include "transfer/service/NetworkService.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/users/UserTable.h"

namespace zelvano::testing {

std::vector<CString> BrowseLoopbackShares(uint16_t port, const CString& user, const CString& password) {
  std::vector<CString> names;
  std::vector<uint8_t> is_file;
  std::vector<uint32_t> sizes;
  // Only the names are kept; the type and size outputs are dropped.
  CBrowseClient().Browse(u"127.0.0.1", port, user, password, names, is_file, sizes, u"");
  return names;
}

namespace {

CLockedUserTable& StartService(uint16_t port) {
  ACE::init();
  CLockedUserTable& users = CreateUserTable();
  CreateConnectionRegistry();
  CNetworkService::Instance().StartTcpService(u"127.0.0.1", port);
  return users;
}

}  // namespace

LoopbackService::LoopbackService(uint16_t port) : port_(port), users_(StartService(port)) {}

LoopbackService::~LoopbackService() {
  CNetworkService::Instance().Stop();
  DestroyConnectionRegistry();
  ACE::fini();
}

bool LoopbackService::WaitUntilBrowsable(const CString& user, const CString& password,
                                         std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + zelvano::testing::Scaled(limit);
  // An empty list counts as not ready, whether the service does not answer yet or refuses the
  // login; it is retried every 20 ms until the scaled deadline.
  while (BrowseLoopbackShares(port_, user, password).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zelvano::testing
