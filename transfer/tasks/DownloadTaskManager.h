#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/text/CString.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TreeView.h"
#include "transfer/tasks/DownloadTask.h"
#include "transfer/tasks/TaskManagerBase.h"
#include "transfer/tasks/TaskRows.h"

// Item data of the download tasks' node in the site tree.
inline constexpr uintptr_t NODE_DOWNLOAD_TASKS = 100;

// Owns the download tasks, keeps their rows in the task list and schedules them. UI thread only: the
// tick is called every 1200 ms with the task list while it shows download tasks, otherwise with null.
class CDownloadTaskManager : public CTaskManagerBase {
 public:
  CDownloadTaskManager() = default;
  // Deletes every task, in list order.
  ~CDownloadTaskManager() override;

  void InsertTreeItem(ITreeView* tree, ITreeView::Handle parent);
  ITreeView::Handle GetTreeItem() const { return tree_item_; }

  // A new task (state waiting) at the end of the list, with its record in the task document. Files of
  // 4 GiB or more cannot be tasks: the size is a 32-bit number here, as on the wire.
  CDownloadTask* AddTask(const CString& address, int port, const CString& user, const CString& password,
                         const CString& remote_path, int task_type, uint32_t filesize, const CString& local_path);
  // As AddTask, inserted before list position `position` (the parent directory task), with its record
  // next to the parent's.
  CDownloadTask* AddSubTask(const CString& address, int port, const CString& user, const CString& password,
                            const CString& remote_path, int task_type, uint32_t filesize,
                            const CString& local_path, int position);
  // Rebuilds a stored task at the end of the list; adds no record.
  CDownloadTask* RestoreTask(const CString& address, int port, const CString& user, const CString& password,
                             const CString& remote_path, int task_type, uint32_t filesize,
                             const CString& local_path, uint32_t block_count, uint32_t write_count,
                             const CString& comment, int state);

  bool InsertRow(IListView* list, CDownloadTask* task);
  int InsertRowAt(IListView* list, int position, CDownloadTask* task);
  bool EnsureRow(IListView* list, CDownloadTask* task);
  bool UpdateRow(IListView* list, CDownloadTask* task);

  // Deletes the task (its destructor stores or removes its record); the caller removes its row.
  bool RemoveTask(CDownloadTask* task);
  // Swaps the task with its neighbour; false at the ends or when the task is not listed.
  bool MoveUp(CDownloadTask* task);
  bool MoveDown(CDownloadTask* task);

  // Lists the directory task's remote directory and inserts a task for each entry before it. False,
  // with no task made, when the local folder cannot be made or the listing failed; a site without a
  // user name or port lists nothing and counts as done.
  bool ExpandDirectoryTask(IListView* list, CDownloadTask* task, int position);
  // The tick: starts waiting tasks, expands directory tasks, retries, refreshes rows and sums the speed.
  void OnTimer(IListView* list);
  // Writes every started task's progress into its record, while the tasks run.
  void CheckpointTasks();
  // What the tick does when tasks end, done as soon as a worker ended: the finished tasks leave (with
  // their rows), then the waiting file tasks start.
  void SettleEndedTasks(IListView* list);
  // Starts the waiting file tasks in list order while fewer than max_mission tasks run, as the tick
  // does, each with its row in `list` (when given); directory tasks are left to the tick. Whoever adds
  // tasks calls it, so that they start at once.
  void StartWaitingFileTasks(IListView* list);

  uint32_t GetTotalSpeed() const { return total_speed_; }
  int GetTaskCount() const { return static_cast<int>(tasks_.size()); }
  CDownloadTask* GetTask(int index) const { return tasks_.at(static_cast<size_t>(index)).get(); }
  int IndexOf(const CDownloadTask* task) const;
  // True while the task is in the list (compares the pointer only: `task` may be gone).
  bool Contains(const CDownloadTask* task) const { return IndexOf(task) >= 0; }

 private:
  std::unique_ptr<CDownloadTask> MakeTask(const CString& address, int port, const CString& user,
                                          const CString& password, const CString& remote_path, int task_type,
                                          uint32_t filesize, const CString& local_path) const;
  // The row texts every row shows; done/percent are filled by the callers.
  std::vector<CString> RowColumns(CDownloadTask* task) const;
  int InsertRowWithDone(IListView* list, int position, CDownloadTask* task, bool use_write_count);
  // Deletes the task at `index`, with its row.
  void DeleteTaskAt(IListView* list, size_t index);
  // Deletes the finished tasks whose workers ended, once their last blocks reached the file.
  void RemoveFinishedTasks(IListView* list);

  ITreeView::Handle tree_item_ = 0;
  std::vector<std::unique_ptr<CDownloadTask>> tasks_;
  uint32_t total_speed_ = 0;
};
