// The share service, in the process that holds the user table, checks the accounts of an options file
// whose password key is gone. It runs in a forked child inside a network namespace of its own, so that
// the service's singletons are this test's alone and its port is free.

#include <gtest/gtest.h>

#include <string>

#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "platform/protect/PasswordProtect.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempDir.h"
#include "transfer/service/tests/support/LoopbackService.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {
namespace {

constexpr uint16_t kPort = 8088;

std::string Logins() {
  LoopbackService service(kPort);
  // The account with an empty password of its own shows that the service answers.
  service.WaitUntilBrowsable(u"guest", u"");
  std::string result = "guest/(empty):" + std::to_string(BrowseLoopbackShares(kPort, u"guest", u"").size());
  result += " bob/(empty):" + std::to_string(BrowseLoopbackShares(kPort, u"bob", u"").size());
  result += " bob/secret:" + std::to_string(BrowseLoopbackShares(kPort, u"bob", u"secret").size());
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
