// The options sheet beside the running share service: an option the service reads per request acts as
// soon as OK stores it. The executable runs inside a network namespace of its own (see CMakeLists.txt),
// so the service's port and singletons are this test's alone.

#include <ace/Init_ACE.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/timer.h>

#include "app/options/ConfigSheet.h"
#include "app/options/tests/OptionsTestSupport.h"
#include "platform/fs/ModulePath.h"
#include "tests/support/NetNamespace.h"
#include "transfer/browse/BrowseClient.h"
#include "transfer/service/NetworkService.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {
namespace {

constexpr int kPort = 8088;

bool Listening() {
  ACE_SOCK_Stream stream;
  ACE_SOCK_Connector connector;
  const bool connected = connector.connect(stream, ACE_INET_Addr(static_cast<u_short>(kPort), "127.0.0.1", AF_INET)) == 0;
  stream.close();
  return connected;
}

// The number of entries a browse of the shares without a login gives.
size_t AnonymousBrowse() {
  std::vector<CString> names;
  std::vector<uint8_t> is_file;
  std::vector<uint32_t> sizes;
  CBrowseClient().Browse(u"127.0.0.1", kPort, u"", u"", names, is_file, sizes, u"");
  return names.size();
}

class ConfigSheetServiceTest : public OptionsTest {};

TEST_F(ConfigSheetServiceTest, LoginRuleChangedOnTheSheetActsOnTheRunningService) {
  SetModuleDirectoryForTesting(WinPath(""));
  WriteHostFile(dir_.Join("shared.txt"), "x");
  SetServerPort(kPort);
  SetNeedLogin(1);
  AddShareDir(WinPath("") + u"\\", WinPath("") + u"\\");

  ACE::init();
  CreateUserTable();
  CreateConnectionRegistry();
  CNetworkService::Instance().StartTcpService(u"127.0.0.1", kPort);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Listening() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(Listening());
  EXPECT_EQ(AnonymousBrowse(), 0u);  // a login is needed

  CConfigSheet sheet(u"配置信息", nullptr);
  wxTimer limit;
  limit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ADD_FAILURE() << "the sheet was still open";
    sheet.EndModal(wxID_CANCEL);
  });
  limit.StartOnce(20000);
  wxTheApp->CallAfter([&] {
    dynamic_cast<wxCheckBox*>(sheet.GetPage(CConfigSheet::kGeneric)->FindWindow(CGenericPageModel::IDC_NEED_LOGIN))
        ->SetValue(false);
    dynamic_cast<wxCheckBox*>(sheet.GetPage(CConfigSheet::kGeneric)->FindWindow(CGenericPageModel::IDC_ZIP_BUF))
        ->SetValue(true);
    wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
    ok.SetEventObject(&sheet);
    sheet.GetEventHandler()->ProcessEvent(ok);
  });
  ASSERT_EQ(sheet.ShowModal(), wxID_OK);

  EXPECT_EQ(AnonymousBrowse(), 1u);  // at once, without a restart
  EXPECT_EQ(GetZipBuf(), 1);         // read by every new serving connection
  const std::string saved = SavedOptions();
  EXPECT_NE(saved.find("need_login=\"0\" zip_buf=\"1\""), std::string::npos);

  CNetworkService::Instance().Stop();
  DestroyConnectionRegistry();
  ACE::fini();
}

}  // namespace
}  // namespace zelvano::testing
