// The options sheet as a user reaches it, beside a running instance: the main window's options command
// opens the sheet, a change confirmed with OK acts on the running share service at once and is in
// config/appconfig.xml after shut-down. The executable runs inside a network namespace of its own (see
// CMakeLists.txt), so the service and its singletons are this test's alone.

#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Time_Value.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/timer.h>

#include "app/main/CommandIds.h"
#include "app/main/MainFrame.h"
#include "app/main/tests/support/PlaceholderPane.h"
#include "app/options/ConfigSheet.h"
#include "app/options/tests/OptionsTestSupport.h"
#include "app/toolkit/tests/support/ModalAnswer.h"
#include "common/codec/ZlibCodec.h"
#include "instance/Instance.h"
#include "platform/fs/ModulePath.h"
#include "transfer/browse/BrowseClient.h"
#include "transfer/protocol/PeerStream.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kAnyPort = 0;

// The number of entries a browse of the shares without a login gives.
size_t AnonymousBrowse(uint16_t port) {
  std::vector<CString> names;
  std::vector<uint8_t> is_file;
  std::vector<uint32_t> sizes;
  CBrowseClient().Browse(u"127.0.0.1", port, u"", u"", names, is_file, sizes, u"");
  return names.size();
}

// Page 0 of a file as the service sends it to a new downloader: the page header as it came over the
// wire and the page's bytes (inflated when the header says they are compressed).
struct ServedPage {
  PageHeader header;
  std::string bytes;
};

std::optional<ServedPage> DownloadFirstPage(uint16_t port, const CString& path, const CString& user,
                                            const CString& password) {
  ACE_SOCK_Stream stream;
  ACE_SOCK_Connector connector;
  ACE_Time_Value limit(5);
  if (connector.connect(stream, ACE_INET_Addr(port, "127.0.0.1", AF_INET), &limit) != 0) return std::nullopt;
  PageRequest request;
  request.header.user = user;
  request.header.password = password;
  request.path = path;
  std::optional<ServedPage> page;
  std::optional<PageHeader> header;
  if (SendRecord(stream, request, 5s) && (header = ReceiveRecord<PageHeader>(stream, 5s)) &&
      header->length <= PEER_PAGE_DATA_CAP) {
    std::vector<uint8_t> data(header->length);
    if (ReceiveExact(stream, data.data(), data.size(), 5s)) {
      page = ServedPage{*header, std::string(data.begin(), data.end())};
      if (header->compressed == 1) {
        int length = 0;
        const auto inflated = DecompressBuffer(data.data(), static_cast<int>(data.size()), &length,
                                               static_cast<int>(PEER_PAGE_SIZE) + ZLIB_FILLER_SIZE);
        page->bytes = inflated ? std::string(inflated.get(), inflated.get() + length) : std::string();
      }
    }
  }
  stream.close();
  return page;
}

class ConfigSheetServiceTest : public OptionsTest {};

TEST_F(ConfigSheetServiceTest, OptionsCommandOfTheMainWindowChangesTheRunningService) {
  const std::string page(PEER_PAGE_SIZE, 'z');
  for (const char* sub : {"share", "program"}) std::filesystem::create_directory(dir_.Join(sub));
  WriteHostFile(dir_.Join("share/a.bin"), page + "tail");
  WriteHostFile(dir_.Join("share/b.bin"), page + "tail");
  SetModuleDirectoryForTesting(WinPath("program"));

  InstanceSettings settings;
  settings.tcp_port = kAnyPort;
  settings.udp_port = kAnyPort;
  CInstance instance(settings);
  instance.LoadDocuments();
  SetNeedLogin(1);
  SetZipBuf(0);
  AddShareDir(WinPath("share") + u"\\", WinPath("share") + u"\\");
  AddUser(u"peer", u"pw", 1, 1, 0, 0, 0);
  const uint16_t port = instance.StartService(u"127.0.0.1").tcp;
  ASSERT_NE(port, 0);

  EXPECT_EQ(AnonymousBrowse(port), 0u);  // a login is needed
  const std::optional<ServedPage> before = DownloadFirstPage(port, WinPath("share/a.bin"), u"peer", u"pw");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->header.compressed, 0u);
  EXPECT_TRUE(before->bytes == page);

  // The main window as the program makes it, its options command opening the sheet over it.
  auto* frame = new CMainFrame(nullptr, CPlaceholderPane::Factory("site tree"), CPlaceholderPane::Factory("task list"));
  ASSERT_TRUE(frame->LoadFrame());
  frame->SetOptionsSheet([frame] { RunConfigSheet(frame); });
  frame->Show();

  // The sheet, once it runs: untick the login rule and tick compression on "常规", then OK.
  wxWindow* sheet_parent = nullptr;
  bool closed_by_ok = false;
  wxTimer limit;
  CConfigSheet* open_sheet = nullptr;
  limit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ADD_FAILURE() << "the sheet was still open";
    if (open_sheet != nullptr) open_sheet->EndModal(wxID_CANCEL);
  });
  ModalAnswer answer([&](wxDialog* dialog) {
    auto* sheet = dynamic_cast<CConfigSheet*>(dialog);
    if (sheet == nullptr) return static_cast<int>(wxID_CANCEL);  // no other dialog is expected
    open_sheet = sheet;
    sheet_parent = sheet->GetParent();
    wxTheApp->CallAfter([&, sheet] {
      wxWindow* general = sheet->GetPage(CConfigSheet::kGeneric);
      dynamic_cast<wxCheckBox*>(general->FindWindow(CGenericPageModel::IDC_NEED_LOGIN))->SetValue(false);
      dynamic_cast<wxCheckBox*>(general->FindWindow(CGenericPageModel::IDC_ZIP_BUF))->SetValue(true);
      wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
      ok.SetEventObject(sheet->FindWindow(wxID_OK));
      sheet->FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
      closed_by_ok = !sheet->IsModal();
    });
    return static_cast<int>(wxID_NONE);  // shown and run modally
  });
  limit.StartOnce(20000);
  wxCommandEvent command(wxEVT_MENU, ToWxCommandId(ID_TOOLS_OPTIONS));
  command.SetEventObject(frame);
  frame->GetEventHandler()->ProcessEvent(command);
  limit.Stop();

  EXPECT_EQ(answer.dialogs(), 1);
  EXPECT_EQ(sheet_parent, frame);
  EXPECT_TRUE(closed_by_ok);
  EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? std::string() : Messages()[0].ToUtf8());

  // At once, without a restart: no login needed, and a new download goes out compressed.
  EXPECT_EQ(AnonymousBrowse(port), 1u);
  const std::optional<ServedPage> after = DownloadFirstPage(port, WinPath("share/b.bin"), u"", u"");
  EXPECT_TRUE(after);
  if (after) {
    EXPECT_EQ(after->header.compressed, 1u);
    EXPECT_LT(after->header.length, PEER_PAGE_SIZE);
    EXPECT_TRUE(after->bytes == page);
  }

  frame->Destroy();
  instance.Shutdown();
  const std::string saved = ReadHostFile(dir_.Join("program/config/appconfig.xml"));
  EXPECT_NE(saved.find("need_login=\"0\" zip_buf=\"1\""), std::string::npos) << saved.substr(0, 600);
}

}  // namespace
}  // namespace zelvano::testing
