#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ui/ListView.h"
#include "transfer/tasks/TaskInfo.h"

// The base of both task managers. A manager owns its tasks and deletes them through CTransferTask's
// virtual destructor. The row helpers find a task's row through its item data, the task pointer; each
// does nothing and fails when the list or the task is null.
class CTaskManagerBase {
 public:
  virtual ~CTaskManagerBase() = default;

  // The row whose item data is `task`, or -1.
  static int FindRowByData(IListView* list, const void* task);
  // Deletes the task's row; false when there is none.
  static bool DeleteRowByData(IListView* list, const void* task);
  // Sets the row's image when it differs from `image`; false when the task has no row.
  static bool SetRowIcon(IListView* list, const void* task, int image);

 protected:
  CTaskManagerBase() = default;

  // Starts, in list order, the waiting and resumable tasks of type `file_type` while fewer than
  // `max_running` of `tasks` run. A task started before the next tick gets its row now (`insert_row`),
  // as the tick would have given it.
  template <class Task, class InsertRow>
  static void StartWaitingTasksOfType(std::vector<std::unique_ptr<Task>>& tasks, int file_type, int max_running,
                                      IListView* list, InsertRow insert_row) {
    int running = 0;
    for (const std::unique_ptr<Task>& task : tasks) {
      if (task->GetState() == TASK_STATE_RUNNING) ++running;
    }
    for (size_t i = 0; i < tasks.size() && running < max_running; ++i) {
      Task* task = tasks[i].get();
      const int state = task->GetState();
      if (task->GetInfo()->task_type != file_type || (state != TASK_STATE_WAITING && state != TASK_STATE_RESUME)) {
        continue;
      }
      if (list != nullptr && FindRowByData(list, task) < 0) insert_row(task);
      const int result = task->Run();
      SetRowIcon(list, task, TaskStateIcon(result));
      if (result == TASK_STATE_RUNNING) ++running;
    }
  }
};
