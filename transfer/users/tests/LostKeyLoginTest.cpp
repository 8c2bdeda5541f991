// The share service, in the process that holds the user table, checks the accounts of an options file
// whose password key is gone. It runs in a forked child inside a network namespace of its own, so that
// the service's singletons are this test's alone and its port is free.

#include <ace/Init_ACE.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "platform/protect/PasswordProtect.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempDir.h"
#include "transfer/browse/BrowseClient.h"
#include "transfer/service/NetworkService.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {
namespace {

constexpr int kPort = 8088;

// The names that a browse of the shares gives to user/password; none when the login is refused.
std::vector<CString> BrowseShares(const CString& user, const CString& password) {
  std::vector<CString> names;
  std::vector<uint8_t> is_file;
  std::vector<uint32_t> sizes;
  CBrowseClient().Browse(u"127.0.0.1", kPort, user, password, names, is_file, sizes, u"");
  return names;
}

std::string Logins() {
  ACE::init();
  CNetworkService& service = CNetworkService::Instance();
  CreateUserTable();
  CreateConnectionRegistry();
  service.StartTcpService(u"127.0.0.1", kPort);
  // The account with an empty password of its own shows that the service answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  size_t guest = BrowseShares(u"guest", u"").size();
  while (guest == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    guest = BrowseShares(u"guest", u"").size();
  }
  std::string result = "guest/(empty):" + std::to_string(guest);
  result += " bob/(empty):" + std::to_string(BrowseShares(u"bob", u"").size());
  result += " bob/secret:" + std::to_string(BrowseShares(u"bob", u"secret").size());
  service.Stop();
  DestroyConnectionRegistry();
  ACE::fini();
  return result;
}

TEST(LostKeyLoginTest, AccountWhosePasswordCannotBeOpenedRefusesEveryLogin) {
  std::string why_not;
  if (!CanCreateNetNamespace(&why_not)) GTEST_SKIP() << why_not;
  TempDir dir;
  const CString program = HostToWindowsPath(dir.path());
  SetModuleDirectoryForTesting(program);
  SetPasswordKeyDirectoryForTesting(dir.Join("keys"));
  {
    CAppConfigDocument doc;
    doc.BuildDefaults();
    doc.SetServerPort(kPort);
    doc.SetNeedLogin(1);
    doc.AddShareDir(u"share", program + u"\\");
    doc.AddUser(u"bob", u"secret", 1, 1, 1, 0, 0);
    doc.AddUser(u"guest", u"", 1, 0, 0, 0, 0);  // an empty password of its own, stored empty
    ASSERT_TRUE(doc.SaveXmlDocument(program + u"\\appconfig.xml"));
  }

  // The key is lost: the service's process starts with another key directory.
  SetPasswordKeyDirectoryForTesting(dir.Join("new-keys"));
  const NetNamespaceRun run = RunInNetNamespace({}, [&] {
    if (!CAppConfigDocument::Instance().Load(program + u"\\appconfig.xml")) return std::string("not loaded");
    return Logins();
  });
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.output, "guest/(empty):1 bob/(empty):0 bob/secret:0");
}

}  // namespace
}  // namespace zelvano::testing
