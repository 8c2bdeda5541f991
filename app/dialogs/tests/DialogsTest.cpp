/*
 * Each test drives a dialog through its real modal loop. ModalScript hooks modal showing, so the
 * dialog under test opens normally while every other box is answered and recorded. Its script runs
 * once the loop is pumping: it sets control texts and clicks buttons with hand-built events. When
 * ShowModal returns, the test checks the return code and the members the dialog wrote back.
 * ServiceAddressTest runs each case in a network namespace of its own with known adapters, and
 * skips when such a namespace cannot be made.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bmpcbox.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include "app/dialogs/AdapterAddresses.h"
#include "app/dialogs/AddSiteDlg.h"
#include "app/dialogs/ServiceAddressDlg.h"
#include "app/dialogs/TaskPropertySheet.h"
#include "app/toolkit/WxMessageBox.h"
#include "app/toolkit/WxText.h"
#include "app/toolkit/tests/support/ModalAnswer.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/PrintCString.h"

namespace {

using zelvano::testing::ModalAnswer;

// Looks a child up by id and casts it to T. A missing control, or one of another type, fails the
// expectation yet still returns null, so callers that go on must check the result.
template <typename T>
T* Control(wxWindow* dialog, int id) {
  // dynamic_cast gives null both when no window has the id and when the window found is not a T.
  T* control = dynamic_cast<T*>(dialog->FindWindow(id));
  EXPECT_NE(control, nullptr) << "control " << id;
  return control;
}

void SetText(wxWindow* dialog, int id, const char16_t* text) {
  // A missing text control is skipped; SetValue replaces the whole text.
  if (auto* edit = Control<wxTextCtrl>(dialog, id)) edit->SetValue(ToWx(text));
}

// Presses the button as a click would.
void Click(wxWindow* dialog, int id) {
  wxButton* button = Control<wxButton>(dialog, id);
  if (button == nullptr) return;
  // The event carries the button's id and the button as its object, so handlers bound by id on the
  // dialog see it as a real click.
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button);
  // Command events propagate to parent windows, so processing it on the button's handler reaches
  // handlers bound on the dialog.
  button->GetEventHandler()->ProcessEvent(click);
}

// Shows `dialog` modally and, once its modal loop runs, plays `script` on it; message boxes shown
// meanwhile are answered with OK and recorded. A dialog the script leaves open is ended with
// wxID_ABORT, so a test never waits on it.
class ModalScript {
 public:
  // The lambda is asked about every modal window. For any window but the dialog it answers OK,
  // which covers the message boxes. For the dialog it returns wxID_NONE rather than an answer, so
  // the dialog's own loop runs.
  ModalScript(wxDialog* dialog, std::function<void()> script)
      : answer_([dialog, script](wxDialog* shown) {
          if (shown != dialog) return static_cast<int>(wxID_OK);
          // CallAfter queues the script for the event loop, so it runs only once ShowModal is
          // pumping events and IsModal and EndModal act on a live loop.
          wxTheApp->CallAfter([dialog, script] {
            script();
            // When a button in the script already ended the dialog, IsModal is false and that
            // button's return code stands.
            if (dialog->IsModal()) dialog->EndModal(wxID_ABORT);
          });
          return static_cast<int>(wxID_NONE);
        }) {}

  // Gives the dialog's end code: that of the button that closed it, or wxID_ABORT when the script
  // left it open.
  int Run(wxDialog* dialog) { return dialog->ShowModal(); }

  // The texts of the message boxes shown so far.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    // Builds a new copy on each call, so a check made mid-script sees exactly the boxes shown up
    // to that point.
    for (const ModalAnswer::Box& box : answer_.boxes()) texts.push_back(box.message.utf8_string());
    return texts;
  }

 private:
  ModalAnswer answer_;
};

class DialogsTest : public ::testing::Test {
 protected:
  // Message boxes go through the hook that ModalScript answers; TearDown clears the hook so no
  // test's hook outlives it.
  void SetUp() override { InstallWxMessageBox(); }
  void TearDown() override { SetMessageBoxHook(nullptr); }
};

// Confirmed without an address the dialog asks for one and stays open; with one, the other fields
// give their defaults.
TEST_F(DialogsTest, AddSiteConfirmedUnchangedGivesTheDefaults) {
  // The port box reads 8088 before any input, and no site type is selected.
  CAddSiteDlg dialog(nullptr);
  ModalScript script(&dialog, [&] {
    EXPECT_EQ(dialog.GetTitle(), ToWx(u"添加远程站点"));
    auto* types = Control<wxBitmapComboBox>(&dialog, CAddSiteDlg::IDC_SITE_TYPE);
    ASSERT_EQ(types->GetCount(), 3u);
    EXPECT_EQ(types->GetString(0), "Zelvano");
    EXPECT_EQ(types->GetString(1), "Ftp");
    EXPECT_EQ(types->GetString(2), "Other");
    EXPECT_EQ(types->GetSelection(), wxNOT_FOUND);
    EXPECT_TRUE(types->GetItemBitmap(0).IsOk());
    EXPECT_EQ(Control<wxTextCtrl>(&dialog, CAddSiteDlg::IDC_SITE_PORT)->GetValue(), "8088");
    EXPECT_TRUE(Control<wxTextCtrl>(&dialog, CAddSiteDlg::IDC_SITE_PASSWORD)->HasFlag(wxTE_PASSWORD));
    // An empty text and one of spaces alike count as no address, and each keeps the focus on the
    // address box.
    for (const char16_t* empty : {u"", u"  "}) {
      SetText(&dialog, CAddSiteDlg::IDC_SITE_ADDRESS, empty);
      Click(&dialog, CAddSiteDlg::IDC_SITE_CONFIRM);
      EXPECT_TRUE(dialog.IsModal());
      EXPECT_EQ(wxWindow::FindFocus(), dialog.FindWindow(CAddSiteDlg::IDC_SITE_ADDRESS));
    }
    // One message per refused confirm: two attempts give two identical messages.
    EXPECT_EQ(script.Messages(), std::vector<std::string>(2, "请输入远程站点的IP地址!"));
    SetText(&dialog, CAddSiteDlg::IDC_SITE_ADDRESS, u"10.0.0.8");
    Click(&dialog, CAddSiteDlg::IDC_SITE_CONFIRM);
  });
  // The valid address lets confirm end the dialog with wxID_OK, and no third message is shown.
  EXPECT_EQ(script.Run(&dialog), wxID_OK);
  EXPECT_EQ(script.Messages().size(), 2u);
  EXPECT_EQ(dialog.m_port, 8088u);
  EXPECT_EQ(dialog.m_address, CString(u"10.0.0.8"));
  EXPECT_EQ(dialog.m_userName, CString());
  EXPECT_EQ(dialog.m_password, CString());
}

TEST_F(DialogsTest, AddSitePortOutsideItsRangeKeepsTheDialogOpen) {
  const std::string range = "“请填入一个在1025和65000之间的整数。”";
  struct Case {
    const char16_t* accepted;
    uint32_t port;
  };
  // Both ends of the range are tried, showing the bounds 1025 and 65000 are inclusive.
  for (const Case& c : {Case{u"1025", 1025}, Case{u"65000", 65000}}) {
    // A new dialog and script per case, since a dialog ends with its modal run.
    CAddSiteDlg dialog(nullptr);
    ModalScript script(&dialog, [&] {
      SetText(&dialog, CAddSiteDlg::IDC_SITE_ADDRESS, u"192.168.1.9");
      SetText(&dialog, CAddSiteDlg::IDC_SITE_USER, u"guest");
      SetText(&dialog, CAddSiteDlg::IDC_SITE_PASSWORD, u"口令1");
      // Port 80 is a number below 1025, so the range message comes first; "abc" then gives the
      // non-number message.
      SetText(&dialog, CAddSiteDlg::IDC_SITE_PORT, u"80");
      Click(&dialog, CAddSiteDlg::IDC_SITE_CONFIRM);
      EXPECT_TRUE(dialog.IsModal());
      EXPECT_EQ(script.Messages(), std::vector<std::string>{range});
      EXPECT_EQ(wxWindow::FindFocus(), dialog.FindWindow(CAddSiteDlg::IDC_SITE_PORT));
      SetText(&dialog, CAddSiteDlg::IDC_SITE_PORT, u"abc");
      Click(&dialog, CAddSiteDlg::IDC_SITE_CONFIRM);
      EXPECT_EQ(script.Messages(), (std::vector<std::string>{range, "“请填入一个正整数。”"}));
      SetText(&dialog, CAddSiteDlg::IDC_SITE_PORT, c.accepted);
      Click(&dialog, CAddSiteDlg::IDC_SITE_CONFIRM);
    });
    EXPECT_EQ(script.Run(&dialog), wxID_OK) << CString(c.accepted).ToUtf8();
    // Still two messages, so the accepted port raised none; user and password are taken as typed.
    EXPECT_EQ(script.Messages().size(), 2u);
    EXPECT_EQ(dialog.m_port, c.port);
    EXPECT_EQ(dialog.m_address, CString(u"192.168.1.9"));
    EXPECT_EQ(dialog.m_userName, CString(u"guest"));
    EXPECT_EQ(dialog.m_password, CString(u"口令1"));
  }
}

// The typed 2000 never reaches m_port: cancel ends with wxID_CANCEL and the member keeps its
// default 8088.
TEST_F(DialogsTest, AddSiteCancelKeepsTheMembers) {
  CAddSiteDlg dialog(nullptr);
  ModalScript script(&dialog, [&] {
    SetText(&dialog, CAddSiteDlg::IDC_SITE_PORT, u"2000");
    Click(&dialog, CAddSiteDlg::IDC_SITE_CANCEL);
  });
  EXPECT_EQ(script.Run(&dialog), wxID_CANCEL);
  EXPECT_EQ(dialog.m_port, 8088u);
}

// Category 1 selects the second of three entries, and the members set before showing appear in the
// controls.
TEST_F(DialogsTest, TaskSheetShowsItsCategoryAndValidatesItsNumbers) {
  CTaskPropertySheet sheet(u"任务属性", nullptr);
  sheet.SetCategory(1);
  CPropPageTaskInfo& page = sheet.Page();
  page.m_server = u"10.0.0.7";
  page.m_port = 8088;
  page.m_threads = 5;
  page.m_sourceFile = u"D:\\music\\a.mp3";
  ModalScript script(&sheet, [&] {
    auto* categories = Control<wxBitmapComboBox>(&page, CPropPageTaskInfo::IDC_TASK_CATEGORY);
    ASSERT_EQ(categories->GetCount(), 3u);
    EXPECT_EQ(categories->GetSelection(), 1);
    EXPECT_EQ(categories->GetStringSelection(), ToWx(u"上传任务"));
    EXPECT_EQ(Control<wxTextCtrl>(&page, CPropPageTaskInfo::IDC_TASK_SERVER)->GetValue(), "10.0.0.7");
    EXPECT_EQ(Control<wxTextCtrl>(&page, CPropPageTaskInfo::IDC_TASK_PORT)->GetValue(), "8088");
    EXPECT_EQ(Control<wxTextCtrl>(&page, CPropPageTaskInfo::IDC_TASK_THREADS)->GetValue(), "5");
    // The sheet has no Apply button, only OK and Cancel.
    EXPECT_EQ(sheet.FindWindow(wxID_APPLY), nullptr);
    EXPECT_EQ(sheet.FindWindow(wxID_OK)->GetLabel(), ToWx(u"确定"));
    EXPECT_EQ(sheet.FindWindow(wxID_CANCEL)->GetLabel(), ToWx(u"取消"));

    const struct {
      const char16_t* port;
      const char16_t* threads;
      const char* message;
    } failures[] = {
        {u"70000", u"3", "“请填入一个在1和65535之间的整数。”"},
        {u"0", u"3", "“请填入一个在1和65535之间的整数。”"},
        {u"-1", u"3", "“请填入一个正整数。”"},
        {u"9000", u"x", "请键入一个整数。"},
    };
    // Each failure leaves the sheet open and adds one message; the check after the loop shows
    // exactly four messages.
    for (const auto& f : failures) {
      SetText(&page, CPropPageTaskInfo::IDC_TASK_PORT, f.port);
      SetText(&page, CPropPageTaskInfo::IDC_TASK_THREADS, f.threads);
      Click(&sheet, wxID_OK);
      EXPECT_TRUE(sheet.IsModal());
      ASSERT_FALSE(script.Messages().empty());
      EXPECT_EQ(script.Messages().back(), f.message);
    }
    EXPECT_EQ(script.Messages().size(), std::size(failures));
    // Spaces around the port are accepted, and 65535 is inside the bound. Threads of -2 pass
    // because threads are only checked for being an integer.
    SetText(&page, CPropPageTaskInfo::IDC_TASK_PORT, u" 65535 ");
    SetText(&page, CPropPageTaskInfo::IDC_TASK_THREADS, u"-2");
    SetText(&page, CPropPageTaskInfo::IDC_TASK_SAVE_AS, u"c:\\download\\a.mp3");
    Click(&sheet, wxID_OK);
  });
  EXPECT_EQ(script.Run(&sheet), wxID_OK);
  // Members without controls edited here, m_server and m_sourceFile, keep the values set before
  // showing.
  EXPECT_EQ(page.m_port, 65535u);
  EXPECT_EQ(page.m_threads, -2);
  EXPECT_EQ(page.m_saveAs, CString(u"c:\\download\\a.mp3"));
  EXPECT_EQ(page.m_server, CString(u"10.0.0.7"));
  EXPECT_EQ(page.m_sourceFile, CString(u"D:\\music\\a.mp3"));
}

// The sheet of a downloaded file opens with empty fields and 0 in both numbers, and 确定 closes it: the
// port's range belongs to the sheets of tasks.
TEST_F(DialogsTest, DownloadedFileSheetIsConfirmedWithPortZero) {
  // No members are set, so the controls show the defaults: 0 for both numbers.
  CTaskPropertySheet sheet(u"任务信息", nullptr);
  sheet.SetCategory(2);
  CPropPageTaskInfo& page = sheet.Page();
  ModalScript script(&sheet, [&] {
    auto* categories = Control<wxBitmapComboBox>(&page, CPropPageTaskInfo::IDC_TASK_CATEGORY);
    EXPECT_EQ(categories->GetStringSelection(), ToWx(u"已经下载"));
    EXPECT_EQ(Control<wxTextCtrl>(&page, CPropPageTaskInfo::IDC_TASK_PORT)->GetValue(), "0");
    EXPECT_EQ(Control<wxTextCtrl>(&page, CPropPageTaskInfo::IDC_TASK_THREADS)->GetValue(), "0");
    Click(&sheet, wxID_OK);
  });
  EXPECT_EQ(script.Run(&sheet), wxID_OK);
  // Port 0 would fail the 1 to 65535 check of a task sheet, yet no message is shown.
  EXPECT_TRUE(script.Messages().empty());
  EXPECT_EQ(page.m_port, 0u);
}

// Two adapters in a network namespace of the test's own.
class ServiceAddressTest : public DialogsTest {
 protected:
  // The base SetUp runs first so the hook is in place; GTEST_SKIP reports why a namespace cannot
  // be made.
  void SetUp() override {
    DialogsTest::SetUp();
    std::string why_not;
    if (!zelvano::testing::CanCreateNetNamespace(&why_not)) GTEST_SKIP() << why_not;
  }

  static std::vector<zelvano::testing::VethPair> TwoAdapters() {
    return {{"zva0", "zva0p", {"192.168.1.5/24"}, {}}, {"zvb0", "zvb0p", {"10.0.0.2/24"}, {}}};
  }
};

TEST_F(ServiceAddressTest, AdaptersAreReadInSystemOrder) {
  zelvano::testing::ScopedNetNamespace net(TwoAdapters());
  ASSERT_EQ(net.error(), "");
  // Addresses come in adapter order, without their prefix length.
  EXPECT_EQ(ReadAdapterAddresses(), (std::vector<CString>{u"192.168.1.5", u"10.0.0.2"}));
}

TEST_F(ServiceAddressTest, ListsTheAddressesSortedAndGivesOnlyAChosenOne) {
  zelvano::testing::ScopedNetNamespace net(TwoAdapters());
  ASSERT_EQ(net.error(), "");
  struct Case {
    const char* name;
    std::function<void(wxComboBox*)> act;
    int button;
    int result;
    CString selection;
  };
  const auto choose = [](wxComboBox* list) {
    list->SetSelection(1);
    wxCommandEvent changed(wxEVT_COMBOBOX, list->GetId());
    changed.SetEventObject(list);
    changed.SetInt(1);
    list->GetEventHandler()->ProcessEvent(changed);
  };
  // Only an entry picked from the list sets m_selection; a typed address or no action leaves it
  // empty. A pick then cancel still keeps the picked address.
  const Case cases[] = {
      {"chosen", choose, CServiceAddressDlg::IDC_SERVICE_OK, wxID_OK, u"192.168.1.5"},
      {"typed", [](wxComboBox* list) { list->SetValue("10.0.0.2"); }, CServiceAddressDlg::IDC_SERVICE_OK, wxID_OK, u""},
      {"nothing", [](wxComboBox*) {}, CServiceAddressDlg::IDC_SERVICE_OK, wxID_OK, u""},
      {"cancelled", choose, CServiceAddressDlg::IDC_SERVICE_CANCEL, wxID_CANCEL, u"192.168.1.5"},
  };
  for (const Case& c : cases) {
    // Names the case in any failure from this iteration.
    SCOPED_TRACE(c.name);
    CServiceAddressDlg dialog(nullptr);
    ModalScript script(&dialog, [&] {
      auto* list = Control<wxComboBox>(&dialog, CServiceAddressDlg::IDC_SERVICE_ADDRESS);
      ASSERT_EQ(list->GetCount(), 2u);
      EXPECT_EQ(list->GetString(0), "10.0.0.2");
      EXPECT_EQ(list->GetString(1), "192.168.1.5");
      c.act(list);
      Click(&dialog, c.button);
    });
    EXPECT_EQ(script.Run(&dialog), c.result);
    EXPECT_EQ(dialog.m_selection, c.selection);
    EXPECT_TRUE(script.Messages().empty());
  }
}

TEST_F(ServiceAddressTest, NoAdapterLeavesTheListEmpty) {
  // An empty set of adapters leaves the list with no entries, and OK still closes with an empty
  // selection.
  zelvano::testing::ScopedNetNamespace net({});
  ASSERT_EQ(net.error(), "");
  CServiceAddressDlg dialog(nullptr);
  ModalScript script(&dialog, [&] {
    EXPECT_EQ(Control<wxComboBox>(&dialog, CServiceAddressDlg::IDC_SERVICE_ADDRESS)->GetCount(), 0u);
    Click(&dialog, CServiceAddressDlg::IDC_SERVICE_OK);
  });
  EXPECT_EQ(script.Run(&dialog), wxID_OK);
  EXPECT_EQ(dialog.m_selection, CString());
}

}  // namespace
