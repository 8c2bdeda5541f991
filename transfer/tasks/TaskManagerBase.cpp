#include "transfer/tasks/TaskManagerBase.h"

int CTaskManagerBase::FindRowByData(IListView* list, const void* task) {
  if (list == nullptr || task == nullptr) return -1;
  return list->FindRowByData(reinterpret_cast<uintptr_t>(task));
}

bool CTaskManagerBase::DeleteRowByData(IListView* list, const void* task) {
  const int row = FindRowByData(list, task);
  if (row < 0) return false;
  list->DeleteRow(row);
  return true;
}

bool CTaskManagerBase::SetRowIcon(IListView* list, const void* task, int image) {
  const int row = FindRowByData(list, task);
  if (row < 0) return false;
  if (list->GetItemImage(row) != image) list->SetItemImage(row, image);
  return true;
}
