#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/ListView.h"
#include "transfer/tasks/TaskInfo.h"
#include "transfer/tasks/TransferTask.h"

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
  // Writes the speed and the time left of the task's row: `rate` (the last few seconds) and what it
  // leaves of `left` bytes; both empty without a rate, for a task that moves no pages.
  static void WriteRateColumns(IListView* list, const void* task, std::optional<uint32_t> rate, uint64_t left);
  // Writes the comment column of the task's row when it shows another text.
  static void WriteComment(IListView* list, const void* task, const CString& text);
  // The operation log's line for a failure of the task of `name`.
  static void LogFailure(const CString& name, const CString& reason, bool download);

 protected:
  // The tick of a running task: samples its rate and writes the speed and the time left (when it has a
  // row); a task whose workers all wait for their retry moves nothing and shows neither. Gives the rate.
  // Tells why the task's worker failed last: in the operation log when the reason is not the one told
  // there last (a retry that fails alike after moving pages adds no line), and, while no page moved
  // since, in the row's comment column; the comment is back once pages move again.
  template <class Task>
  static void TellFailure(IListView* list, Task* task, bool download) {
    const TaskFailure failure = task->GetLastFailure();
    const TaskInfo* info = task->GetInfo();
    const CString reason = TaskFailureText(failure, info->server_ip, info->server_port, download);
    if (failure != TaskFailure::kNone && failure != task->GetToldFailure()) {
      task->SetToldFailure(failure);
      LogFailure(info->filename, reason, download);
    }
    WriteComment(list, task, failure == TaskFailure::kNone ? info->comment : reason);
  }

  template <class Task>
  static std::optional<uint32_t> ShowRate(IListView* list, Task* task) {
    const std::optional<uint32_t> rate = task->GetRunningThreadCount() > 0 ? task->SampleRate() : std::nullopt;
    const uint32_t size = task->GetInfo()->filesize;
    const uint32_t done = task->GetBytesDone();
    WriteRateColumns(list, task, rate, size > done ? size - done : 0);
    return rate;
  }

  CTaskManagerBase() = default;
};
