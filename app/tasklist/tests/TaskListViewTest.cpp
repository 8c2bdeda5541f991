// The task list's window under Xvfb, in the real main frame: its columns and rows per mode, its
// context menus, commands through the frame's route, and the process-wide pointer.

#include "app/tasklist/TaskListView.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/menu.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "app/dialogs/TaskPropertySheet.h"
#include "app/main/CommandIds.h"
#include "app/main/MainFrame.h"
#include "app/toolkit/WxText.h"
#include "app/toolkit/tests/support/ModalAnswer.h"
#include "app/toolkit/tests/support/PopupRecorder.h"
#include "app/toolkit/tests/support/PumpEvents.h"
#include "common/log/OperationLog.h"
#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"
#include "transfer/tasks/DownloadTaskManager.h"
#include "transfer/tasks/UploadTaskManager.h"
#include "transfer/tasks/tests/TaskFixture.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

using zelvano::testing::ModalAnswer;
using zelvano::testing::PopupRecorder;
using zelvano::testing::PumpEventsUntil;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

// Nothing listens on this port of the loopback address: the tasks never reach a peer.
constexpr char16_t kPeer[] = u"127.0.0.1";
constexpr int kPeerPort = 1;

// The program directory of this process (the operation log and the registry live in it).
class ProgramDirectory : public ::testing::Environment {
 public:
  void SetUp() override { SetModuleDirectoryForTesting(HostToWindowsPath(dir_.path())); }

 private:
  TempDir dir_;
};
const auto* const kProgramDirectory = ::testing::AddGlobalTestEnvironment(new ProgramDirectory);

// The left pane: a window that handles none of the list's commands.
class TreePane : public wxWindow, public CCommandTarget {
 public:
  explicit TreePane(wxWindow* parent) : wxWindow(parent, wxID_ANY), CCommandTarget("CSiteTreeView") {}
  bool AcceptsFocus() const override { return true; }
};

// The view, noting whether the busy cursor was up when a wait ended.
class ObservedView : public CTaskListView {
 public:
  using CTaskListView::CTaskListView;
  std::vector<bool> busy_at_end;

 protected:
  void EndBusy() override {
    busy_at_end.push_back(wxIsBusy());
    CTaskListView::EndBusy();
  }
};

class AppCommands : public CCommandTarget {
 public:
  AppCommands() : CCommandTarget("CZelvanoApp") {}
};

std::vector<std::string> ColumnTitles(wxListCtrl& list) {
  std::vector<std::string> titles;
  for (int i = 0; i < list.GetColumnCount(); ++i) {
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
    list.GetColumn(i, column);
    titles.push_back(column.GetText().utf8_string() + "/" + std::to_string(column.GetWidth()));
  }
  return titles;
}

std::vector<std::string> Column(wxListCtrl& list, int column) {
  std::vector<std::string> texts;
  for (int row = 0; row < list.GetItemCount(); ++row) texts.push_back(list.GetItemText(row, column).utf8_string());
  return texts;
}

// The main frame around a task list, with download tasks a (waiting) and d (running) and upload tasks
// e (paused) and h (running); the frame shown with the list the active pane.
class TaskListViewTest : public zelvano::testing::TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    for (auto [name, state] : {std::pair{u"a", TASK_STATE_WAITING}, std::pair{u"d", TASK_STATE_RUNNING}}) {
      downloads_
          ->AddTask(kPeer, kPeerPort, u"u", u"p", CString(u"d:\\r\\") + name, TASK_DOWNLOAD_FILE, 100,
                    WinPath(CString(name).ToUtf8()))
          ->SetState(state);
    }
    for (auto [name, state] : {std::pair{u"e", TASK_STATE_PAUSED}, std::pair{u"h", TASK_STATE_RUNNING}}) {
      uploads_
          ->AddTask(kPeer, kPeerPort, u"u", u"p", name, WinPath(CString(name).ToUtf8()), TASK_UPLOAD_FILE, 1,
                    WinPath(CString(name).ToUtf8()))
          ->Start(state);
    }
    frame_ = new CMainFrame(
        &app_,
        [](wxWindow* parent) {
          auto* tree = new TreePane(parent);
          return CFramePane{tree, tree};
        },
        [this](wxWindow* parent) {
          view_ = new ObservedView(parent);
          view_->OnInitialUpdate();
          return CFramePane{view_, view_};
        });
    ASSERT_TRUE(frame_->LoadFrame());
    frame_->SetSize(900, 600);
    frame_->Show();
    frame_->Raise();
    frame_->ActivatePane(1);
    list().SetTaskManagers(downloads_.get(), uploads_.get());
  }

  void TearDown() override {
    if (frame_ != nullptr) frame_->Destroy();
    // The view goes with the frame, and the process's task list with it.
    EXPECT_TRUE(PumpEventsUntil([] { return GetTaskListPane() == nullptr; }, std::chrono::seconds(5)));
    uploads_.reset();
    downloads_.reset();
    TaskTest::TearDown();
  }

  CTaskList& list() { return view_->GetTaskList(); }

  // Shows `mode`, empty, then with the rows its owner writes.
  void Show(int mode) {
    list().SetMode(mode);
    list().BuildColumns(mode);
    IListView* rows = list().GetListView();
    if (mode == LIST_MODE_DOWNLOAD_TASKS) {
      for (int i = 0; i < downloads_->GetTaskCount(); ++i) downloads_->InsertRow(rows, downloads_->GetTask(i));
    } else if (mode == LIST_MODE_UPLOAD_TASKS) {
      for (int i = 0; i < uploads_->GetTaskCount(); ++i) uploads_->InsertRow(rows, uploads_->GetTask(i));
    }
  }

  void Select(const std::vector<int>& rows) {
    for (int row : rows) view_->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }

  // Sends the command as the menu bar does.
  void Send(int id) {
    wxCommandEvent event(wxEVT_MENU, ToWxCommandId(id));
    event.SetEventObject(frame_);
    frame_->GetEventHandler()->ProcessEvent(event);
  }

  AppCommands app_;
  std::unique_ptr<CDownloadTaskManager> downloads_ = std::make_unique<CDownloadTaskManager>();
  std::unique_ptr<CUploadTaskManager> uploads_ = std::make_unique<CUploadTaskManager>();
  CMainFrame* frame_ = nullptr;
  ObservedView* view_ = nullptr;
};

TEST_F(TaskListViewTest, ColumnsAndRowsOfEveryMode) {
  // A shared directory, two downloaded files and two log entries.
  mkdir(dir_.Join("share").c_str(), 0755);
  mkdir(dir_.Join("share/sub").c_str(), 0755);
  WriteHostFile(dir_.Join("share/p.txt"), "p");
  WriteHostFile(dir_.Join("share/.hidden"), "h");
  CDownloadedFiles& downloaded = CDownloadedFiles::Instance();
  downloaded.Lock();
  downloaded.Add(u"x.bin", WinPath("x.bin"), 1, kPeer, u"d:\\r\\x.bin", u"");
  downloaded.Add(u"y.bin", WinPath("y.bin"), 1, kPeer, u"d:\\r\\y.bin", u"");
  downloaded.Unlock();
  WriteOperationLog(u"first", LOG_KIND_INFO);
  WriteOperationLog(u"second", LOG_KIND_ERROR);

  const std::vector<std::string> transfer = {"/40",     "文件名/200",  "大小/80", "完成数/80", "百分比/80",
                                             "用时/80", "剩余时间/80", "速度/80", "块数/80"};
  auto with = [&](std::vector<std::string> last) {
    std::vector<std::string> all = transfer;
    all.insert(all.end(), last.begin(), last.end());
    return all;
  };
  const std::vector<std::string> tasks = with({"重试次数/80", "文件位置/80", "注释/80"});
  const std::vector<std::string> connections = with({"ip地址/80", "用户/80", "线程数/80"});
  struct Case {
    int mode;
    std::vector<std::string> columns;
    bool file_icons;
    int name_column;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {LIST_MODE_DOWNLOAD_TASKS, tasks, false, 1, {"a", "d"}},
      {LIST_MODE_UPLOAD_TASKS, tasks, false, 1, {"e", "h"}},
      {LIST_MODE_SHARE_FILES, {"文件名称/300", "类型/200", "大小/80", "修改时间/150"}, true, 0, {"p.txt", "sub"}},
      {LIST_MODE_DOWNLOADED_FILES,
       {"文件名称/100", "本地文件名称/300", "大小/80", "服务器ip/100", "注释/150", "下载时间/80"},
       true,
       0,
       {"x.bin", "y.bin"}},
      {LIST_MODE_DOWNLOADING_CONNECTIONS, connections, false, 1, {}},
      {LIST_MODE_UPLOADING_CONNECTIONS, connections, false, 1, {}},
      {LIST_MODE_OPERATION_LOG, {"类型/80", "日期时间/150", "描述说明/380"}, false, 2, {"second", "first"}},
      {8, {}, false, 0, {}},
  };
  // From the initial update on, the download tasks' columns with the row images.
  EXPECT_EQ(tasks, ColumnTitles(*view_));
  wxImageList* row_images = view_->GetImageList(wxIMAGE_LIST_SMALL);
  ASSERT_NE(nullptr, row_images);
  EXPECT_EQ(11, row_images->GetImageCount());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Show(c.mode);
    if (c.mode == LIST_MODE_SHARE_FILES) list().ListDirectory(WinPath("share") + u"\\");
    if (c.mode == LIST_MODE_DOWNLOADED_FILES) list().FillDownloadedFiles();
    if (c.mode == LIST_MODE_OPERATION_LOG) list().FillOperationLog();
    EXPECT_EQ(c.columns, ColumnTitles(*view_));
    if (c.columns.empty()) continue;
    EXPECT_EQ(c.file_icons, view_->GetImageList(wxIMAGE_LIST_SMALL) != row_images);
    std::vector<std::string> names = Column(*view_, c.name_column);
    if (c.mode == LIST_MODE_SHARE_FILES) std::sort(names.begin(), names.end());
    EXPECT_EQ(c.names, names);
  }

  // The task rows carry their tasks and the state images; the log rows their kind's image.
  Show(LIST_MODE_DOWNLOAD_TASKS);
  EXPECT_EQ(reinterpret_cast<wxUIntPtr>(downloads_->GetTask(1)), view_->GetItemData(1));
  EXPECT_EQ(TaskStateIcon(TASK_STATE_RUNNING), list().GetListView()->GetItemImage(1));
  Select({1});
  EXPECT_EQ(downloads_->GetTask(1), list().GetSelectedDownloadTask());
  Show(LIST_MODE_OPERATION_LOG);
  list().FillOperationLog();
  EXPECT_EQ((std::vector<std::string>{"错误", "信息"}), Column(*view_, 0));
  EXPECT_EQ(10, list().GetListView()->GetItemImage(0));
  EXPECT_EQ(9, list().GetListView()->GetItemImage(1));
}

// The menu a right click shows in each mode, as it pops up through the frame: its items, all enabled by
// the route once the click made the list the active pane; choosing one runs it in the view.
TEST_F(TaskListViewTest, ContextMenuOfEveryMode) {
  PopupRecorder popups(frame_, [&](const wxMenuItem& item) {
    return frame_->GetRouter().QueryState(FromWxCommandId(item.GetId())).enabled;
  });
  std::vector<std::vector<std::string>>& shown = popups.shown;
  auto right_click = [&] {
    shown.clear();
    // Focus back on the tree: the click itself makes the list the active pane.
    frame_->ActivatePane(0);
    wxContextMenuEvent event(wxEVT_CONTEXT_MENU, view_->GetId(), view_->ClientToScreen(wxPoint(50, 40)));
    event.SetEventObject(view_);
    view_->GetEventHandler()->ProcessEvent(event);
  };

  const std::vector<std::string> task_menu = {"开始任务(&B)", "暂停任务(&P)", "新建任务(&N)", "删除任务(&D)", "-",
                                              "任务属性",     "任务上移",     "任务下移"};
  const std::vector<std::string> downloaded_menu = {
      "删除(&D)...", "-", "属性(&P)...", "-", "打开下载的文件(&F)", "打开文件所在目录(&D)"};
  for (int mode = 1; mode <= 7; ++mode) {
    SCOPED_TRACE(mode);
    Show(mode);
    right_click();
    const std::vector<std::string> expected = mode <= 2                            ? task_menu
                                              : mode == LIST_MODE_DOWNLOADED_FILES ? downloaded_menu
                                                                                   : std::vector<std::string>{};
    if (expected.empty()) {
      EXPECT_TRUE(shown.empty());
    } else {
      ASSERT_EQ(1u, shown.size());
      EXPECT_EQ(expected, shown[0]);
    }
  }
  // The keyboard's menu key shows nothing.
  Show(LIST_MODE_DOWNLOAD_TASKS);
  shown.clear();
  wxContextMenuEvent key(wxEVT_CONTEXT_MENU, view_->GetId(), wxDefaultPosition);
  view_->GetEventHandler()->ProcessEvent(key);
  EXPECT_TRUE(shown.empty());

  // Choosing "开始任务" on the paused upload task starts it.
  Show(LIST_MODE_UPLOAD_TASKS);
  Select({0});
  popups.chosen = ToWxCommandId(ID_TASK_START);
  right_click();
  EXPECT_EQ(1u, shown.size());
  EXPECT_TRUE(
      PumpEventsUntil([&] { return uploads_->GetTask(0)->GetState() == TASK_STATE_RESUME; }, std::chrono::seconds(5)));
}

// Delete through the frame's route with the list active: the busy cursor is up while the removal waits
// for the task, and only the waiting task goes, with its row and record.
TEST_F(TaskListViewTest, DeleteThroughTheFrameShowsTheBusyCursor) {
  Show(LIST_MODE_DOWNLOAD_TASKS);
  Select({0, 1});
  Send(ID_TASK_DELETE);
  EXPECT_EQ(std::vector<bool>{true}, view_->busy_at_end);
  EXPECT_FALSE(wxIsBusy());
  ASSERT_EQ(1, downloads_->GetTaskCount());
  EXPECT_EQ(u"d", downloads_->GetTask(0)->GetInfo()->filename);
  EXPECT_EQ(std::vector<std::string>{"d"}, Column(*view_, 1));
  EXPECT_EQ(nullptr, CTaskDocument::Instance().FindDownloadTask(kPeer, u"a", u"d:\\r\\a"));
}

// Properties through the frame: the sheet shows the selected task; OK writes port, user name and
// password back only while the manager still holds the task.
TEST_F(TaskListViewTest, PropertiesWriteBackOnlyWhileTheManagerHoldsTheTask) {
  struct Case {
    int mode;
    int command;
    bool remove_while_open;
    int category;
    const char16_t* server;
    int port_after;  // of the selected task, when it is still held
  };
  const std::vector<Case> cases = {
      {LIST_MODE_DOWNLOAD_TASKS, ID_TASK_PROPERTIES, false, 0, kPeer, 9001},
      {LIST_MODE_UPLOAD_TASKS, ID_TASK_PROPERTIES, false, 1, kPeer, 9001},
      {LIST_MODE_DOWNLOAD_TASKS, ID_TASK_PROPERTIES, true, 0, kPeer, 0},
      {LIST_MODE_DOWNLOADED_FILES, ID_DOWNLOADED_PROPERTIES, false, 2, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Show(c.mode);
    if (view_->GetItemCount() > 0) Select({0});
    CTransferTask* task = c.mode == LIST_MODE_DOWNLOAD_TASKS ? static_cast<CTransferTask*>(downloads_->GetTask(0))
                          : c.mode == LIST_MODE_UPLOAD_TASKS ? uploads_->GetTask(0)
                                                             : nullptr;
    const uint32_t port_before = task != nullptr ? static_cast<uint32_t>(task->GetInfo()->server_port) : 0;
    ModalAnswer answer([&](wxDialog* dialog) {
      auto* sheet = dynamic_cast<CTaskPropertySheet*>(dialog);
      if (sheet == nullptr) return wxID_CANCEL;
      EXPECT_EQ(ToWx(u"任务信息"), sheet->GetTitle());
      CPropPageTaskInfo& page = sheet->Page();
      EXPECT_EQ(c.category, page.m_category);
      EXPECT_EQ(c.server, page.m_server);
      EXPECT_EQ(port_before, page.m_port);
      page.m_port = 9001;
      page.m_userName = u"u2";
      page.m_password = u"p2";
      if (c.remove_while_open) {
        EXPECT_TRUE(downloads_->RemoveTask(downloads_->GetTask(0)));
        task = nullptr;
      }
      return wxID_OK;
    });
    Send(c.command);
    EXPECT_EQ(1, answer.dialogs());
    if (task != nullptr && c.port_after != 0) {
      CTaskLock lock(*task);
      EXPECT_EQ(c.port_after, task->GetInfo()->server_port);
      EXPECT_EQ(u"u2", task->GetInfo()->username);
      EXPECT_EQ(u"p2", task->GetInfo()->password);
    }
  }
}

// Only the first view's initial update makes it the process's task list; only its destruction clears it.
TEST_F(TaskListViewTest, TheProcessTaskListIsTheFirstViewUntilItGoes) {
  EXPECT_EQ(&list(), GetTaskListPane());
  auto* second = new CTaskListView(frame_);
  second->OnInitialUpdate();
  EXPECT_EQ(&list(), GetTaskListPane());
  EXPECT_EQ(0, second->GetColumnCount());
  delete second;
  EXPECT_EQ(&list(), GetTaskListPane());
}

// A left click on a row, or the keyboard focus reaching the list, makes the list the active pane: its
// commands become enabled in the menu and the toolbar without F6 or a right click.
TEST_F(TaskListViewTest, AClickOrTheFocusMakesTheListTheActivePane) {
  Show(LIST_MODE_DOWNLOAD_TASKS);
  CCommandRouter& router = frame_->GetRouter();
  auto list_active = [&] { return router.GetActivePane() == static_cast<CCommandTarget*>(view_); };
  auto tree_active = [&] {
    frame_->ActivatePane(0);
    return PumpEventsUntil([&] { return !list_active() && wxWindow::FindFocus() == frame_->GetPane(0).window; });
  };

  ASSERT_TRUE(tree_active());
  EXPECT_FALSE(router.QueryState(ID_TASK_DELETE).enabled);
  wxRect row;
  ASSERT_TRUE(view_->GetItemRect(0, row));
  wxUIActionSimulator mouse;
  mouse.MouseMove(view_->ClientToScreen(wxPoint(row.x + 60, row.y + row.height / 2)));
  mouse.MouseClick();
  EXPECT_TRUE(PumpEventsUntil(list_active));
  EXPECT_TRUE(router.QueryState(ID_TASK_DELETE).enabled);
  EXPECT_TRUE(router.QueryState(ID_TASK_START).enabled);

  ASSERT_TRUE(tree_active());
  view_->SetFocus();
  EXPECT_TRUE(PumpEventsUntil(list_active));
}

// Rows of the downloaded files selected with the mouse and deleted one after the other until none is
// left, then the task rows clicked and right-clicked: the list keeps no deleted row in its selection
// (GTK's list asserted and then crashed on the next click).
TEST_F(TaskListViewTest, ClicksAfterDeletingSelectedRowsAndAModeChange) {
  CDownloadedFiles& downloaded = CDownloadedFiles::Instance();
  downloaded.Lock();
  for (const char16_t* name : {u"p.bin", u"q.bin", u"r.bin"}) {
    downloaded.Add(name, WinPath(CString(name).ToUtf8()), 1, kPeer, CString(u"d:\\r\\") + name, u"");
  }
  downloaded.Unlock();
  PopupRecorder popups(frame_);
  wxUIActionSimulator mouse;
  int clicks = 0;
  auto click = [&](int row, int button) {
    wxRect rect;
    ASSERT_TRUE(view_->GetItemRect(row, rect));
    // Each click lands apart from the one before, so that no two make a double click.
    const int x = rect.x + 60 + (clicks++ % 2) * 100;
    mouse.MouseMove(view_->ClientToScreen(wxPoint(x, rect.y + rect.height / 2)));
    const size_t menus = popups.shown.size();
    mouse.MouseClick(button);
    if (button == wxMOUSE_BTN_RIGHT) {
      EXPECT_TRUE(PumpEventsUntil([&] { return popups.shown.size() > menus; }));
    } else {
      EXPECT_TRUE(PumpEventsUntil([&] { return list().GetListView()->GetSelectedRows() == std::vector<int>{row}; }));
    }
  };

  Show(LIST_MODE_DOWNLOADED_FILES);
  list().FillDownloadedFiles();
  ASSERT_GE(view_->GetItemCount(), 3);
  while (view_->GetItemCount() > 0) {
    const int count = view_->GetItemCount();
    click(0, wxMOUSE_BTN_LEFT);
    Send(ID_DOWNLOADED_DELETE);
    ASSERT_EQ(count - 1, view_->GetItemCount());
  }
  Show(LIST_MODE_DOWNLOAD_TASKS);
  for (int row : {0, 1, 0}) {
    click(row, wxMOUSE_BTN_LEFT);
    click(row, wxMOUSE_BTN_RIGHT);
  }
  EXPECT_EQ(downloads_->GetTask(0), list().GetSelectedDownloadTask());
}

}  // namespace
