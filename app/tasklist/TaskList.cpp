/*
 * Drives one list control through seven modes: SetMode rebuilds columns and images through
 * BuildColumns, the fill methods load the lists filled once, and the On commands act on the
 * selected rows. Task rows carry their task's address as item data, which DownloadTaskOf and
 * UploadTaskOf hand back only after the set manager confirms it holds that task. Downloaded-file
 * rows carry a 1-based index into downloaded_keys_, which FillDownloadedFiles fills. The log and
 * the downloaded-files registry are touched only between their Lock and Unlock calls, and task
 * info only under a CTaskLock. Until SetTaskManagers has stored both managers, the task commands
 * find no task and do nothing.
 */
#include "app/tasklist/TaskList.h"

#include <algorithm>
#include <functional>

#include "common/log/OperationLog.h"
#include "common/paths/FileHelpers.h"
#include "common/paths/PathHelpers.h"
#include "common/text/TextHelpers.h"
#include "platform/fs/FileFind.h"
#include "platform/time/CTime.h"
#include "transfer/tasks/DownloadTaskManager.h"
#include "transfer/tasks/UploadTaskManager.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

// Waiting, paused and failed tasks may be deleted and moved; the others are busy or done.
bool IsIdleState(int state) {
  return state == TASK_STATE_WAITING || state == TASK_STATE_PAUSED || state == TASK_STATE_FAILED;
}

// The key of an entry's image in the file-icon list: one image for all directories and one per
// extension, except that each program and each file without an extension keeps its own.
CString FileIconKey(bool directory, const CString& display_name) {
  if (directory) return u"directory";
  const CString extension = GetFileExtension(display_name);
  // For example "a.txt" yields "txt", while "setup.exe" and "README" yield themselves, so two
  // programs never share one image.
  if (extension.IsEmpty() || extension.CompareNoCase(u"exe") == 0) return display_name;
  return extension;
}

// A log record's text: up to its first zero unit, and never past the record's text field.
CString LogRecordText(const OperationLogRecord& record) {
  const char16_t* end = std::find(record.text, record.text + OperationLogRecord::kTextUnits, u'\0');
  return CString(record.text, static_cast<int>(end - record.text));
}

// The row image of a log kind: the information and error icons; none for any other kind.
int LogKindImage(int kind) { return kind == LOG_KIND_INFO || kind == LOG_KIND_ERROR ? kLogFirstImage + kind : -1; }

// Pairs BeginBusy with EndBusy on every way out of a scope, including the continue taken when a
// removal fails; it cannot be copied, so the pair never runs twice.
class BusyScope {
 public:
  explicit BusyScope(ITaskListHost& host) : host_(host) { host_.BeginBusy(); }
  ~BusyScope() { host_.EndBusy(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  ITaskListHost& host_;
};

// Deletes the rows, highest first, so that no deletion moves a row still to be deleted.
void DeleteRows(IListView& list, std::vector<int> rows) {
  std::sort(rows.begin(), rows.end(), std::greater<int>());
  for (int row : rows) list.DeleteRow(row);
}

}  // namespace

// Modes 1 and 2 get the task menu, mode 4 the downloaded-files menu, and every other mode none.
TaskListMenu ContextMenuForMode(int mode) {
  if (mode == LIST_MODE_DOWNLOAD_TASKS || mode == LIST_MODE_UPLOAD_TASKS) return TaskListMenu::Tasks;
  if (mode == LIST_MODE_DOWNLOADED_FILES) return TaskListMenu::Downloaded;
  return TaskListMenu::None;
}

CTaskList::CTaskList(IListView& list, IFileIconList& file_icons, ITaskListHost& host, CLockedOperationLog& log,
                     CDownloadedFiles& downloaded)
    : list_(list), file_icons_(file_icons), host_(host), log_(log), downloaded_(downloaded) {}

void CTaskList::SetMode(int mode) {
  if (mode == mode_) return;
  mode_ = mode;
  BuildColumns(mode);
}

void CTaskList::SetTaskManagers(CDownloadTaskManager* downloads, CUploadTaskManager* uploads) {
  if (downloads != nullptr && uploads != nullptr && downloads != downloads_ && uploads != uploads_) {
    downloads_ = downloads;
    uploads_ = uploads;
  }
}

void CTaskList::DeleteAllRows() {
  // Walks from the last row down, so each index is still valid after the deletion before it.
  for (int row = list_.GetRowCount() - 1; row >= 0; --row) list_.DeleteRow(row);
}

void CTaskList::BuildColumns(int mode) {
  // Rows are deleted before the columns; a mode outside the list modes stops after the columns are
  // gone, keeping the image list already set.
  DeleteAllRows();
  while (list_.GetColumnCount() > 0) list_.DeleteColumn(0);
  if (!IsListMode(mode)) return;
  host_.UseImages(ImagesForMode(mode));
  int index = 0;
  for (const TaskListColumnSpec& column : ColumnsForMode(mode)) {
    // Columns go in in the spec's order, so spec column n is list column n, which the fixed column
    // numbers in ListDirectory match.
    list_.InsertColumn(index++, column.title, column.width, column.header_image);
  }
}

void CTaskList::ListDirectory(const CString& directory) {
  DeleteAllRows();
  int next_row = 0;
  CFileFind find;
  // The pattern is appended directly, so `directory` must end in its separator. FindNextFile is
  // called before the current entry is read; its result only decides whether another pass follows.
  for (bool more = find.FindFile(directory + u"*.*"); more;) {
    more = find.FindNextFile();
    // Hidden and system entries are not listed; the platform has no temporary attribute.
    if (find.IsDots() || find.IsHidden() || find.IsSystem()) continue;
    const CString name = find.GetFileName();
    const CString path = directory + name;
    const bool is_directory = find.IsDirectory();
    // Without shell information the row still appears, with no image and an empty type.
    const std::optional<ShellFileInfo> info = host_.GetShellFileInfo(path);
    int image = -1;
    CString type_name;
    if (info) {
      type_name = info->type_name;
      image = file_icons_.GetFileIconIndex(FileIconKey(is_directory, info->display_name), path);
    }
    // Item data is 0; next_row advances only on a successful insert, so a failed row leaves no
    // gap.
    const int row = list_.InsertRow(next_row, {name, type_name}, image, 0);
    if (row < 0) continue;
    ++next_row;
    // Directories get only name and type; files also get the size in column 2 and, when known, the
    // write time to the minute in column 3.
    if (is_directory) continue;
    list_.SetItemText(row, 2, FormatFileSizeText(path));
    if (const std::optional<time_t> written = find.GetLastWriteTime()) {
      list_.SetItemText(row, 3, CTime(*written).Format(u"%Y-%m-%d %H:%M"));
    }
  }
}

void CTaskList::FillDownloadedFiles() {
  DeleteAllRows();
  downloaded_.Lock();
  // The returned keys are kept so that each row's item data, a 1-based index, still finds its
  // record after the lock is released.
  downloaded_keys_ = downloaded_.FillListView(list_, file_icons_);
  downloaded_.Unlock();
}

void CTaskList::FillOperationLog() {
  DeleteAllRows();
  // Held for the whole walk; nothing here writes to the log.
  log_.Lock();
  int next_row = 0;
  for (const OperationLogRecord& record : log_.records()) {
    const int kind = record.kind;
    const std::vector<CString> columns = {LogKindText(kind), FormatDateTimeText(CTime(record.time)),
                                          DisplayPathsIn(LogRecordText(record))};
    // Rows get item data 0 and advance like the directory listing's; kinds other than information
    // and error get no image.
    if (list_.InsertRow(next_row, columns, LogKindImage(kind), 0) >= 0) ++next_row;
  }
  log_.Unlock();
}

CDownloadTask* CTaskList::DownloadTaskOf(uintptr_t data) const {
  auto* task = reinterpret_cast<CDownloadTask*>(data);
  // The cast reads nothing through the pointer; the address is handed back only when a manager is
  // set, it is non-zero and the manager's Contains accepts it.
  return downloads_ != nullptr && data != 0 && downloads_->Contains(task) ? task : nullptr;
}

CUploadTask* CTaskList::UploadTaskOf(uintptr_t data) const {
  auto* task = reinterpret_cast<CUploadTask*>(data);
  return uploads_ != nullptr && data != 0 && uploads_->Contains(task) ? task : nullptr;
}

int CTaskList::FirstSelectedRow() const {
  const std::vector<int> rows = list_.GetSelectedRows();
  return rows.empty() ? -1 : rows.front();
}

CDownloadTask* CTaskList::GetSelectedDownloadTask() const {
  if (mode_ != LIST_MODE_DOWNLOAD_TASKS) return nullptr;
  const int row = FirstSelectedRow();
  return row < 0 ? nullptr : DownloadTaskOf(list_.GetItemData(row));
}

CUploadTask* CTaskList::GetSelectedUploadTask() const {
  if (mode_ != LIST_MODE_UPLOAD_TASKS) return nullptr;
  const int row = FirstSelectedRow();
  return row < 0 ? nullptr : UploadTaskOf(list_.GetItemData(row));
}

void CTaskList::OnStartTask() {
  if (!IsTaskMode()) return;
  // Acts on every selected row, unlike pause, which acts on the first one only; waiting and
  // running tasks are left as they are.
  for (int row : list_.GetSelectedRows()) {
    const uintptr_t data = list_.GetItemData(row);
    if (mode_ == LIST_MODE_DOWNLOAD_TASKS) {
      CDownloadTask* task = DownloadTaskOf(data);
      if (task == nullptr) continue;
      const int state = task->GetState();
      if (state == TASK_STATE_PAUSED || state == TASK_STATE_FAILED) task->SetState(TASK_STATE_RESUME);
    } else {
      CUploadTask* task = UploadTaskOf(data);
      if (task == nullptr) continue;
      const int state = task->GetState();
      if (state == TASK_STATE_PAUSED || state == TASK_STATE_FAILED) task->Start(TASK_STATE_RESUME);
    }
  }
}

void CTaskList::OnPauseTask() {
  if (!IsTaskMode()) return;
  const int row = FirstSelectedRow();
  if (row < 0) return;
  const uintptr_t data = list_.GetItemData(row);
  if (mode_ == LIST_MODE_DOWNLOAD_TASKS) {
    CDownloadTask* task = DownloadTaskOf(data);
    // A running download is paused only once IsStarted reports it started; an upload needs only
    // the running state.
    if (task != nullptr && task->GetState() == TASK_STATE_RUNNING && task->IsStarted()) task->Pause();
  } else {
    CUploadTask* task = UploadTaskOf(data);
    if (task != nullptr && task->GetState() == TASK_STATE_RUNNING) task->Pause();
  }
}

void CTaskList::OnDeleteTask() {
  if (!IsTaskMode()) return;
  std::vector<int> deleted;
  for (int row : list_.GetSelectedRows()) {
    const uintptr_t data = list_.GetItemData(row);
    if (mode_ == LIST_MODE_DOWNLOAD_TASKS) {
      CDownloadTask* task = DownloadTaskOf(data);
      // Only idle tasks are removed; a busy or finished row is skipped and stays in the list.
      if (task == nullptr || !IsIdleState(task->GetState())) continue;
      // The record's key, read before the task is destroyed.
      const TaskInfo info = *task->GetInfo();
      {
        BusyScope busy(host_);  // the removal waits for the task's workers
        // A failed removal keeps both the stored record and the row.
        if (!downloads_->RemoveTask(task)) continue;
      }
      RemoveDownloadTaskRecord(info.server_ip, info.filename, info.source_file);
    } else {
      CUploadTask* task = UploadTaskOf(data);
      if (task == nullptr || !IsIdleState(task->GetState())) continue;
      const TaskInfo info = *task->GetInfo();
      {
        BusyScope busy(host_);
        if (!uploads_->RemoveTask(task)) continue;
      }
      RemoveUploadTaskRecord(info.server_ip, info.filename);
    }
    // Rows are collected and deleted after the loop, since deleting here would shift the indices
    // of the selected rows still to come.
    deleted.push_back(row);
  }
  DeleteRows(list_, std::move(deleted));
}

void CTaskList::OnMoveTaskUp() { MoveSelectedTask(-1); }

void CTaskList::OnMoveTaskDown() { MoveSelectedTask(+1); }

void CTaskList::MoveSelectedTask(int step) {
  if (!IsTaskMode()) return;
  const int row = FirstSelectedRow();
  if (row < 0) return;
  // The first row cannot go up and the last cannot go down; either case leaves manager and list
  // unchanged.
  if (step < 0 ? row == 0 : row == list_.GetRowCount() - 1) return;
  const uintptr_t data = list_.GetItemData(row);
  if (mode_ == LIST_MODE_DOWNLOAD_TASKS) {
    CDownloadTask* task = DownloadTaskOf(data);
    if (task == nullptr || !IsIdleState(task->GetState())) return;
    // The list row moves only after the manager's move succeeds, so the rows keep the manager's
    // order.
    if (!(step < 0 ? downloads_->MoveUp(task) : downloads_->MoveDown(task))) return;
  } else {
    CUploadTask* task = UploadTaskOf(data);
    if (task == nullptr || !IsIdleState(task->GetState())) return;
    if (!(step < 0 ? uploads_->MoveUp(task) : uploads_->MoveDown(task))) return;
  }
  // Up: the copy goes above the row, which then sits one lower; down: the copy goes below the next row.
  if (step < 0) {
    MoveRow(row, row - 1);
  } else {
    // With rows 0 to 4 and row 2 moving down, the copy goes in at 4, row 2 is deleted, and the
    // copy ends at 3.
    MoveRow(row, row + 2);
  }
}

void CTaskList::MoveRow(int from, int to) {
  std::vector<CString> texts;
  for (int column = 0; column < list_.GetColumnCount(); ++column) texts.push_back(list_.GetItemText(from, column));
  // The copy keeps the original's image and item data, so a task row still names the same task.
  const int row = list_.InsertRow(to, texts, list_.GetItemImage(from), list_.GetItemData(from));
  if (row < 0) return;
  list_.SelectRow(row);
  // An insert above `from` pushes the original down by one, hence from + 1; an insert below leaves
  // it at `from`.
  list_.DeleteRow(row < from ? from + 1 : from);
}

void CTaskList::OnTaskProperties() {
  CDownloadTask* download = GetSelectedDownloadTask();
  CUploadTask* upload = download == nullptr ? GetSelectedUploadTask() : nullptr;
  CTransferTask* task = download != nullptr ? static_cast<CTransferTask*>(download) : upload;
  if (task == nullptr) return;
  TaskInfo before;
  {
    CTaskLock lock(*task);
    // The info is copied under the task's lock, and the sheet is then shown with the lock
    // released.
    before = *task->GetInfo();
  }
  TaskSheetFields fields;
  fields.category = download != nullptr ? 0 : 1;
  fields.source_file = before.source_file;
  fields.save_as = before.save_pathname;
  fields.threads = task->GetRunningThreadCount();
  fields.server = before.server_ip;
  fields.port = static_cast<unsigned>(before.server_port);
  fields.user_name = before.username;
  fields.password = before.password;
  if (!host_.ShowTaskSheet(fields)) return;
  // The ticks ran while the sheet was up: the task may have finished and been deleted meanwhile.
  const bool held = download != nullptr ? downloads_ != nullptr && downloads_->Contains(download)
                                        : uploads_ != nullptr && uploads_->Contains(upload);
  if (!held) return;
  // Workers take these when they connect, under the same lock.
  CTaskLock lock(*task);
  TaskInfo* info = task->GetInfo();
  // If the task's server address or file name no longer match the copy, nothing is written; only
  // port, user name and password are ever taken from the sheet.
  if (info->server_ip != before.server_ip || info->filename != before.filename) return;
  info->server_port = static_cast<int>(fields.port);
  info->username = fields.user_name;
  info->password = fields.password;
}

void CTaskList::OnDownloadedProperties() {
  TaskSheetFields fields;
  fields.category = 2;
  // Shows the sheet on its downloaded-file page with empty fields; whether it closed with OK is
  // not used.
  host_.ShowTaskSheet(fields);
}

void CTaskList::OnDeleteDownloaded() {
  if (mode_ != LIST_MODE_DOWNLOADED_FILES) return;
  std::vector<int> deleted;
  for (int row : list_.GetSelectedRows()) {
    // Rows whose item data names no kept key are skipped and stay.
    const CDownloadedFileList::RecordKey* key = DownloadedKeyOf(row);
    if (key == nullptr) continue;
    downloaded_.Lock();
    // downloaded_keys_ is not shortened, so the rows that remain still find their records by
    // index.
    downloaded_.Remove(key->filename, key->local_path);
    downloaded_.Unlock();
    deleted.push_back(row);
  }
  DeleteRows(list_, std::move(deleted));
}

const CDownloadedFileList::RecordKey* CTaskList::DownloadedKeyOf(int row) const {
  const uintptr_t data = list_.GetItemData(row);
  // Item data is 1-based: 0 names no record, data 3 gives downloaded_keys_[2], and a value past
  // the vector's size gives nothing.
  if (data == 0 || data > downloaded_keys_.size()) return nullptr;
  return &downloaded_keys_[data - 1];
}

std::optional<CString> CTaskList::SelectedDownloadedPath() const {
  if (mode_ != LIST_MODE_DOWNLOADED_FILES) return std::nullopt;
  const int row = FirstSelectedRow();
  const CDownloadedFileList::RecordKey* key = row < 0 ? nullptr : DownloadedKeyOf(row);
  // An empty stored path, or a file no longer on disk, gives nothing, so neither open command
  // reaches the host.
  if (key == nullptr || key->local_path.IsEmpty() || !FileExists(key->local_path)) return std::nullopt;
  return key->local_path;
}

void CTaskList::OnOpenDownloadedFile() {
  if (const std::optional<CString> path = SelectedDownloadedPath()) host_.OpenFile(*path);
}

void CTaskList::OnOpenContainingFolder() {
  if (const std::optional<CString> path = SelectedDownloadedPath()) host_.ShowInFolder(*path);
}

void CTaskList::OnClearLog() {
  if (mode_ != LIST_MODE_OPERATION_LOG) return;
  log_.Lock();
  log_.Clear();
  log_.Unlock();
  DeleteAllRows();
}
