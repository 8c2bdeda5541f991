#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/text/CString.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TreeView.h"
#include "transfer/tasks/TaskManagerBase.h"
#include "transfer/tasks/TaskRows.h"
#include "transfer/tasks/UploadTask.h"

// Item data of the upload tasks' node in the site tree.
inline constexpr uintptr_t NODE_UPLOAD_TASKS = 200;

// Owns the upload tasks, keeps their rows in the task list, turns directory uploads into one task per
// directory and file, and schedules the tasks. UI thread only: the tick is called with the task list
// while it shows upload tasks, otherwise with null.
class CUploadTaskManager : public CTaskManagerBase {
 public:
  CUploadTaskManager() = default;
  // Deletes every task, in list order.
  ~CUploadTaskManager() override;

  void InsertTreeItem(ITreeView* tree, ITreeView::Handle parent);

  // A new task (state waiting) at the end of the list, with its record in the task document.
  // `remote_path` is the path under the receiver's upload directory, `local_path` what is sent. A file
  // of 4 GiB or more cannot be sent (sizes travel as 32 bits): no task is made, null.
  CUploadTask* AddTask(const CString& address, int port, const CString& user, const CString& password,
                       const CString& remote_path, const CString& local_path, int task_type, uint32_t filesize,
                       const CString& save_pathname);
  // As AddTask, inserted before list position `position` (the parent directory task), with its record
  // next to the parent's.
  CUploadTask* AddSubTask(const CString& address, int port, const CString& user, const CString& password,
                          const CString& remote_path, const CString& local_path, int task_type, uint32_t filesize,
                          const CString& save_pathname, int position);
  // Adds a task for each visible entry of the directory task's local directory, before the task, and
  // a row for each after the task's row.
  void AddDirectoryContents(IListView* list, CUploadTask* task, int position);
  // Rebuilds a stored task at the end of the list with the record's `filename` and `save_pathname`;
  // adds no record.
  CUploadTask* RestoreTask(const CString& address, int port, const CString& user, const CString& password,
                           const CString& local_path, int task_type, uint32_t filesize, const CString& filename,
                           const CString& save_pathname, uint32_t block_count, uint32_t write_count,
                           const CString& comment, int state);

  bool InsertRow(IListView* list, CUploadTask* task);
  int InsertRowAt(IListView* list, int position, CUploadTask* task);
  bool UpdateRowStats(IListView* list, CUploadTask* task);

  // The tick: refreshes rows, retries, removes finished tasks, creates directories and starts tasks.
  void OnTimer(IListView* list);
  // Writes the progress of every task that ran in this run into its record (a running one as resume).
  void CheckpointTasks();
  // What the tick does when tasks end, done as soon as a worker ended: the finished tasks leave (with
  // their rows), then the waiting file tasks start.
  void SettleEndedTasks(IListView* list);
  // Walks the list in order while fewer than max_mission tasks run, as the tick does: starts the
  // waiting file tasks, each with its row in `list` (when given), and asks the receiver for each
  // directory task's directory (a request on a thread of its own, whose end settles the tasks again);
  // a directory made is replaced by its entries, ahead of it, and the walk starts again so that they
  // run at once; a refused one stays failed and is asked again by the next walk. Whoever adds tasks
  // calls it, so that they start at once.
  void StartWaitingFileTasks(IListView* list);

  // Deletes the task (its destructor stores or removes its record); the caller removes its row.
  bool RemoveTask(CUploadTask* task);
  // Swaps the task with its neighbour; false at the ends or when the task is not listed.
  bool MoveUp(CUploadTask* task);
  bool MoveDown(CUploadTask* task);

  uint32_t GetTotalSpeed() const { return total_speed_; }
  int GetTaskCount() const { return static_cast<int>(tasks_.size()); }
  CUploadTask* GetTask(int index) const { return tasks_.at(static_cast<size_t>(index)).get(); }
  int IndexOf(const CUploadTask* task) const;
  // True while the task is in the list (compares the pointer only: `task` may be gone).
  bool Contains(const CUploadTask* task) const { return IndexOf(task) >= 0; }

 private:
  // A task built from the values given.
  std::unique_ptr<CUploadTask> NewTask(const CString& address, int port, const CString& user, const CString& password,
                                       const CString& remote_path, const CString& local_path, int task_type,
                                       uint32_t filesize, const CString& save_pathname) const;
  // As NewTask, or null for a file too large to send.
  std::unique_ptr<CUploadTask> MakeTask(const CString& address, int port, const CString& user, const CString& password,
                                        const CString& remote_path, const CString& local_path, int task_type,
                                        uint32_t filesize, const CString& save_pathname) const;
  std::vector<CString> RowColumns(CUploadTask* task) const;
  int InsertRowWithDone(IListView* list, int position, CUploadTask* task, uint32_t done);
  void DeleteTaskAt(IListView* list, size_t index);
  void RemoveFinishedTasks(IListView* list);

  // A deque: finished tasks leave from near the front of a long queue.
  std::deque<std::unique_ptr<CUploadTask>> tasks_;
  // The file tasks that started, kept beside tasks_ in the order they started, so that settling a
  // worker's end costs what runs, not what waits.
  std::vector<CUploadTask*> started_tasks_;
  uint32_t total_speed_ = 0;
};
