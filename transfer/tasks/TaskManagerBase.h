#pragma once

#include <cstdint>

#include "platform/ui/ListView.h"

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
};
