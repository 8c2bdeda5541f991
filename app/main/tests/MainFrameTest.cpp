// The real main frame under Xvfb: its menu, toolbar, status bar, keys and the routing of every command.

#include "app/main/MainFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "app/main/CommandIds.h"
#include "app/main/tests/support/PlaceholderPane.h"
#include "app/toolkit/WxText.h"
#include "app/toolkit/tests/support/PumpEvents.h"

namespace {

using zelvano::testing::PumpEventsUntil;

// Whether the image shows anything: a button without its image is fully transparent.
bool ShowsSomething(const wxBitmap& bitmap) {
  const wxImage image = bitmap.ConvertToImage();
  // Without an alpha channel nothing can be transparent, so any valid image counts as showing
  // something.
  if (!image.HasAlpha()) return image.IsOk();
  const unsigned char* alpha = image.GetAlpha();
  // The alpha plane holds one byte per pixel, so a 24x24 button image is 576 bytes. Any nonzero
  // byte means some pixel is at least partly visible.
  return std::any_of(alpha, alpha + image.GetWidth() * image.GetHeight(), [](unsigned char a) { return a != 0; });
}

// A pane with the command map of the real view it stands for; records the commands it ran.
class RecordingPane : public wxWindow, public CCommandTarget {
 public:
  // ran is not owned and must outlive the pane. The fixture passes its own ran_, which it declares
  // before the frame is made.
  RecordingPane(wxWindow* parent, const char* name, std::vector<std::string>* ran)
      : wxWindow(parent, wxID_ANY), CCommandTarget(name), ran_(ran) {}
  // Registers the id under this pane's target name. Running the handler appends that name to the
  // shared vector, which is how Send learns who handled a command.
  void Command(int id) {
    OnCommand(id, [this, id] { ran_->push_back(GetTargetName()); });
  }
  // Gives the id an update entry with no callback, as the command map of the real view does for
  // these commands.
  void EmptyUpdate(int id) { OnUpdateCommandUI(id, nullptr); }

 private:
  std::vector<std::string>* ran_;
};

// The application's commands, recorded.
class RecordingApp : public CCommandTarget {
 public:
  // ran may be nullptr, as in the pane test, as long as none of the three commands is ever run.
  explicit RecordingApp(std::vector<std::string>* ran) : CCommandTarget("CZelvanoApp") {
    for (int id : {ID_APP_ABOUT, ID_HELP_CHECK_UPDATE, ID_APP_EXIT}) {
      OnCommand(id, [ran] { ran->push_back("CZelvanoApp"); });
    }
  }
};

// Builds the real CMainFrame with two pane factories that return RecordingPanes instead of the
// real views. ran_ then records the target name of every handler that runs.
class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each factory gets the parent window and returns a CFramePane whose window and command target
    // are the same RecordingPane. tree_ and list_ keep them for comparing focus, active pane and
    // handlers.
    frame_ = new CMainFrame(
        &app_,
        [this](wxWindow* parent) {
          auto* tree = new RecordingPane(parent, "CSiteTreeView", &ran_);
          for (int id :
               {ID_SITE_ADD, ID_SITE_DOWNLOAD_DIR, ID_SITE_DOWNLOAD_FILE, ID_SITE_UPLOAD_FILE, ID_SITE_REFRESH_DIR,
                ID_SITE_DELETE, ID_SITE_UPLOAD_DIR, ID_SITE_PROPERTIES, ID_SITE_REFRESH_SITES}) {
            tree->Command(id);
          }
          tree->EmptyUpdate(ID_SITE_REFRESH_SITES);
          tree_ = tree;
          return CFramePane{tree, tree};
        },
        [this](wxWindow* parent) {
          auto* list = new RecordingPane(parent, "CTaskListView", &ran_);
          for (int id :
               {ID_TASK_NEW, ID_TASK_DELETE, ID_TASK_PAUSE, ID_TASK_START, ID_DOWNLOADED_DELETE,
                ID_DOWNLOADED_OPEN_FOLDER, ID_DOWNLOADED_OPEN_FILE, ID_DOWNLOADED_PROPERTIES, ID_TASK_FIND_FILE,
                ID_TASK_DEFAULTS, ID_TASK_PROPERTIES, ID_TOOLS_CLEAR_LOG, ID_TASK_MOVE_UP, ID_TASK_MOVE_DOWN}) {
            list->Command(id);
          }
          for (int id : {ID_TOOLS_CLEAR_LOG, ID_TASK_MOVE_UP, ID_TASK_MOVE_DOWN}) list->EmptyUpdate(id);
          list_ = list;
          return CFramePane{list, list};
        });
    // An ASSERT in SetUp ends the test before its body runs, so no test touches a frame that
    // failed to load.
    ASSERT_TRUE(frame_->LoadFrame());
    frame_->SetSize(800, 600);
    frame_->Show();
    frame_->Raise();
    // The predicate never holds, so this pumps for the full 200 ms. Show, raise and layout events
    // are handled before any test reads sizes, focus or state.
    PumpEventsUntil([] { return false; }, std::chrono::milliseconds(200));
  }

  void TearDown() override {
    // Destroy only schedules deletion; the short pump afterwards lets it run before the next test
    // builds its own frame.
    if (frame_ != nullptr) frame_->Destroy();
    PumpEventsUntil([] { return false; }, std::chrono::milliseconds(50));
  }

  // Runs the command as the menu does; who ran it ("" nobody of the recorders).
  std::string Send(int id) {
    // Cleared first so only handlers run by this command count. The result is "" when the frame
    // handled the command or nobody did.
    ran_.clear();
    // Menu events carry wx ids, so the program's command id is mapped with ToWxCommandId before
    // dispatch.
    wxCommandEvent event(wxEVT_MENU, ToWxCommandId(id));
    event.SetEventObject(frame_);
    frame_->GetEventHandler()->ProcessEvent(event);
    return ran_.empty() ? std::string() : ran_.back();
  }

  // Members are built in declaration order, so ran_ exists before app_ stores its address.
  std::vector<std::string> ran_;
  RecordingApp app_{&ran_};
  CMainFrame* frame_ = nullptr;
  RecordingPane* tree_ = nullptr;
  RecordingPane* list_ = nullptr;
};

TEST_F(MainFrameTest, TitleMenuToolbarAndStatusBar) {
  EXPECT_EQ(frame_->GetTitle(), "Zelvano");

  // Every popup with its items (id and label; 0 a separator), in order.
  using Items = std::vector<std::pair<int, std::u16string>>;
  // Each popup's label with its items in menu order. An id of 0 marks a separator, whose label is
  // not checked.
  const std::vector<std::pair<std::u16string, Items>> expected = {
      {u"文件(&F)", {{32777, u"添加远程站点(&A)"}, {0, u""}, {57665, u"退出(&X)"}}},
      {u"任务(&R)",
       {{32792, u"开始任务(&B)"},
        {32793, u"暂停任务(&P)"},
        {32794, u"新建任务(&N)"},
        {32795, u"删除任务(&D)"},
        {0, u""},
        {32796, u"任务属性"},
        {32774, u"任务上移"},
        {32775, u"任务下移"}}},
      {u"查看(&V)", {{59392, u"工具栏(&T)"}, {59393, u"状态栏(&S)"}}},
      {u"工具(&T)", {{32773, u"选项...(&O)\tAlt+O"}, {32807, u"清除日志(&C)"}}},
      {u"帮助(&H)", {{32809, u"检查程序更新(&U)"}, {0, u""}, {57664, u"关于 Zelvano(&A)..."}}},
  };
  wxMenuBar* bar = frame_->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->GetMenuCount(), expected.size());
  for (size_t m = 0; m < expected.size(); ++m) {
    EXPECT_EQ(bar->GetMenuLabel(m), ToWx(expected[m].first.c_str()));
    const wxMenuItemList& items = bar->GetMenu(m)->GetMenuItems();
    // Asserting the count first keeps expected[m].second[i] in range inside the loop below.
    ASSERT_EQ(items.size(), expected[m].second.size()) << m;
    size_t i = 0;
    for (const wxMenuItem* item : items) {
      // i is incremented here, so the separator messages below show a 1-based position.
      const auto& [id, label] = expected[m].second[i++];
      if (id == 0) {
        EXPECT_TRUE(item->IsSeparator()) << m << "/" << i;
        continue;
      }
      EXPECT_EQ(FromWxCommandId(item->GetId()), id);
      EXPECT_EQ(item->GetItemLabel(), ToWx(label.c_str())) << id;
    }
  }
  EXPECT_EQ(bar->FindItem(ToWxCommandId(32793))->GetHelp(), ToWx(u"暂停下载任务"));

  wxToolBar* tools = frame_->GetToolBar();
  ASSERT_NE(tools, nullptr);
  const std::vector<int> buttons = {32792, 32793, 32794, 32795, 32796, 32774, 32775,
                                    32804, 32805, 32787, 32788, 32773, 57664, 57665};
  ASSERT_EQ(tools->GetToolsCount(), buttons.size());
  for (size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(FromWxCommandId(tools->GetToolByPos(i)->GetId()), buttons[i]) << i;
    // Every tool must have a visible image, not a fully transparent one.
    EXPECT_TRUE(ShowsSomething(tools->GetToolByPos(i)->GetNormalBitmap())) << "button " << i << " has its image";
  }
  EXPECT_EQ(tools->GetToolShortHelp(ToWxCommandId(32787)), ToWx(u"查找下载文件"));
  EXPECT_EQ(tools->GetToolLongHelp(ToWxCommandId(32787)), ToWx(u"查找文件"));
  EXPECT_EQ(tools->GetToolBitmapSize(), wxSize(24, 24));

  wxStatusBar* status = frame_->GetStatusBar();
  ASSERT_NE(status, nullptr);
  // Field 4 is the fixed 200-pixel field that SetStatusText writes to. Fields 1 to 3 are empty
  // here, like field 4 before any text is set.
  ASSERT_EQ(status->GetFieldsCount(), 5);
  EXPECT_EQ(status->GetStatusWidth(4), 200);
  wxRect pane;
  ASSERT_TRUE(status->GetFieldRect(4, pane));
  // The drawn rectangle may differ from the requested width by a few pixels, so a tolerance of 4
  // is allowed.
  EXPECT_NEAR(pane.GetWidth(), 200, 4);
  EXPECT_EQ(status->GetStatusText(0), ToWx(u"就绪"));
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(status->GetStatusText(i), "") << "lock keys are off under Xvfb";
  frame_->SetStatusText(u"下载 1.50 KB/s");
  EXPECT_EQ(status->GetStatusText(4), ToWx(u"下载 1.50 KB/s"));
  // A null text leaves field 4 as it was, so the earlier speed text stays.
  frame_->SetStatusText(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(status->GetStatusText(4), ToWx(u"下载 1.50 KB/s"));
}

// Every command of the menu, the toolbar and the keys, with each pane active: whether it is enabled
// (menu item and tool alike) and who runs it.
TEST_F(MainFrameTest, RoutingTable) {
  struct Row {
    int id;
    const char* tree_active;  // handler with the site tree active; "" disabled
    const char* list_active;  // handler with the task list active
  };
  const std::vector<Row> table = {
      {32777, "CSiteTreeView", "CSiteTreeView"},  // add a remote site: from either pane
      {57665, "CZelvanoApp", "CZelvanoApp"},
      {32792, "", "CTaskListView"},
      {32793, "", "CTaskListView"},
      {32794, "", "CTaskListView"},
      {32795, "", "CTaskListView"},
      {32796, "", "CTaskListView"},
      {32774, "CMainFrame", "CTaskListView"},  // move up/down: enabled and inert with the tree active
      {32775, "CMainFrame", "CTaskListView"},
      {59392, "CMainFrame", "CMainFrame"},
      {59393, "CMainFrame", "CMainFrame"},
      {32773, "CMainFrame", "CMainFrame"},
      {32807, "", "CTaskListView"},
      {32809, "CZelvanoApp", "CZelvanoApp"},
      {57664, "CZelvanoApp", "CZelvanoApp"},
      {32804, "", "CTaskListView"},
      {32805, "", "CTaskListView"},
      {32787, "", "CTaskListView"},
      {32788, "", "CTaskListView"},
      {57634, "", ""},  // the edit keys: nobody handles them
      {57635, "", ""},
      {57637, "", ""},
      {57643, "", ""},
      {57680, "CMainFrame", "CMainFrame"},
      {57681, "CMainFrame", "CMainFrame"},
      {32776, "CMainFrame", "CMainFrame"},
  };
  // Maps handler pointers back to names. at() throws for any handler outside these four, which
  // fails the test.
  const std::map<const CCommandTarget*, std::string> names = {
      {tree_, "CSiteTreeView"}, {list_, "CTaskListView"}, {frame_, "CMainFrame"}, {&app_, "CZelvanoApp"}};
  wxMenuBar* bar = frame_->GetMenuBar();
  wxToolBar* tools = frame_->GetToolBar();

  for (int column : {0, 1}) {
    // Column 0 activates the site tree and column 1 the task list, matching tree_active and
    // list_active in each row.
    frame_->ActivatePane(column);
    frame_->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    // Window and menu UI updates are forced so that menu items and tools reflect the router's
    // state before their enabled flags are read.
    for (size_t m = 0; m < bar->GetMenuCount(); ++m) bar->GetMenu(m)->UpdateUI();
    for (const Row& row : table) {
      SCOPED_TRACE(std::to_string(row.id) + (column == 0 ? " tree active" : " list active"));
      const std::string expected = column == 0 ? row.tree_active : row.list_active;
      const CCommandRouter::State state = frame_->GetRouter().QueryState(row.id);
      // A row whose expected handler is "" must be disabled and have a null handler; every other
      // row must be enabled.
      EXPECT_EQ(state.enabled, !expected.empty());
      EXPECT_EQ(state.handler == nullptr ? std::string() : names.at(state.handler), expected);
      if (wxMenuItem* item = bar->FindItem(ToWxCommandId(row.id))) {
        EXPECT_EQ(item->IsEnabled(), !expected.empty());
      }
      if (tools->FindById(ToWxCommandId(row.id)) != nullptr) {
        EXPECT_EQ(tools->GetToolEnabled(ToWxCommandId(row.id)), !expected.empty());
      }
      // Sending the command runs the recorders' handlers only where the table says so; the frame's own
      // commands are not run here (bars, panes, the 20-second pool test).
      if (expected != "CMainFrame") {
        EXPECT_EQ(Send(row.id), expected);
      }
    }
  }
  // No view command was sent in this test, so both bars still show as checked.
  EXPECT_TRUE(bar->FindItem(ToWxCommandId(ID_VIEW_TOOLBAR))->IsChecked());
  EXPECT_TRUE(bar->FindItem(ToWxCommandId(ID_VIEW_STATUS_BAR))->IsChecked());
}

TEST_F(MainFrameTest, ViewCommandsHideTheBarsAndTheSpeedTextStillGoesToTheHiddenPane) {
  // Both commands are handled by the frame itself, so Send returns "" for each; only the bars'
  // visibility changes.
  Send(ID_VIEW_STATUS_BAR);
  Send(ID_VIEW_TOOLBAR);
  EXPECT_FALSE(frame_->GetStatusBar()->IsShown());
  EXPECT_FALSE(frame_->GetToolBar()->IsShown());
  // With the status bar hidden, the router reports check 0 for its command; showing the bar again
  // gives 1.
  EXPECT_EQ(frame_->GetRouter().QueryState(ID_VIEW_STATUS_BAR).check, 0);
  frame_->SetStatusText(u"   上传 2.00 KB/s");
  EXPECT_EQ(frame_->GetStatusBar()->GetStatusText(4), ToWx(u"   上传 2.00 KB/s"));
  Send(ID_VIEW_STATUS_BAR);
  EXPECT_TRUE(frame_->GetStatusBar()->IsShown());
  EXPECT_EQ(frame_->GetRouter().QueryState(ID_VIEW_STATUS_BAR).check, 1);
}

// The keys as a user presses them: F6 and Shift+F6 move between the panes, Alt+O opens the options.
TEST_F(MainFrameTest, KeysMoveBetweenPanesAndOpenTheOptions) {
  int options_opened = 0;
  // The callback only counts, so Alt+O opens no real dialog during the test.
  frame_->SetOptionsSheet([&] { ++options_opened; });
  frame_->ActivatePane(0);
  ASSERT_TRUE(PumpEventsUntil([&] { return wxWindow::FindFocus() == tree_; }));

  wxUIActionSimulator keys;
  // The simulator sends real key events, which reach the frame because SetUp showed and raised it.
  keys.Char(WXK_F6);
  EXPECT_TRUE(PumpEventsUntil([&] { return wxWindow::FindFocus() == list_; }));
  EXPECT_EQ(frame_->GetRouter().GetActivePane(), list_);
  keys.Char(WXK_F6, wxMOD_SHIFT);
  EXPECT_TRUE(PumpEventsUntil([&] { return wxWindow::FindFocus() == tree_; }));
  EXPECT_EQ(frame_->GetRouter().GetActivePane(), tree_);

  keys.Char('O', wxMOD_ALT);
  EXPECT_TRUE(PumpEventsUntil([&] { return options_opened == 1; }));
  // The edit keys reach nobody.
  keys.Char('C', wxMOD_CONTROL);
  // Nothing should happen here, so there is no condition to wait for; the pump runs for a fixed
  // 100 ms instead.
  PumpEventsUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_TRUE(ran_.empty());
}

TEST(MainFramePanesTest, APaneThatCannotBeMadeFailsTheFrame) {
  RecordingApp app(nullptr);
  // The second factory returns an empty CFramePane, so LoadFrame must report failure.
  auto* frame = new CMainFrame(&app, CPlaceholderPane::Factory("site tree"), [](wxWindow*) { return CFramePane{}; });
  EXPECT_FALSE(frame->LoadFrame());
  PumpEventsUntil([] { return false; }, std::chrono::milliseconds(50));
}

}  // namespace
