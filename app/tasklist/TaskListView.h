#pragma once

#include <wx/listctrl.h>

#include "app/main/CommandRouter.h"
#include "app/tasklist/TaskList.h"
#include "app/toolkit/IconLists.h"
#include "app/toolkit/WxListView.h"

class wxContextMenuEvent;
class wxMenu;

// The right-hand pane of the main window: one report list showing one list mode at a time. The logic
// is CTaskList; this window gives it the list control, the image lists, the shell and the property
// sheet, and takes the commands of the menu, the toolbar and its context menus, which it pops up
// through the main frame so that they go the frame's one route. UI thread only.
//
//   auto* view = new CTaskListView(splitter);
//   view->OnInitialUpdate();           // now GetTaskListPane() == &view->GetTaskList()
//   view->GetTaskList().SetMode(LIST_MODE_OPERATION_LOG);
//   view->GetTaskList().FillOperationLog();
class CTaskListView : public wxListCtrl, public CCommandTarget, protected ITaskListHost {
 public:
  explicit CTaskListView(wxWindow* parent);
  // Clears the process-wide task list when it is this one.
  ~CTaskListView() override;

  // While no task list exists: the image lists, the columns of the current mode, and this view's list
  // becomes the process's task list. Otherwise nothing.
  void OnInitialUpdate();

  CTaskList& GetTaskList() { return task_list_; }

  // The context menu of a list mode, as a right click shows it; null for a mode without one.
  static wxMenu* CreateContextMenu(int mode);

 protected:
  void UseImages(TaskListImages images) override;
  std::optional<ShellFileInfo> GetShellFileInfo(const CString& path) override;
  bool ShowTaskSheet(TaskSheetFields& fields) override;
  void OpenFile(const CString& path) override;
  void ShowInFolder(const CString& path) override;
  void BeginBusy() override;
  void EndBusy() override;

 private:
  void OnContextMenu(wxContextMenuEvent& event);
  // The list's own focus and clicks make it the frame's active pane: its GTK control sends the frame
  // no child-focus event.
  void OnFocusOrClick(wxEvent& event);

  WxListView rows_;
  CIconImageList row_images_;
  CFileIconList file_icons_;
  CTaskList task_list_;
};
