#pragma once

#include "platform/text/CString.h"
#include "platform/ui/ListView.h"

class CDownloadTaskManager;
class CUploadTaskManager;

// The lists the task list shows, one at a time.
enum : int {
  LIST_MODE_DOWNLOAD_TASKS = 1,
  LIST_MODE_UPLOAD_TASKS = 2,
  LIST_MODE_SHARE_FILES = 3,
  LIST_MODE_DOWNLOADED_FILES = 4,
  LIST_MODE_DOWNLOADING_CONNECTIONS = 5,
  LIST_MODE_UPLOADING_CONNECTIONS = 6,
  LIST_MODE_OPERATION_LOG = 7,
};

// The task list as the site tree drives it: the tree switches its mode when a node is selected, asks
// it to fill the lists filled once, and hands the managers and the list control to the tick.
class ITaskListPane {
 public:
  virtual ~ITaskListPane() = default;

  virtual int GetMode() const = 0;
  // A mode other than the current one empties the list and rebuilds its columns; the same mode
  // changes nothing.
  virtual void SetMode(int mode) = 0;
  virtual void SetTaskManagers(CDownloadTaskManager* downloads, CUploadTaskManager* uploads) = 0;
  // Fills mode 3 with the entries of `directory` (ending in a backslash).
  virtual void ListDirectory(const CString& directory) = 0;
  // Fills mode 4 from the downloaded-files registry.
  virtual void FillDownloadedFiles() = 0;
  // Fills mode 7 from the operation log.
  virtual void FillOperationLog() = 0;
  // The list control that the managers and the connection registry write their rows into.
  virtual IListView* GetListView() = 0;
};

// The process's single task list: set by the list window's first initial update and cleared when that
// window is destroyed; null while there is none.
ITaskListPane* GetTaskListPane();
void SetTaskListPane(ITaskListPane* pane);
