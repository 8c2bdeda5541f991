#include "app/tasklist/TaskListView.h"

#include <memory>

#include <wx/menu.h>
#include <wx/utils.h>

#include "app/dialogs/TaskPropertySheet.h"
#include "app/main/CommandIds.h"
#include "app/main/MainFrame.h"
#include "app/main/MainMenu.h"
#include "app/main/MenuLoader.h"
#include "app/toolkit/Shell.h"
#include "app/toolkit/WxText.h"
#include "common/log/OperationLog.h"
#include "platform/fs/WindowsPath.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"

namespace {

// The popup of the main menu that is the context menu of the task modes.
constexpr size_t kTaskMenuPopup = 1;

}  // namespace

CTaskListView::CTaskListView(wxWindow* parent)
    : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT),
      CCommandTarget("CTaskListView"),
      rows_(*this),
      task_list_(rows_, file_icons_, *this, CLockedOperationLog::Instance(), CDownloadedFiles::Instance()) {
  // Handlers that do nothing keep their commands enabled while this pane is active.
  OnCommand(ID_TASK_NEW, nullptr);
  OnCommand(ID_TASK_DELETE, [this] { task_list_.OnDeleteTask(); });
  OnCommand(ID_TASK_PAUSE, [this] { task_list_.OnPauseTask(); });
  OnCommand(ID_TASK_START, [this] { task_list_.OnStartTask(); });
  OnCommand(ID_DOWNLOADED_DELETE, [this] { task_list_.OnDeleteDownloaded(); });
  OnCommand(ID_DOWNLOADED_OPEN_FOLDER, [this] { task_list_.OnOpenContainingFolder(); });
  OnCommand(ID_DOWNLOADED_OPEN_FILE, [this] { task_list_.OnOpenDownloadedFile(); });
  OnCommand(ID_DOWNLOADED_PROPERTIES, [this] { task_list_.OnDownloadedProperties(); });
  OnCommand(ID_TASK_FIND_FILE, nullptr);
  OnCommand(ID_TASK_DEFAULTS, nullptr);
  OnCommand(ID_TASK_PROPERTIES, [this] { task_list_.OnTaskProperties(); });
  OnCommand(ID_TOOLS_CLEAR_LOG, [this] { task_list_.OnClearLog(); });
  OnUpdateCommandUI(ID_TOOLS_CLEAR_LOG, nullptr);
  OnCommand(ID_TASK_MOVE_UP, [this] { task_list_.OnMoveTaskUp(); });
  OnUpdateCommandUI(ID_TASK_MOVE_UP, nullptr);
  OnCommand(ID_TASK_MOVE_DOWN, [this] { task_list_.OnMoveTaskDown(); });
  OnUpdateCommandUI(ID_TASK_MOVE_DOWN, nullptr);

  Bind(wxEVT_CONTEXT_MENU, &CTaskListView::OnContextMenu, this);
  Bind(wxEVT_SET_FOCUS, &CTaskListView::OnFocusOrClick, this);
  Bind(wxEVT_LEFT_DOWN, &CTaskListView::OnFocusOrClick, this);
}

CTaskListView::~CTaskListView() {
  if (GetTaskListPane() == &task_list_) SetTaskListPane(nullptr);
  // The image lists are members and go before the control.
  SetImageList(nullptr, wxIMAGE_LIST_SMALL);
}

void CTaskListView::OnInitialUpdate() {
  if (GetTaskListPane() != nullptr) return;
  row_images_.AddIcons(kRowImageIcons.data(), static_cast<int>(kRowImageIcons.size()));
  task_list_.BuildColumns(task_list_.GetMode());
  SetTaskListPane(&task_list_);
}

void CTaskListView::UseImages(TaskListImages images) {
  wxImageList* list = images == TaskListImages::Rows ? static_cast<wxImageList*>(&row_images_) : &file_icons_;
  SetImageList(list, wxIMAGE_LIST_SMALL);
}

wxMenu* CTaskListView::CreateContextMenu(int mode) {
  switch (ContextMenuForMode(mode)) {
    case TaskListMenu::Tasks: return LoadPopupMenu(kMainMenuResource, kTaskMenuPopup);
    case TaskListMenu::Downloaded: return LoadPopupMenu(kDownloadedMenuResource, 0);
    case TaskListMenu::None: break;
  }
  return nullptr;
}

void CTaskListView::OnContextMenu(wxContextMenuEvent& event) {
  // Only a right click shows a menu; the keyboard's menu key has none. The list itself has selected
  // the row under the cursor when it was not selected.
  if (event.GetPosition() == wxDefaultPosition) return;
  std::unique_ptr<wxMenu> menu(CreateContextMenu(task_list_.GetMode()));
  if (!menu) return;
  // The click makes this the active pane, and the frame pops the menu up, so that its commands and
  // their states go the frame's route like those of the menu bar.
  wxWindow* top = wxGetTopLevelParent(this);
  if (auto* frame = dynamic_cast<CMainFrame*>(top); frame != nullptr && frame->GetPane(1).window == this) {
    frame->ActivatePane(1);
  }
  top->PopupMenu(menu.get(), top->ScreenToClient(event.GetPosition()));
}

void CTaskListView::OnFocusOrClick(wxEvent& event) {
  if (auto* frame = dynamic_cast<CMainFrame*>(wxGetTopLevelParent(this))) frame->ActivatePaneOf(this);
  event.Skip();
}

std::optional<ShellFileInfo> CTaskListView::GetShellFileInfo(const CString& path) {
  if (!MapToHostPath(path)) return std::nullopt;
  return ShellFileInfo{path.Mid(path.ReverseFind(u'\\') + 1), FileTypeName(path)};
}

bool CTaskListView::ShowTaskSheet(TaskSheetFields& fields) {
  CTaskPropertySheet sheet(u"任务信息", this);
  sheet.SetCategory(fields.category);
  CPropPageTaskInfo& page = sheet.Page();
  page.m_sourceFile = fields.source_file;
  page.m_saveAs = fields.save_as;
  page.m_threads = fields.threads;
  page.m_server = fields.server;
  page.m_port = fields.port;
  page.m_userName = fields.user_name;
  page.m_password = fields.password;
  if (sheet.ShowModal() != wxID_OK) return false;
  fields.source_file = page.m_sourceFile;
  fields.save_as = page.m_saveAs;
  fields.threads = page.m_threads;
  fields.server = page.m_server;
  fields.port = page.m_port;
  fields.user_name = page.m_userName;
  fields.password = page.m_password;
  return true;
}

void CTaskListView::OpenFile(const CString& path) { OpenWithDesktop(path); }

void CTaskListView::ShowInFolder(const CString& path) { ::ShowInFolder(path); }

void CTaskListView::BeginBusy() { wxBeginBusyCursor(); }

void CTaskListView::EndBusy() { wxEndBusyCursor(); }
