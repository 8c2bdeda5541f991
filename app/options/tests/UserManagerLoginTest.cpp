// The user manager page against the running share service: every change reaches the service's logins at
// once, and the discovery reply carries the account the options name. It runs in a forked child inside
// a network namespace of its own, so that the service's singletons are this test's alone.

#include <ace/INET_Addr.h>
#include <ace/SOCK_Dgram.h>
#include <ace/Time_Value.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options/UserManagerModel.h"
#include "app/options/tests/FakeUserList.h"
#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "platform/protect/PasswordProtect.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempDir.h"
#include "transfer/discovery/DiscoveryRequest.h"
#include "transfer/discovery/LanSearchHandler.h"
#include "transfer/protocol/SiteRecord.h"
#include "transfer/service/tests/support/LoopbackService.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {
namespace {

constexpr uint16_t kPort = 8088;

// Whether user/password may list the shares.
bool CanBrowse(const CString& user, const CString& password) {
  return !BrowseLoopbackShares(kPort, user, password).empty();
}

// The login that a discovery reply carries, as "user/password", from a responder started as start-up
// starts it.
std::string DiscoveryReplyLogin() {
  CString user;
  CString password;
  GetDiscoveryLogin(user, password);
  CLanSearchHandler handler(u"127.0.0.1:0");
  handler.SetInfo(u"127.0.0.1", u"site", kPort, handler.GetLocalPort(), user, password);
  ACE_SOCK_Dgram searcher;
  if (searcher.open(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1", AF_INET), PF_INET) != 0) return "no socket";
  const std::vector<uint8_t> request(DISCOVERY_REQUEST.begin(), DISCOVERY_REQUEST.end());
  searcher.send(request.data(), request.size(),
                ACE_INET_Addr(static_cast<u_short>(handler.GetLocalPort()), "127.0.0.1", AF_INET));
  handler.handle_input();
  std::vector<uint8_t> reply(2048);
  ACE_INET_Addr from;
  const ACE_Time_Value wait(2);
  const ssize_t n = searcher.recv(reply.data(), reply.size(), from, 0, &wait);
  searcher.close();
  if (n != static_cast<ssize_t>(SiteRecord::kSize)) return "no reply";
  const SiteRecord record = SiteRecord::Decode(reply.data());
  return record.user.ToUtf8() + "/" + record.password.ToUtf8();
}

std::string Logins(const std::vector<std::pair<const char16_t*, const char16_t*>>& accounts) {
  std::string seen;
  for (const auto& [user, password] : accounts) {
    seen += CString(user).ToUtf8() + "/" + CString(password).ToUtf8() + (CanBrowse(user, password) ? ":yes " : ":no ");
  }
  return seen + "discovery " + DiscoveryReplyLogin();
}

std::string RunPage() {
  LoopbackService service(kPort);
  service.WaitUntilBrowsable(u"bob", u"one");

  CFakeUserList list;
  CUserManagerModel page(service.users(), list);
  page.OnInitDialog();
  std::string report;
  // Two accounts named bob: removing the second by its position leaves the first.
  list.SetCurSel(1);
  page.OnDeleteUser();
  report += Logins({{u"bob", u"one"}, {u"bob", u"two"}, {u"dave", u"four"}}) + "\n";

  page.m_name = u"carol";
  page.m_password = u"three";
  page.m_browse = 1;
  page.OnAddUser();
  report += Logins({{u"carol", u"three"}}) + "\n";

  list.SetCurSel(1);  // dave, the discovery account
  page.OnDeleteUser();
  report += Logins({{u"dave", u"four"}, {u"bob", u"one"}}) + "\n";
  return report;
}

TEST(UserManagerLoginTest, ChangesReachTheServiceAtOnce) {
  std::string why_not;
  if (!CanCreateNetNamespace(&why_not)) GTEST_SKIP() << why_not;
  TempDir dir;
  const CString program = HostToWindowsPath(dir.path());
  SetModuleDirectoryForTesting(program);
  SetPasswordKeyDirectoryForTesting(dir.Join("keys"));
  WriteHostFile(dir.Join("shared.txt"), "x");
  {
    CAppConfigDocument doc;
    doc.BuildDefaults();
    doc.SetServerPort(kPort);
    doc.SetNeedLogin(1);
    doc.AddShareDir(program + u"\\", program + u"\\");
    doc.AddUser(u"bob", u"one", 1, 1, 1, 0, 0);
    doc.AddUser(u"bob", u"two", 1, 1, 1, 0, 0);
    doc.AddUser(u"dave", u"four", 1, 0, 0, 0, 0);
    doc.SetDefaultUser(2);
    ASSERT_TRUE(doc.SaveXmlDocument(program + u"\\appconfig.xml"));
  }
  const NetNamespaceRun run = RunInNetNamespace(
      {},
      [&] {
        if (!CAppConfigDocument::Instance().Load(program + u"\\appconfig.xml")) return std::string("not loaded");
        return RunPage();
      },
      60);
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_EQ(run.output,
            "bob/one:yes bob/two:no dave/four:yes discovery dave/four\n"
            "carol/three:yes discovery dave/four\n"
            "dave/four:no bob/one:yes discovery /\n");
}

}  // namespace
}  // namespace zelvano::testing
