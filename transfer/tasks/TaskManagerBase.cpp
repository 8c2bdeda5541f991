/*
 * Implements the row helpers shared by both task managers: a task's row is found by the task
 * pointer stored as item data, and a cell or image is written only when it differs.
 */
#include "transfer/tasks/TaskManagerBase.h"

#include "common/log/OperationLog.h"
#include "common/paths/PathHelpers.h"
#include "common/text/TextHelpers.h"
#include "transfer/tasks/TaskRows.h"
#include "transfer/tasks/TransferRate.h"

int CTaskManagerBase::FindRowByData(IListView* list, const void* task) {
  if (list == nullptr || task == nullptr) return -1;
  // The item data is the task pointer as an integer, so a match is that task's row.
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
  // Reads the image first, so an unchanged image is not set again.
  if (list->GetItemImage(row) != image) list->SetItemImage(row, image);
  return true;
}

void CTaskManagerBase::WriteRateColumns(IListView* list, const void* task, std::optional<uint32_t> rate,
                                        uint64_t left) {
  const int row = FindRowByData(list, task);
  if (row < 0) return;
  const CString speed = rate ? FormatSizeText(*rate) + u"/s" : CString();
  // There is no time left without a rate or with 0 bytes left, so the cell stays empty. For
  // example, 1,048,576 bytes left at 524,288 B/s give 1,048,576*1000/524,288 = 2000 ms.
  const std::optional<uint32_t> left_ms = rate && left > 0 ? TimeLeftMs(left, *rate) : std::nullopt;
  const CString remaining = left_ms ? FormatDurationText(*left_ms) : CString();
  if (list->GetItemText(row, TASK_COL_SPEED) != speed) list->SetItemText(row, TASK_COL_SPEED, speed);
  if (list->GetItemText(row, TASK_COL_REMAINING) != remaining) list->SetItemText(row, TASK_COL_REMAINING, remaining);
}

void CTaskManagerBase::WriteComment(IListView* list, const void* task, const CString& text) {
  const int row = FindRowByData(list, task);
  const CString shown = DisplayPathsIn(text);
  // The cell is compared with the text that DisplayPathsIn makes of the comment, not with the
  // stored comment, so an unchanged comment is not written again.
  if (row >= 0 && list->GetItemText(row, TASK_COL_COMMENT) != shown) list->SetItemText(row, TASK_COL_COMMENT, shown);
}

void CTaskManagerBase::LogFailure(const CString& name, const CString& reason, bool download) {
  WriteOperationLog(CString().Format(download ? u"下载任务 %s 出错: %s" : u"上传任务 %s 出错: %s", name, reason),
                    LOG_KIND_ERROR);
}
