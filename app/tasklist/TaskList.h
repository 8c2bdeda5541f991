#pragma once

#include <optional>
#include <vector>

#include "app/tasklist/TaskListModes.h"
#include "app/tasklist/TaskListPane.h"
#include "platform/text/CString.h"
#include "platform/ui/ListView.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"

class CDownloadTask;
class CDownloadTaskManager;
class CLockedOperationLog;
class CUploadTask;
class CUploadTaskManager;

// What the shell tells of a file or directory for the directory listing.
struct ShellFileInfo {
  CString display_name;
  CString type_name;
};

// The fields of the task property sheet. Categories: 0 download task, 1 upload task, 2 downloaded.
struct TaskSheetFields {
  int category = 0;
  CString source_file;
  CString save_as;
  int threads = 0;
  CString server;
  unsigned port = 0;
  CString user_name;
  CString password;
};

// What the task list needs of the window around it and of the desktop.
class ITaskListHost {
 public:
  virtual ~ITaskListHost() = default;
  // Gives the list the small images of that kind.
  virtual void UseImages(TaskListImages images) = 0;
  // The shell's display and type names of the entry at `path`; nothing when it has no information.
  virtual std::optional<ShellFileInfo> GetShellFileInfo(const CString& path) = 0;
  // Shows the task property sheet with `fields` modally; true when it was closed with OK, `fields`
  // then holding what the page took.
  virtual bool ShowTaskSheet(TaskSheetFields& fields) = 0;
  // Opens a file with the desktop's opener; shows a file selected in its folder.
  virtual void OpenFile(const CString& path) = 0;
  virtual void ShowInFolder(const CString& path) = 0;
  // The busy cursor, up while the UI thread waits on workers; the calls nest.
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
};

// The context menu a right click on the list shows.
enum class TaskListMenu { None, Tasks, Downloaded };
TaskListMenu ContextMenuForMode(int mode);

// The task list without its window: the list modes and their columns, the fillers of the lists filled
// once (directory, downloaded files, operation log) and the commands on the rows. The managers write
// the rows of modes 1, 2, 5 and 6 into the same list on each tick. UI thread only.
class CTaskList : public ITaskListPane {
 public:
  CTaskList(IListView& list, IFileIconList& file_icons, ITaskListHost& host, CLockedOperationLog& log,
            CDownloadedFiles& downloaded);

  int GetMode() const override { return mode_; }
  void SetMode(int mode) override;
  // Keeps the pair only when both are given and each differs from the stored one.
  void SetTaskManagers(CDownloadTaskManager* downloads, CUploadTaskManager* uploads) override;
  void ListDirectory(const CString& directory) override;
  void FillDownloadedFiles() override;
  void FillOperationLog() override;
  IListView* GetListView() override { return &list_; }

  // Empties the list and gives it the columns and the images of `mode`; a mode outside 1 to 7 leaves
  // it without columns.
  void BuildColumns(int mode);

  // The task of the first selected row in mode 1 (2); null in another mode, without a selection, or
  // when the row's item data is not a task its manager holds.
  CDownloadTask* GetSelectedDownloadTask() const;
  CUploadTask* GetSelectedUploadTask() const;

  // The commands; each acts only in its modes.
  void OnStartTask();
  void OnPauseTask();
  void OnDeleteTask();
  void OnMoveTaskUp();
  void OnMoveTaskDown();
  void OnTaskProperties();
  void OnDownloadedProperties();
  void OnDeleteDownloaded();
  void OnOpenDownloadedFile();
  void OnOpenContainingFolder();
  void OnClearLog();

 private:
  bool IsTaskMode() const { return mode_ == LIST_MODE_DOWNLOAD_TASKS || mode_ == LIST_MODE_UPLOAD_TASKS; }
  void DeleteAllRows();
  // The download (upload) task that `data` names when the manager holds it, else null: a row's data is
  // never used as a pointer before that.
  CDownloadTask* DownloadTaskOf(uintptr_t data) const;
  CUploadTask* UploadTaskOf(uintptr_t data) const;
  // The first selected row; -1 when none.
  int FirstSelectedRow() const;
  // Moves the first selected task one place up (-1) or down (+1) in its manager and in the list.
  void MoveSelectedTask(int step);
  // Writes the row at `from` into a new row at `to` (selected and focused), then deletes the old one.
  void MoveRow(int from, int to);
  // The stored name and local path of the downloaded file shown in `row`; nothing for another row.
  const CDownloadedFileList::RecordKey* DownloadedKeyOf(int row) const;
  // The first selected row's stored local path when that file exists; nothing otherwise.
  std::optional<CString> SelectedDownloadedPath() const;

  IListView& list_;
  IFileIconList& file_icons_;
  ITaskListHost& host_;
  CLockedOperationLog& log_;
  CDownloadedFiles& downloaded_;
  // The records of the downloaded files shown, in the order the rows' item data name them.
  std::vector<CDownloadedFileList::RecordKey> downloaded_keys_;
  int mode_ = LIST_MODE_DOWNLOAD_TASKS;
  CDownloadTaskManager* downloads_ = nullptr;
  CUploadTaskManager* uploads_ = nullptr;
};
