/*
 * Drives the options sheet with real wx windows under GTK: the field exchange's first failure, the
 * nine tabs and their loading when first shown, OK storing and Cancel not, the share tree, Escape
 * in its type-ahead search, the user page, the up-down buttons, the sheet's placement and layout,
 * and how a user row is painted. Buttons are pressed by sending their events straight to the
 * handler, while a few tests move the real mouse, so they show the sheet first and pump events
 * until the result appears. RunModal queues the driving code to run inside the sheet's modal loop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/options/CheckDirTreeCtrl.h"
#include "app/options/ConfigSheet.h"
#include "app/options/IconListBox.h"
#include "app/options/WxFieldExchange.h"
#include "app/options/tests/OptionsTestSupport.h"
#include "app/toolkit/Resources.h"
#include "app/toolkit/WxText.h"
#include "app/toolkit/tests/support/PumpEvents.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/PrintCString.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {
namespace {

// RecordShown has no context, so the list it fills is reached through this pointer, which the test
// sets before hooking the message box and clears after.
std::vector<CString>* g_shown = nullptr;
void RecordShown(const CString& text) { g_shown->push_back(text); }

// A page's own check that fails ends the exchange: it is told once, the focus goes to its field, and
// the fields after it are not read.
TEST(WxFieldExchangeTest, PagesOwnFailureLeavesTheFieldsAfterItUnread) {
  std::vector<CString> shown;
  g_shown = &shown;
  SetMessageBoxHook(&RecordShown);
  auto* page = new wxFrame(nullptr, wxID_ANY, "page");
  auto* failing = new wxTextCtrl(page, 101, "");
  new wxTextCtrl(page, 102, "new");
  new wxTextCtrl(page, 103, "9");
  (new wxCheckBox(page, 104, "box"))->SetValue(true);
  page->Show();

  // true: the exchange reads controls into members.
  CWxFieldExchange fx(page, true);
  fx.Fail(101, u"请先选择目录");
  // Dropped: after the first failure Fail returns at once, so only one message is shown.
  fx.Fail(102, u"second");
  CString text = u"old";
  uint32_t number = 1;
  int check = 0;
  // None of these reads may change its member; the values set above must still be in place.
  fx.Text(102, text);
  fx.Unsigned(103, number, 0, 10);
  fx.Check(104, check);
  EXPECT_TRUE(fx.failed());
  EXPECT_EQ(CString(u"old"), text);
  EXPECT_EQ(1u, number);
  EXPECT_EQ(0, check);
  EXPECT_EQ(std::vector<CString>{CString(u"请先选择目录")}, shown);
  // The failing field, not the last one named, holds the focus.
  EXPECT_EQ(wxWindow::FindFocus(), failing);

  page->Destroy();
  SetMessageBoxHook(nullptr);
  g_shown = nullptr;
}

template <typename T>
T* Control(CConfigSheet& sheet, int tab, int id) {
  // Null when the tab has no window with that id or it is of another type; the expectation names
  // both, and null is still returned.
  T* control = dynamic_cast<T*>(sheet.GetPage(tab)->FindWindow(id));
  EXPECT_NE(control, nullptr) << "control " << id << " of tab " << tab;
  return control;
}

void Click(wxWindow* window, int id) {
  // The event goes straight to the window's handler, so no mouse and no shown window are needed.
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(window);
  window->GetEventHandler()->ProcessEvent(click);
}

// Runs `sheet` modally; `drive` acts on it once it runs. A sheet still open after 20 s is cancelled.
int RunModal(CConfigSheet& sheet, std::function<void()> drive) {
  // The timer keeps a stuck drive from hanging the run: it fails the test and ends the modal loop.
  wxTimer limit;
  limit.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    ADD_FAILURE() << "the sheet was still open";
    sheet.EndModal(wxID_CANCEL);
  });
  limit.StartOnce(20000);
  // Queued rather than called, it runs once ShowModal's loop handles pending calls, so the sheet
  // is modal while it acts and an EndModal inside it returns from ShowModal.
  wxTheApp->CallAfter(std::move(drive));
  // Gives the code the sheet ended with.
  return sheet.ShowModal();
}

class ConfigSheetTest : public OptionsTest {};

TEST_F(ConfigSheetTest, NineTabsInOrderEachInitialisedWhenFirstShown) {
  CConfigSheet sheet(u"配置信息", nullptr);
  EXPECT_EQ(FromWx(sheet.GetTitle()), u"配置信息");
  EXPECT_EQ(FromWx(sheet.FindWindow(wxID_OK)->GetLabel()), u"确定");
  EXPECT_EQ(FromWx(sheet.FindWindow(wxID_CANCEL)->GetLabel()), u"取消");
  std::vector<CString> titles;
  for (size_t i = 0; i < sheet.GetBookCtrl()->GetPageCount(); ++i)
    titles.push_back(FromWx(sheet.GetBookCtrl()->GetPageText(i)));
  EXPECT_EQ(titles, (std::vector<CString>{u"常规", u"用户管理", u"网络服务", u"共享", u"连接", u"性能图形/日志",
                                          u"文件管理", u"事件", u"其他"}));
  EXPECT_EQ(sheet.GetBookCtrl()->GetSelection(), CConfigSheet::kGeneric);
  // The first tab is loaded by construction.
  EXPECT_NE(Control<wxTextCtrl>(sheet, CConfigSheet::kGeneric, CGenericPageModel::IDC_UPDATE_DAYS)->GetValue(), "");
  auto* port = Control<wxTextCtrl>(sheet, CConfigSheet::kServer, CServerPageModel::IDC_SERVER_PORT);
  // The server tab is not loaded until selected, so its port is still empty.
  EXPECT_EQ(port->GetValue(), "");
  ASSERT_TRUE(sheet.SelectPage(CConfigSheet::kServer));
  EXPECT_NE(port->GetValue(), "");
  // Once loaded, the UDP port field comes out disabled.
  EXPECT_FALSE(Control<wxTextCtrl>(sheet, CConfigSheet::kServer, CServerPageModel::IDC_UDP_PORT)->IsEnabled());
}

TEST_F(ConfigSheetTest, OkStoresTheChangedPagesOfAModalRun) {
  // Gives the options document a file in the test directory so OK's save can be read back.
  CAppConfigDocument::Instance().SetFilePath(WinPath("appconfig.xml"));
  CConfigSheet sheet(u"配置信息", nullptr);
  const int result = RunModal(sheet, [&] {
    Control<wxCheckBox>(sheet, CConfigSheet::kGeneric, CGenericPageModel::IDC_NEED_LOGIN)->SetValue(false);
    Control<wxCheckBox>(sheet, CConfigSheet::kGeneric, CGenericPageModel::IDC_ZIP_BUF)->SetValue(true);
    wxTextCtrl* days = Control<wxTextCtrl>(sheet, CConfigSheet::kGeneric, CGenericPageModel::IDC_UPDATE_DAYS);
    days->SetValue("16");
    // 16 is past the 5 to 15 range of the update days, so this OK shows one message and leaves the
    // sheet open.
    Click(&sheet, wxID_OK);  // refused: the sheet stays open
    EXPECT_EQ(Messages(), std::vector<CString>{u"\u201C请填入一个在5和15之间的整数。\u201D"});
    days->SetValue("15");
    // Selected first so that loading the tab, which fills the port field from the options, happens
    // before the new port is typed.
    ASSERT_TRUE(sheet.SelectPage(CConfigSheet::kServer));
    Control<wxTextCtrl>(sheet, CConfigSheet::kServer, CServerPageModel::IDC_SERVER_PORT)->SetValue("8500");
    Click(&sheet, wxID_OK);
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(GetNeedLogin(), 0);
  EXPECT_EQ(GetZipBuf(), 1);
  EXPECT_EQ(GetUpdateSplitDate(), 15);
  EXPECT_EQ(GetServerPort(), 8500);
  const std::string saved = SavedOptions();
  // Both changed tabs reach the saved options.
  EXPECT_NE(saved.find("need_login=\"0\" zip_buf=\"1\""), std::string::npos);
  EXPECT_NE(saved.find("server_port=\"8500\""), std::string::npos);
  // OK wrote the options document to its file at once, in the form of any other save.
  EXPECT_EQ(ReadHostFile(dir_.Join("appconfig.xml")), saved);
  // The document is shared by every test, so it is left without a file for those after.
  CAppConfigDocument::Instance().SetFilePath(CString());
}

TEST_F(ConfigSheetTest, CancelStoresNothing) {
  CAppConfigDocument::Instance().SetFilePath(WinPath("appconfig.xml"));
  // The saved form before the run, to compare with after Cancel.
  const std::string before = SavedOptions();
  CConfigSheet sheet(u"配置信息", nullptr);
  const int result = RunModal(sheet, [&] {
    Control<wxCheckBox>(sheet, CConfigSheet::kGeneric, CGenericPageModel::IDC_NEED_LOGIN)->SetValue(false);
    // Loading a second tab does not by itself store anything.
    ASSERT_TRUE(sheet.SelectPage(CConfigSheet::kLink));
    sheet.EndModal(wxID_CANCEL);
  });
  EXPECT_EQ(result, wxID_CANCEL);
  EXPECT_EQ(SavedOptions(), before);
  // Cancel writes no file either.
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("appconfig.xml")));
  CAppConfigDocument::Instance().SetFilePath(CString());
}

TEST_F(ConfigSheetTest, ShareTreeTicksADirectoryAndOkStoresIt) {
  std::filesystem::create_directories(dir_.Join("music/rock"));
  std::filesystem::create_directories(dir_.Join("download"));
  SetDownloadDir(WinPath("download") + u"\\");
  SetUploadDir(WinPath("download") + u"\\");
  // The test directory without its final backslash is the tree's only drive, shown as its top
  // item.
  CString root = WinPath("");
  root.TrimRight(u'\\');
  CString picked;
  // The directory chooser given to the sheet: it answers with whatever picked holds at that
  // moment.
  CConfigSheet sheet(u"配置信息", nullptr, CConfigSheet::kShareFile, {root},
                     [&](wxWindow*, const CString&) { return picked; });
  CCheckDirTreeCtrl* tree = dynamic_cast<CPropPageShareFile*>(sheet.GetPage(CConfigSheet::kShareFile))->GetTree();
  ASSERT_NE(tree, nullptr);
  wxTreeItemIdValue cookie;
  const wxTreeItemId top = tree->GetFirstChild(tree->GetRootItem(), cookie);
  ASSERT_TRUE(top.IsOk());
  EXPECT_EQ(FromWx(tree->wxTreeCtrl::GetItemText(top)), root);
  tree->Expand(top);  // lists the children
  const wxTreeItemId music = tree->GetFirstChild(top, cookie);
  // Children come as download then music, so music is the second.
  ASSERT_EQ(FromWx(tree->wxTreeCtrl::GetItemText(tree->GetNextChild(top, cookie))), u"music");
  (void)music;
  std::vector<ICheckTreeControl::Handle> children = tree->GetChildItems(CCheckDirTreeCtrl::HandleOf(top));
  // A branch toggle: music and rock both get ticked, and the top item turns bold.
  tree->Logic().Toggle(children[1], true);
  EXPECT_TRUE(tree->GetCheck(children[1]));
  EXPECT_TRUE(tree->IsBold(top));

  picked = WinPath("music") + u"\\";
  // The browse button takes the chooser's answer as the upload directory.
  Click(sheet.GetPage(CConfigSheet::kShareFile), CShareFilePageModel::IDC_BROWSE_UPLOAD);
  EXPECT_EQ(GetUploadDir(), WinPath("music") + u"\\");  // stored at once
  EXPECT_EQ(
      FromWx(Control<wxTextCtrl>(sheet, CConfigSheet::kShareFile, CShareFilePageModel::IDC_UPLOAD_DIR)->GetValue()),
      WinPath("music") + u"\\");
  ASSERT_TRUE(sheet.Run().Ok());
  std::vector<CString> names;
  std::vector<CString> paths;
  GetShareDirs(names, paths);
  // After OK the share list holds the branch ticked above, and not the download directory.
  EXPECT_EQ(paths, (std::vector<CString>{root + u"\\music\\", root + u"\\music\\rock\\"}));
}

// Escape while letters typed into the share tree look for an item ends that search only; the next
// Escape cancels the sheet.
TEST_F(ConfigSheetTest, EscapeEndsTheTreesTypeAheadSearchBeforeTheSheet) {
  std::filesystem::create_directories(dir_.Join("music"));
  CString root = WinPath("");
  root.TrimRight(u'\\');
  CConfigSheet sheet(u"配置信息", nullptr, CConfigSheet::kShareFile, {root});
  CCheckDirTreeCtrl* tree = dynamic_cast<CPropPageShareFile*>(sheet.GetPage(CConfigSheet::kShareFile))->GetTree();
  ASSERT_NE(tree, nullptr);
  // Sends a key event straight to the tree's handler and gives whether some handler took it.
  const auto key = [&](wxEventType type, int code) {
    wxKeyEvent event(type);
    event.m_keyCode = code;
    event.SetEventObject(tree);
    return tree->GetEventHandler()->ProcessEvent(event);
  };
  int cancels = 0;
  // Counts the cancel button events that reach the sheet; Skip lets each go on to close it.
  sheet.Bind(
      wxEVT_BUTTON,
      [&](wxCommandEvent& event) {
        ++cancels;
        event.Skip();
      },
      wxID_CANCEL);
  bool searched = false;
  bool stayed = false;
  const int result = RunModal(sheet, [&] {
    wxTreeItemIdValue cookie;
    tree->SetFocus();
    tree->SelectItem(tree->GetFirstChild(tree->GetRootItem(), cookie));
    // A letter starts the type-ahead search.
    key(wxEVT_CHAR, 'm');
    searched = tree->IsSearching();
    // Escape comes as a char hook event, seen before the key reaches the focused window; this
    // first one must not count as a cancel.
    key(wxEVT_CHAR_HOOK, WXK_ESCAPE);
    stayed = cancels == 0 && !tree->IsSearching();
    key(wxEVT_CHAR_HOOK, WXK_ESCAPE);
  });
  EXPECT_TRUE(searched);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(result, wxID_CANCEL);
  // Only the second Escape produced a cancel.
  EXPECT_EQ(cancels, 1);
}

TEST_F(ConfigSheetTest, UserPageAddsAUserAtOnce) {
  CConfigSheet sheet(u"配置信息", nullptr, CConfigSheet::kUserManager);
  auto* page = sheet.GetPage(CConfigSheet::kUserManager);
  auto* name = Control<wxTextCtrl>(sheet, CConfigSheet::kUserManager, CUserManagerModel::IDC_USER_NAME);
  name->SetValue("guest");
  Control<wxTextCtrl>(sheet, CConfigSheet::kUserManager, CUserManagerModel::IDC_PASSWORD)->SetValue("pw");
  Control<wxCheckBox>(sheet, CConfigSheet::kUserManager, CUserManagerModel::IDC_BROWSE)->SetValue(true);
  const int before = GetUserCount();
  // The user goes into the table at once, with no OK.
  Click(page, CUserManagerModel::IDC_ADD_USER);
  EXPECT_EQ(GetUserCount(), before + 1);
  CIconListBox* list = dynamic_cast<CPropPageUserManager*>(page)->GetList();
  EXPECT_EQ(list->GetString(list->GetSelection()), u"guest");
  EXPECT_EQ(name->GetValue(), "");
  // Deletes the selected user, the one just added, leaving the table with as many users as before.
  Click(page, CUserManagerModel::IDC_DELETE_USER);
  EXPECT_EQ(GetUserCount(), before);
}

// Clicks `window` at `point` of its client area with the real mouse.
void ClickAt(wxWindow* window, const wxPoint& point) {
  // Moves the real pointer, so the window must be on screen and the click arrives later as real
  // events.
  wxUIActionSimulator mouse;
  mouse.MouseMove(window->ClientToScreen(point));
  mouse.MouseClick();
}

// Shows `sheet` where the mouse can reach it.
void ShowSheet(CConfigSheet& sheet) {
  // At the top left so the whole sheet is within the mouse's reach; then waits until GTK shows it.
  sheet.SetPosition(wxPoint(0, 0));
  sheet.Show();
  sheet.Raise();
  PumpEventsUntil([&] { return sheet.IsShownOnScreen(); });
}

// Right after 添加 the new user is selected with empty fields; a click on it shows it.
TEST_F(ConfigSheetTest, AClickOnTheSelectedUserShowsIt) {
  CConfigSheet sheet(u"配置信息", nullptr, CConfigSheet::kUserManager);
  auto* page = sheet.GetPage(CConfigSheet::kUserManager);
  auto* name = Control<wxTextCtrl>(sheet, CConfigSheet::kUserManager, CUserManagerModel::IDC_USER_NAME);
  auto* password = Control<wxTextCtrl>(sheet, CConfigSheet::kUserManager, CUserManagerModel::IDC_PASSWORD);
  name->SetValue("carl");
  password->SetValue("pw");
  Control<wxCheckBox>(sheet, CConfigSheet::kUserManager, CUserManagerModel::IDC_DOWNLOAD)->SetValue(true);
  ShowSheet(sheet);
  Click(page, CUserManagerModel::IDC_ADD_USER);
  CIconListBox* list = dynamic_cast<CPropPageUserManager*>(page)->GetList();
  const int added = list->GetSelection();
  ASSERT_NE(added, wxNOT_FOUND);
  EXPECT_EQ(name->GetValue(), "");
  // Clicks 40 pixels into the row, past the icon cell on its text, halfway down.
  wxRect row = list->GetItemRect(static_cast<size_t>(added));
  ClickAt(list, wxPoint(row.x + 40, row.y + row.height / 2));
  // The fields fill only once the click's events are handled, so the test pumps until they do.
  EXPECT_TRUE(PumpEventsUntil([&] { return name->GetValue() == "carl"; }));
  EXPECT_EQ(password->GetValue(), "pw");
  EXPECT_TRUE(Control<wxCheckBox>(sheet, CConfigSheet::kUserManager, CUserManagerModel::IDC_DOWNLOAD)->GetValue());
  EXPECT_EQ(list->GetSelection(), added);
  // Removes carl again.
  Click(page, CUserManagerModel::IDC_DELETE_USER);
}

// The up-down buttons beside the two limits count on from the number in their field, loaded or typed.
TEST_F(ConfigSheetTest, UpDownButtonsFollowTheirField) {
  SetConnPerServer(5);
  SetMaxServerTask(6);
  CConfigSheet sheet(u"配置信息", nullptr, CConfigSheet::kServer);
  ShowSheet(sheet);
  auto press = [&](int spin_id, bool up) {
    wxWindow* spin = sheet.GetPage(CConfigSheet::kServer)->FindWindow(spin_id);
    ASSERT_NE(spin, nullptr);
    // GTK lays the two buttons side by side, "-" first, where it has the room; otherwise "+" is on top.
    const wxSize size = spin->GetClientSize();
    // Aims at the middle of the wanted half: for a 40x20 box up is (30, 10) and down (10, 10); for
    // 16x30 up is (8, 7) and down (8, 22).
    const wxPoint at = size.x > size.y ? wxPoint(up ? size.x * 3 / 4 : size.x / 4, size.y / 2)
                                       : wxPoint(size.x / 2, up ? size.y / 4 : size.y * 3 / 4);
    ClickAt(spin, at);
  };
  const struct {
    int field;
    int spin;
    const char* loaded;
  } limits[] = {
      {CServerPageModel::IDC_CONN_PER_SERVER, CServerPageModel::IDC_CONN_PER_SERVER_SPIN, "5"},
      {CServerPageModel::IDC_MAX_SERVER_TASK, CServerPageModel::IDC_MAX_SERVER_TASK_SPIN, "6"},
  };
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.field);
    auto* field = Control<wxTextCtrl>(sheet, CConfigSheet::kServer, limit.field);
    EXPECT_EQ(field->GetValue(), limit.loaded);
    press(limit.spin, true);
    // One above the loaded value: "6" for the first limit, "7" for the second.
    const wxString next = wxString::Format("%d", std::atoi(limit.loaded) + 1);
    EXPECT_TRUE(PumpEventsUntil([&] { return field->GetValue() == next; })) << field->GetValue();
    // The typed text, not a count kept by the button, is where the next press starts.
    field->SetValue("8");  // as typed
    press(limit.spin, true);
    EXPECT_TRUE(PumpEventsUntil([&] { return field->GetValue() == "9"; })) << field->GetValue();
    press(limit.spin, false);
    EXPECT_TRUE(PumpEventsUntil([&] { return field->GetValue() == "8"; })) << field->GetValue();
  }
}

// Over its frame the sheet opens centred, wide enough for its nine tabs to show without scroll arrows.
TEST_F(ConfigSheetTest, OpensCentredOnItsFrameWithEveryTabInView) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "frame", wxPoint(60, 40), wxSize(1100, 800));
  frame->Show();
  ASSERT_TRUE(PumpEventsUntil([&] { return frame->IsShownOnScreen(); }));
  {
    CConfigSheet sheet(u"配置信息", frame);
    sheet.Show();
    // The frame's centre on screen; the sheet's centre must come within 2 pixels of it once
    // placed.
    const wxPoint frame_centre = frame->GetScreenRect().GetPosition() + frame->GetSize() / 2;
    EXPECT_TRUE(PumpEventsUntil([&] {
      const wxPoint centre = sheet.GetScreenRect().GetPosition() + sheet.GetSize() / 2;
      return std::abs(centre.x - frame_centre.x) <= 2 && std::abs(centre.y - frame_centre.y) <= 2;
    })) << "sheet at "
        << sheet.GetScreenRect().x << "," << sheet.GetScreenRect().y;
    auto* notebook = GTK_NOTEBOOK(sheet.GetBookCtrl()->GetHandle());
    GtkAllocation book{};
    gtk_widget_get_allocation(GTK_WIDGET(notebook), &book);
    // One notebook page per tab, nine in all.
    ASSERT_EQ(gtk_notebook_get_n_pages(notebook), CConfigSheet::kTabCount);
    for (int tab = 0; tab < CConfigSheet::kTabCount; ++tab) {
      GtkWidget* label = gtk_notebook_get_tab_label(notebook, gtk_notebook_get_nth_page(notebook, tab));
      GtkAllocation at{};
      gtk_widget_get_allocation(label, &at);
      // Each tab label must be shown and lie within the notebook's width.
      EXPECT_TRUE(gtk_widget_get_child_visible(label) && gtk_widget_get_mapped(label)) << "tab " << tab;
      EXPECT_GE(at.x, book.x) << "tab " << tab;
      EXPECT_LE(at.x + at.width, book.x + book.width) << "tab " << tab;
    }
    sheet.Hide();
  }
  frame->Destroy();
}

// GTK's warnings and critical lines from the time it was first called; they still go to standard error.
std::vector<std::string>& GtkWarnings() {
  static std::vector<std::string> lines;
  // The static initialiser installs the writer on the first call only.
  static const bool installed = [] {
    g_log_set_writer_func(
        [](GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
          std::string domain;
          std::string message;
          for (gsize i = 0; i < count; ++i) {
            const std::string key = fields[i].key;
            // Fields with a length of 0 or more hold raw bytes rather than a NUL-ended string, so
            // only the others are read as text.
            if (fields[i].length >= 0) continue;
            if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
            if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
          }
          // Keeps Gtk warnings and criticals, then hands every line on to the default writer so it
          // still goes out.
          if (domain == "Gtk" && (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) lines.push_back(message);
          return g_log_writer_default(level, fields, count, data);
        },
        nullptr, nullptr);
    return true;
  }();
  (void)installed;
  return lines;
}

// Every window below `window`.
void Descendants(wxWindow* window, std::vector<wxWindow*>& found) {
  // Depth first, each window before its own children.
  for (wxWindow* child : window->GetChildren()) {
    found.push_back(child);
    Descendants(child, found);
  }
}

// What of the page `page` does not show whole: every control shown must be mapped, lie inside the page
// and be at least as large as it asks to be.
std::vector<std::string> ControlsCut(wxWindow* page) {
  std::vector<wxWindow*> controls;
  Descendants(page, controls);
  GtkAllocation visible{};
  // The page's own allocation gives the area a control must fit in, its coordinates taken relative
  // to the page.
  gtk_widget_get_allocation(page->GetHandle(), &visible);
  std::vector<std::string> cut;
  for (wxWindow* control : controls) {
    // Hidden controls need not fit.
    if (!control->IsShown()) continue;
    GtkWidget* widget = control->GetHandle();
    GtkAllocation at{};
    gtk_widget_get_allocation(widget, &at);
    int x = 0;
    int y = 0;
    const wxSize wanted = control->GetEffectiveMinSize();
    // A control counts as cut when unmapped, not placeable relative to the page, reaching past the
    // page's edges, or smaller than its effective minimum size.
    if (!gtk_widget_get_mapped(widget) || !gtk_widget_translate_coordinates(widget, page->GetHandle(), 0, 0, &x, &y) ||
        x < 0 || y < 0 || x + at.width > visible.width || y + at.height > visible.height || at.width < wanted.x ||
        at.height < wanted.y) {
      std::ostringstream line;
      line << control->GetId() << " " << wxString(control->GetClassInfo()->GetClassName()) << " \""
           << control->GetLabel() << "\" at " << x << "," << y << " " << at.width << "x" << at.height << " wanting "
           << wanted.x << "x" << wanted.y << " in " << visible.width << "x" << visible.height;
      cut.push_back(line.str());
    }
  }
  return cut;
}

// Shown, the sheet is as large as its largest page needs: on each tab every control lies wholly inside
// the page shown, at least as large as it asks to be, and GTK has no complaint.
TEST_F(ConfigSheetTest, EveryControlOfEveryTabShowsWhole) {
  GtkWarnings().clear();
  CConfigSheet sheet(u"配置信息", nullptr);
  ShowSheet(sheet);
  ASSERT_TRUE(sheet.IsShownOnScreen());
  // Switching tabs must not resize the sheet, so it has to be large enough for every page when
  // first shown.
  const wxSize opened = sheet.GetSize();
  for (int tab = 0; tab < CConfigSheet::kTabCount; ++tab) {
    ASSERT_TRUE(sheet.SelectPage(tab));
    CConfigPage* page = sheet.GetPage(tab);
    std::vector<std::string> cut;
    // A window moved to another parent shows at the next idle time.
    PumpEventsUntil([&] {
      wxTheApp->ProcessIdle();
      // Pumps until no control is cut, keeping the last list for the failure message.
      return (cut = ControlsCut(page)).empty();
    });
    EXPECT_EQ(cut, std::vector<std::string>{}) << "tab " << tab;
  }
  EXPECT_EQ(sheet.GetSize(), opened);
  // Lines recorded since the clear at the start.
  EXPECT_EQ(GtkWarnings(), std::vector<std::string>{});
  sheet.Hide();
}

// Item `index` of `list` as the list paints it, on black.
wxImage PaintItem(const CIconListBox& list, int index, const wxSize& size) {
  // A black canvas, so white pixels in the result must have been painted by the item.
  wxBitmap canvas(size.x, size.y, 24);
  {
    // The DC lives in its own scope so the bitmap is released from it before being converted.
    wxMemoryDC dc(canvas);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    list.DrawItem(dc, wxRect(size), static_cast<size_t>(index));
  }
  return canvas.ConvertToImage();
}

// The colour of a pixel as "#RRGGBB".
std::string PixelAt(const wxImage& image, int x, int y) {
  return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y))
      .GetAsString(wxC2S_HTML_SYNTAX)
      .ToStdString();
}

// A user's row shows icon 147 on white; selected, its icon cell and text area take the pattern of
// bitmap 146 while the list has the focus and that of bitmap 145 without it.
TEST_F(ConfigSheetTest, UserRowShowsTheUserIconAndTheSelectionPatterns) {
  CConfigSheet sheet(u"配置信息", nullptr, CConfigSheet::kUserManager);
  auto* page = sheet.GetPage(CConfigSheet::kUserManager);
  Control<wxTextCtrl>(sheet, CConfigSheet::kUserManager, CUserManagerModel::IDC_USER_NAME)->SetValue("guest");
  Control<wxTextCtrl>(sheet, CConfigSheet::kUserManager, CUserManagerModel::IDC_PASSWORD)->SetValue("pw");
  // Adds a user so the list has a row to paint.
  Click(page, CUserManagerModel::IDC_ADD_USER);
  CIconListBox* list = dynamic_cast<CPropPageUserManager*>(page)->GetList();
  const int row = list->GetSelection();
  ASSERT_NE(row, wxNOT_FOUND);
  const wxSize size(160, 18);
  // Each selection pattern is identified by its top-left pixel; the two must differ for the cases
  // below to tell them apart.
  const std::string focused = PixelAt(LoadBitmapResource(146).ConvertToImage(), 0, 0);
  const std::string unfocused = PixelAt(LoadBitmapResource(145).ConvertToImage(), 0, 0);
  ASSERT_NE(focused, unfocused);

  const struct {
    wxEventType focus;
    bool selected;
    std::string background;
  } cases[] = {
      {wxEVT_SET_FOCUS, true, focused}, {wxEVT_KILL_FOCUS, true, unfocused}, {wxEVT_SET_FOCUS, false, "#FFFFFF"}};
  for (const auto& c : cases) {
    // Sends the focus change straight to the list, which paints its selection after it.
    wxFocusEvent focus(c.focus, list->GetId());
    focus.SetEventObject(list);
    list->ProcessWindowEvent(focus);
    list->SetSelection(c.selected ? row : wxNOT_FOUND);
    const wxImage painted = PaintItem(*list, row, size);
    // (22, 9) lies past the icon's pixels in its cell; size.x - 5 is in the text area.
    EXPECT_EQ(PixelAt(painted, 22, 9), c.background) << "icon cell, selected " << c.selected;
    EXPECT_EQ(PixelAt(painted, size.x - 5, 9), c.background) << "text area, selected " << c.selected;
  }

  // The icon, unselected: as icon 147 drawn at (3, 2) on white.
  wxBitmap expected(size.x, size.y, 24);
  {
    wxMemoryDC dc(expected);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    wxBitmap icon;
    icon.CopyFromIcon(LoadIconResource(147));
    dc.DrawBitmap(icon, 3, 2, true);
  }
  const wxImage painted = PaintItem(*list, row, size);
  const wxImage wanted = expected.ConvertToImage();
  int differing = 0;
  // Compares the square from (3, 2) to (18, 17), pixel by pixel.
  for (int y = 2; y < 18; ++y) {
    for (int x = 3; x < 19; ++x) differing += PixelAt(painted, x, y) != PixelAt(wanted, x, y);
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace zelvano::testing
