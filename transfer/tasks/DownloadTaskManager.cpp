#include "transfer/tasks/DownloadTaskManager.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common/log/OperationLog.h"
#include "common/paths/FileHelpers.h"
#include "common/paths/PathHelpers.h"
#include "common/text/TextHelpers.h"
#include "platform/fs/FileFind.h"
#include "transfer/browse/BrowseNames.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/tasks/DirectoryListing.h"
#include "transfer/tasks/TaskEnd.h"
#include "transfer/tasks/TaskTick.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/framework/XmlText.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

uintptr_t RowData(const CDownloadTask* task) { return reinterpret_cast<uintptr_t>(task); }

bool IsRecent(uint32_t now, uint32_t tick) { return now - tick < GetTaskTimeLimits().activity_window_ms; }

// The source of a download: its peer's address and its remote path.
std::u16string SourceKey(const CString& address, const CString& remote) {
  std::u16string key = NoCaseKeyText(address);
  key += u'\0';
  key += PathKeyText(remote);
  return key;
}

// Why the size of a stored file task cannot be true, when it cannot: its text is no number, or one too
// large, or it is 0 while the file holds data. A download of such a record would empty the file and
// register it.
std::optional<CString> UntrueSizeNote(XmlIntText text, uint32_t filesize, const CString& local_path) {
  if (text == XmlIntText::kNotANumber) return CString(u"任务记录的文件大小不是数字, 没有下载: ") + local_path;
  if (text == XmlIntText::kOutOfRange) return CString(u"任务记录的文件大小超出范围, 没有下载: ") + local_path;
  if (filesize == 0 && GetFileSize64ByPath(local_path).value_or(0) > 0) {
    return CString(u"任务记录的文件大小为 0, 而文件不是空的, 没有下载: ") + local_path;
  }
  return std::nullopt;
}

// Writes the task document when records were added since its last save; false when that failed.
bool SaveAddedTaskRecords() {
  CTaskDocument& doc = CTaskDocument::Instance();
  doc.Lock();
  const bool added = doc.HasAddedRecords();
  doc.Unlock();
  return !added || SaveTaskRecordsNow();
}

// The local files that started file tasks write, gathered once per walk of the list when a task is
// about to start.
class StartedFilePaths {
 public:
  explicit StartedFilePaths(const std::vector<CDownloadTask*>& started) : started_(started) {}

  // Another started file task writes `task`'s local file.
  bool HeldByAnother(CDownloadTask& task) {
    if (!gathered_) {
      for (CDownloadTask* other : started_) Count(*other);
      gathered_ = true;
    }
    const auto it = holders_.find(PathKeyText(task.GetInfo()->save_pathname));
    return it != holders_.end() && it->second > (task.IsStarted() ? 1 : 0);
  }
  // `task`, a file task that had not started before, was just run.
  void NoteRun(CDownloadTask& task) {
    if (gathered_ && task.IsStarted()) Count(task);
  }

 private:
  void Count(CDownloadTask& task) { ++holders_[PathKeyText(task.GetInfo()->save_pathname)]; }

  const std::vector<CDownloadTask*>& started_;
  bool gathered_ = false;
  std::unordered_map<std::u16string, int> holders_;
};

}  // namespace

CDownloadTaskManager::~CDownloadTaskManager() {
  started_tasks_.clear();
  listing_tasks_.clear();
  overwrite_questions_.clear();
  question_of_directory_.clear();
  restored_directories_.clear();
  unsaved_records_.clear();
  expansions_.clear();
  for (std::unique_ptr<CDownloadTask>& task : tasks_) task.reset();
  tasks_.clear();
}

void CDownloadTaskManager::InsertTreeItem(ITreeView* tree, ITreeView::Handle parent) {
  if (tree == nullptr) return;
  tree->InsertItem(parent, u"正在下载的任务", 1, 1, NODE_DOWNLOAD_TASKS);
}

std::unique_ptr<CDownloadTask> CDownloadTaskManager::MakeTask(const CString& address, int port, const CString& user,
                                                              const CString& password, const CString& remote_path,
                                                              int task_type, uint32_t filesize,
                                                              const CString& local_path) const {
  auto task = std::make_unique<CDownloadTask>();
  TaskInfo* info = task->GetInfo();
  info->server_ip = address;
  info->server_port = port;
  info->username = user;
  info->password = password;
  info->filename = GetFileNameFromPath(remote_path);
  info->source_file = remote_path;
  info->save_pathname = local_path;
  info->task_type = task_type;
  info->filesize = filesize;
  info->block_count = PageCountForSize(filesize);
  info->comment = CString(u"源文件: ") + address + u" " + remote_path;
  return task;
}

CDownloadTask* CDownloadTaskManager::AddTask(const CString& address, int port, const CString& user,
                                             const CString& password, const CString& remote_path, int task_type,
                                             uint32_t filesize, const CString& local_path) {
  tasks_.push_back(MakeTask(address, port, user, password, remote_path, task_type, filesize, local_path));
  CDownloadTask* task = tasks_.back().get();
  if (task_type == TASK_DOWNLOAD_DIR) ++directory_tasks_;
  // The whole record at once, so that the task survives the end of the process from now on.
  AddDownloadTaskRecord(task->RecordValues());
  if (task_type == TASK_DOWNLOAD_FILE) unsaved_records_.insert(task);
  return task;
}

uint64_t CDownloadTaskManager::NewOverwriteQuestion() {
  const uint64_t question = next_overwrite_question_++;
  overwrite_questions_[question];
  return question;
}

void CDownloadTaskManager::JoinOverwriteQuestion(uint64_t question, CDownloadTask* directory) {
  auto it = overwrite_questions_.find(question);
  if (it == overwrite_questions_.end() || directory == nullptr || !Contains(directory) ||
      directory->GetInfo()->task_type != TASK_DOWNLOAD_DIR || question_of_directory_.count(directory) != 0) {
    return;
  }
  ++it->second.directories;
  question_of_directory_[directory] = question;
}

CDownloadTask* CDownloadTaskManager::AddHeldTask(uint64_t question, const CString& address, int port,
                                                 const CString& user, const CString& password,
                                                 const CString& remote_path, uint32_t filesize,
                                                 const CString& local_path) {
  auto it = overwrite_questions_.find(question);
  if (it == overwrite_questions_.end()) return nullptr;
  tasks_.push_back(MakeTask(address, port, user, password, remote_path, TASK_DOWNLOAD_FILE, filesize, local_path));
  CDownloadTask* task = tasks_.back().get();
  task->SetState(TASK_STATE_FAILED);
  AddDownloadTaskRecord(task->RecordValues());
  unsaved_records_.insert(task);
  it->second.held.push_back(task);
  return task;
}

bool CDownloadTaskManager::HoldForOverwriteQuestion(const CDownloadTask* parent, CDownloadTask* file) {
  auto directory = question_of_directory_.find(parent);
  if (directory == question_of_directory_.end()) return false;
  file->SetState(TASK_STATE_FAILED);
  overwrite_questions_[directory->second].held.push_back(file);
  return true;
}

void CDownloadTaskManager::LeaveOverwriteQuestion(const CDownloadTask* directory) {
  auto it = question_of_directory_.find(directory);
  if (it == question_of_directory_.end()) return;
  auto question = overwrite_questions_.find(it->second);
  if (question != overwrite_questions_.end()) --question->second.directories;
  question_of_directory_.erase(it);
}

std::optional<CDownloadTaskManager::PendingOverwrite> CDownloadTaskManager::TakeOverwriteQuestion() {
  for (auto it = overwrite_questions_.begin(); it != overwrite_questions_.end();) {
    if (it->second.directories > 0 || it->second.given) {
      ++it;
      continue;
    }
    PendingOverwrite pending{it->first, {}};
    for (CDownloadTask* task : it->second.held) {
      if (Contains(task) && task->GetState() == TASK_STATE_FAILED) {
        pending.paths.push_back(task->GetInfo()->save_pathname);
      }
    }
    if (!pending.paths.empty()) {
      it->second.given = true;
      return pending;
    }
    it = overwrite_questions_.erase(it);
  }
  return std::nullopt;
}

void CDownloadTaskManager::AnswerOverwriteQuestion(uint64_t question, bool overwrite, IListView* list) {
  auto it = overwrite_questions_.find(question);
  if (it == overwrite_questions_.end()) return;
  const std::vector<CDownloadTask*> held = std::move(it->second.held);
  overwrite_questions_.erase(it);
  for (CDownloadTask* task : held) {
    // Deleted, or started by the start command, while the question was up: no longer held.
    if (!Contains(task) || task->GetState() != TASK_STATE_FAILED) continue;
    if (overwrite) {
      task->SetState(TASK_STATE_WAITING);
      SetRowIcon(list, task, TaskStateIcon(TASK_STATE_WAITING));
      continue;
    }
    const TaskInfo info = *task->GetInfo();
    DeleteTaskAt(list, static_cast<size_t>(IndexOf(task)));
    RemoveDownloadTaskRecord(info.server_ip, info.filename, info.source_file);
  }
}

CDownloadTask* CDownloadTaskManager::AddSubTask(const CString& address, int port, const CString& user,
                                                const CString& password, const CString& remote_path, int task_type,
                                                uint32_t filesize, const CString& local_path, int position) {
  if (position < 0 || position >= static_cast<int>(tasks_.size())) return nullptr;
  const TaskInfo parent = *tasks_[static_cast<size_t>(position)]->GetInfo();
  auto it = tasks_.insert(tasks_.begin() + position,
                          MakeTask(address, port, user, password, remote_path, task_type, filesize, local_path));
  CDownloadTask* task = it->get();
  if (task_type == TASK_DOWNLOAD_DIR) ++directory_tasks_;
  AddDownloadChildTaskRecords({task->RecordValues()}, parent.server_ip, parent.filename, parent.source_file);
  if (task_type == TASK_DOWNLOAD_FILE) unsaved_records_.insert(task);
  return task;
}

CDownloadTask* CDownloadTaskManager::RestoreDirectoryTask(const CString& address, int port, const CString& user,
                                                          const CString& password, const CString& remote_path,
                                                          const CString& local_path) {
  CDownloadTask* task = AddTask(address, port, user, password, remote_path, TASK_DOWNLOAD_DIR, 0, local_path);
  if (task != nullptr) restored_directories_.insert(task);
  return task;
}

CDownloadTask* CDownloadTaskManager::RestoreTask(const CString& address, int port, const CString& user,
                                                 const CString& password, const CString& remote_path, int task_type,
                                                 uint32_t filesize, const CString& local_path, uint32_t block_count,
                                                 uint32_t write_count, const CString& comment, int state,
                                                 XmlIntText filesize_text) {
  std::unique_ptr<CDownloadTask> task =
      MakeTask(address, port, user, password, remote_path, task_type, filesize, local_path);
  TaskInfo* info = task->GetInfo();
  info->block_count = block_count;
  info->write_count = write_count;
  info->comment = comment;
  task->SetState(state);
  if (task_type == TASK_DOWNLOAD_DIR) ++directory_tasks_;
  tasks_.push_back(std::move(task));
  CDownloadTask* restored = tasks_.back().get();
  if (task_type == TASK_DOWNLOAD_FILE) {
    if (std::optional<CString> note = UntrueSizeNote(filesize_text, filesize, local_path)) {
      restored->RefuseRecord(*note);
      ReportFailure(nullptr, restored);
    }
  }
  return restored;
}

std::vector<CString> CDownloadTaskManager::RowColumns(CDownloadTask* task) const {
  const TaskInfo* info = task->GetInfo();
  std::vector<CString> columns(TASK_COL_COUNT);
  columns[TASK_COL_NAME] = info->filename;
  if (info->task_type != TASK_DOWNLOAD_FILE) columns[TASK_COL_NAME] += u" <DIR>";
  if (info->filesize != 0) columns[TASK_COL_SIZE] = FormatSizeText(info->filesize);
  columns[TASK_COL_BLOCKS] = IntToText(static_cast<int>(info->block_count));
  columns[TASK_COL_SOURCE] = DisplayPath(info->source_file);
  columns[TASK_COL_COMMENT] = info->server_ip;
  return columns;
}

int CDownloadTaskManager::InsertRowWithDone(IListView* list, int position, CDownloadTask* task, bool use_write_count) {
  if (list == nullptr || task == nullptr) return -1;
  std::vector<CString> columns = RowColumns(task);
  const int state = task->GetState();
  if (state == TASK_STATE_PAUSED || state == TASK_STATE_FAILED) {
    const TaskInfo* info = task->GetInfo();
    const uint32_t done = !use_write_count && task->IsStarted() ? task->GetBytesDone() : info->write_count;
    columns[TASK_COL_DONE] = FormatSizeText(done);
    columns[TASK_COL_PERCENT] = TaskPercentText(done, info->filesize);
  }
  const int row = list->InsertRow(position, columns, TaskStateIcon(state), RowData(task));
  if (row >= 0) task->SetRowIndex(row);
  return row;
}

bool CDownloadTaskManager::InsertRow(IListView* list, CDownloadTask* task) {
  if (list == nullptr || task == nullptr) return false;
  return InsertRowWithDone(list, list->GetRowCount(), task, false) >= 0;
}

int CDownloadTaskManager::InsertRowAt(IListView* list, int position, CDownloadTask* task) {
  return InsertRowWithDone(list, position, task, true);
}

bool CDownloadTaskManager::EnsureRow(IListView* list, CDownloadTask* task) {
  if (list == nullptr || task == nullptr) return false;
  if (FindRowByData(list, task) < 0 && !InsertRow(list, task)) return false;
  if (IsRecent(TaskTickNow(), task->GetLastActivityTick())) SetRowIcon(list, task, TaskStateIcon(task->GetState()));
  return true;
}

bool CDownloadTaskManager::UpdateRow(IListView* list, CDownloadTask* task) {
  if (task == nullptr) return false;
  const TaskInfo* info = task->GetInfo();
  const uint32_t min_elapsed = GetTaskTimeLimits().speed_min_elapsed_ms;
  // The figures are read under the task's lock, the row is written outside it.
  const uint32_t elapsed = TaskTickNow() - task->GetStartTick();
  const uint32_t done = task->GetBytesDone();
  if (list == nullptr) return true;
  const int row = FindRowByData(list, task);
  if (row < 0) return InsertRow(list, task);
  const int running_image = TaskStateIcon(TASK_STATE_RUNNING);
  if (list->GetItemImage(row) != running_image) list->SetItemImage(row, running_image);
  if (elapsed > min_elapsed) {
    list->SetItemText(row, TASK_COL_ELAPSED, FormatDurationText(elapsed));
    list->SetItemText(row, TASK_COL_DONE, FormatSizeText(done));
    list->SetItemText(row, TASK_COL_PERCENT, TaskPercentText(done, info->filesize));
  }
  return true;
}

int CDownloadTaskManager::IndexOf(const CDownloadTask* task) const {
  for (size_t i = 0; i < tasks_.size(); ++i) {
    if (tasks_[i].get() == task) return static_cast<int>(i);
  }
  return -1;
}

std::optional<uint64_t> CDownloadTaskManager::UsersFileSize(const CString& folder, const CString& name,
                                                            LocalFiles& files) const {
  if (!files.present) {
    // One listing of the folder, not one look per entry.
    files.present.emplace();
    CFileFind find;
    for (bool more = find.FindFile(folder + u"*.*"); more;) {
      more = find.FindNextFile();
      // A symbolic link, whatever it leads to, is the user's entry.
      if ((!find.IsDirectory() || find.IsSymbolicLink()) && !find.IsDots()) {
        files.present->emplace(find.GetFileName().str(), find.GetLength());
      }
    }
  }
  const auto present = files.present->find(name.str());
  if (present == files.present->end()) return std::nullopt;
  if (!files.held) {
    files.held.emplace();
    for (const std::unique_ptr<CDownloadTask>& task : tasks_) {
      if (task->GetInfo()->task_type == TASK_DOWNLOAD_FILE) {
        files.held->insert(PathKeyText(task->GetInfo()->save_pathname));
      }
    }
  }
  if (files.held->count(PathKeyText(folder + name)) != 0) return std::nullopt;
  return present->second;
}

bool CDownloadTaskManager::DownloadedEarlier(const TaskInfo& info, uint64_t local_size, Expansion& expansion) const {
  if (!expansion.registered) {
    expansion.registered.emplace();
    CDownloadedFiles& registry = CDownloadedFiles::Instance();
    registry.Lock();
    for (int i = 0; i < registry.GetCount(); ++i) {
      const DownloadedFileRecord& record = registry.GetRecord(i);
      // The latest download of a file is the one its size must match.
      expansion.registered->insert_or_assign(
          SourceKey(record.server_ip, record.source_path) + u'\0' + PathKeyText(record.local_path), record.size);
    }
    registry.Unlock();
  }
  const auto found =
      expansion.registered->find(SourceKey(info.server_ip, info.source_file) + u'\0' + PathKeyText(info.save_pathname));
  return found != expansion.registered->end() && found->second == local_size;
}

bool CDownloadTaskManager::HoldsLocalFile(const CString& path) const {
  const std::u16string key = PathKeyText(path);
  return std::any_of(tasks_.begin(), tasks_.end(), [&key](const std::unique_ptr<CDownloadTask>& task) {
    return task->GetInfo()->task_type == TASK_DOWNLOAD_FILE && PathKeyText(task->GetInfo()->save_pathname) == key;
  });
}

bool CDownloadTaskManager::RemoveTask(CDownloadTask* task) {
  const int index = IndexOf(task);
  if (index < 0) return false;
  std::unique_ptr<CDownloadTask> owned = std::move(tasks_[static_cast<size_t>(index)]);
  tasks_.erase(tasks_.begin() + index);
  Forget(owned.get());
  owned.reset();
  return true;
}

bool CDownloadTaskManager::MoveUp(CDownloadTask* task) {
  const int index = IndexOf(task);
  if (index <= 0 || tasks_.size() < 2) return false;
  std::swap(tasks_[static_cast<size_t>(index)], tasks_[static_cast<size_t>(index - 1)]);
  return true;
}

bool CDownloadTaskManager::MoveDown(CDownloadTask* task) {
  const int index = IndexOf(task);
  if (index < 0 || index + 1 >= static_cast<int>(tasks_.size())) return false;
  std::swap(tasks_[static_cast<size_t>(index)], tasks_[static_cast<size_t>(index + 1)]);
  return true;
}

bool CDownloadTaskManager::BeginListing(IListView* list, size_t index) {
  CDownloadTask* task = tasks_[index].get();
  const TaskInfo& info = *task->GetInfo();
  if (!EnsureDirectory(info.save_pathname)) {
    // Kept, failed, with its record: the start command tries the directory again.
    task->FailWith(CString(u"无法创建目录: ") + info.save_pathname);
    LeaveOverwriteQuestion(task);
    ReportFailure(list, task);
    return false;
  }
  if (info.server_ip.IsEmpty() || info.username.IsEmpty() || info.server_port < 1) {
    // A site that cannot be asked lists nothing: the directory is done.
    task->Run();
    DeleteTaskAt(list, index);
    return false;
  }
  // The UI thread is the only one that changes the record, so it reads it without the task's lock.
  const TaskLogin login{info.server_ip, info.server_port, info.username, info.password};
  task->SetListing(std::make_unique<CDirectoryListing>(login, AddTrailingBackslash(info.source_file)));
  listing_tasks_.push_back(task);
  return true;
}

size_t CDownloadTaskManager::InsertListedEntries(IListView* list, size_t index, Expansion& expansion, size_t limit) {
  CDownloadTask* task = tasks_[index].get();
  const TaskInfo info = *task->GetInfo();
  const CDirectoryListing& listing = *task->GetListing();
  const CString remote_base = AddTrailingBackslash(info.source_file);
  const CString local_base = AddTrailingBackslash(info.save_pathname);
  const size_t count = std::min({listing.names().size(), listing.is_file().size(), listing.sizes().size()});
  const size_t end = expansion.next + std::min(limit, count - expansion.next);
  const auto download_key = [](const CString& address, const CString& remote, const CString& local) {
    std::u16string key = SourceKey(address, remote);
    key += u'\0';
    key += PathKeyText(local);
    return key;
  };
  const bool restored = restored_directories_.count(task) != 0;
  if (!expansion.existing) {
    expansion.existing.emplace();
    for (const std::unique_ptr<CDownloadTask>& other : tasks_) {
      const TaskInfo& held = *other->GetInfo();
      if (held.task_type == TASK_DOWNLOAD_FILE) {
        expansion.existing->insert(download_key(held.server_ip, held.source_file, held.save_pathname));
      }
    }
  }
  std::vector<std::unique_ptr<CDownloadTask>> made;
  std::vector<TaskRecordValues> records;
  made.reserve(end - expansion.next);
  records.reserve(end - expansion.next);
  for (; expansion.next < end; ++expansion.next) {
    const size_t i = expansion.next;
    const CString& name = listing.names()[i];
    // Each entry must stay one component inside the task's own folder, and its remote path must fit
    // the request (a directory's listing adds a backslash).
    if (!IsTransferableName(name.view())) continue;
    const bool file = listing.is_file()[i] != 0;
    const CString remote = remote_base + name;
    if (remote.GetLength() + (file ? 0 : 1) > PEER_PATH_UNITS) continue;
    if (file && expansion.existing->count(download_key(info.server_ip, remote, local_base + name)) > 0) continue;
    if (!file) ++directory_tasks_;
    std::unique_ptr<CDownloadTask> sub =
        MakeTask(info.server_ip, info.server_port, info.username, info.password, remote,
                 file ? TASK_DOWNLOAD_FILE : TASK_DOWNLOAD_DIR, file ? listing.sizes()[i] : 0, local_base + name);
    // A file system that folds case would make two such names one file.
    const bool repeated = !expansion.local_names.insert(NoCaseKeyText(name)).second;
    const std::optional<uint64_t> users_size =
        repeated || !file ? std::nullopt : UsersFileSize(local_base, name, expansion.local_files);
    if (repeated) {
      sub->FailWith(CString(u"文件名重复, 不能下载: ") + local_base + name);
    } else if (users_size && restored && DownloadedEarlier(*sub->GetInfo(), *users_size, expansion)) {
      // The run that stored this directory task downloaded it: the registry holds it from this site
      // and path, at the size the file has.
      continue;
    } else if (users_size) {
      // Held for the question of the command that listed it, else nobody asked the user about this
      // file: the task waits, failed, for the start command.
      if (!HoldForOverwriteQuestion(task, sub.get())) {
        sub->FailWith(CString(u"文件已经存在, 没有覆盖: ") + local_base + name);
      }
    } else if (!file) {
      if (restored) restored_directories_.insert(sub.get());
      if (question_of_directory_.count(task) != 0) {
        question_of_directory_[sub.get()] = question_of_directory_[task];
        ++overwrite_questions_[question_of_directory_[task]].directories;
      }
    }
    records.push_back(sub->RecordValues());
    if (file) unsaved_records_.insert(sub.get());
    made.push_back(std::move(sub));
  }
  if (made.empty()) return 0;
  AddDownloadChildTaskRecords(records, info.server_ip, info.filename, info.source_file);
  // After the rows of the entries added before, or right after the directory's row.
  int row = expansion.last_added != nullptr ? FindRowByData(list, expansion.last_added) : -1;
  if (row < 0) row = FindRowByData(list, task);
  int next_row = row >= 0 ? row + 1 : 0;
  for (const std::unique_ptr<CDownloadTask>& sub : made) {
    const int inserted = InsertRowAt(list, next_row, sub.get());
    if (inserted >= 0) next_row = inserted + 1;
    if (sub->GetState() == TASK_STATE_FAILED) ReportFailure(list, sub.get());
  }
  expansion.last_added = made.back().get();
  const size_t added = made.size();
  tasks_.insert(tasks_.begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(made.begin()),
                std::make_move_iterator(made.end()));
  return added;
}

void CDownloadTaskManager::ExpandListedDirectories(IListView* list) {
  // In list order, as their entries' tasks are placed.
  std::vector<CDownloadTask*> done;
  for (CDownloadTask* task : listing_tasks_) {
    if (task->GetListing()->IsDone()) done.push_back(task);
  }
  std::sort(done.begin(), done.end(),
            [this](const CDownloadTask* a, const CDownloadTask* b) { return IndexOf(a) < IndexOf(b); });
  size_t budget = kEntriesPerSettle;
  bool entries_left = false;
  for (CDownloadTask* task : done) {
    if (!task->GetListing()->Succeeded()) {
      // Kept, failed, with its record: the start command lists it again.
      std::erase(listing_tasks_, task);
      task->SetListing(nullptr);
      task->SetState(TASK_STATE_FAILED);
      LeaveOverwriteQuestion(task);
      SetRowIcon(list, task, TaskStateIcon(TASK_STATE_FAILED));
      continue;
    }
    if (budget == 0) {
      entries_left = true;
      continue;
    }
    const size_t index = static_cast<size_t>(IndexOf(task));
    Expansion& expansion = expansions_[task];
    const size_t before = expansion.next;
    // A listing's first settling takes only as many entries as can start at once, so that its first
    // files wait for the save of a few records, not of a thousand.
    const size_t limit = before == 0 ? std::min(budget, static_cast<size_t>(std::max(GetMaxMission(), 1))) : budget;
    const size_t added = InsertListedEntries(list, index, expansion, limit);
    budget -= expansion.next - before;
    const CDirectoryListing& listing = *task->GetListing();
    if (expansion.next < std::min({listing.names().size(), listing.is_file().size(), listing.sizes().size()})) {
      entries_left = true;
      continue;
    }
    std::erase(listing_tasks_, task);
    expansions_.erase(task);
    task->SetListing(nullptr);
    task->Run();
    DeleteTaskAt(list, index + added);
  }
  if (entries_left) NotifyTaskWorkerEnded();
}

void CDownloadTaskManager::ReportFailure(IListView* list, CDownloadTask* task) {
  if (std::optional<CString> note = task->TakeFailureNote()) WriteOperationLog(*note, LOG_KIND_ERROR);
  SetRowIcon(list, task, TaskStateIcon(task->GetState()));
}

void CDownloadTaskManager::DeleteTaskAt(IListView* list, size_t index) {
  std::unique_ptr<CDownloadTask> task = std::move(tasks_[index]);
  tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(index));
  Forget(task.get());
  DeleteRowByData(list, task.get());
  task.reset();
}

void CDownloadTaskManager::Forget(CDownloadTask* task) {
  std::erase(started_tasks_, task);
  std::erase(listing_tasks_, task);
  LeaveOverwriteQuestion(task);
  restored_directories_.erase(task);
  unsaved_records_.erase(task);
  // Its address may come back as another task's.
  for (auto& [question, state] : overwrite_questions_) std::erase(state.held, task);
  expansions_.erase(task);
  for (auto& [directory, expansion] : expansions_) {
    if (expansion.last_added == task) expansion.last_added = nullptr;
  }
  if (task->GetInfo()->task_type == TASK_DOWNLOAD_DIR) --directory_tasks_;
}

void CDownloadTaskManager::OnTimer(IListView* list) {
  total_speed_ = 0;
  if (tasks_.empty()) return;
  int running = 0;
  int finished = 0;
  // Each tick takes in again the tasks started in other ways than StartWaitingFileTasks (a direct Run).
  started_tasks_.clear();
  for (const std::unique_ptr<CDownloadTask>& owned : tasks_) {
    CDownloadTask* task = owned.get();
    if (task->IsStarted() && task->GetInfo()->task_type == TASK_DOWNLOAD_FILE) started_tasks_.push_back(task);
    if (!task->IsStarted()) {
      if (task->GetRowIndex() == -1) {
        InsertRow(list, task);
      } else {
        EnsureRow(list, task);
      }
      continue;
    }
    EnsureRow(list, task);
    const uint32_t now = TaskTickNow();
    const TaskInfo* info = task->GetInfo();
    if (task->IsFinished()) {
      ++finished;
      continue;
    }
    const int state = task->GetState();
    const bool recent = IsRecent(now, task->GetLastActivityTick());
    if (state == TASK_STATE_RUNNING) {
      if (recent) UpdateRow(list, task);
      if (std::optional<uint32_t> rate = ShowRate(list, task)) total_speed_ += *rate;
      const int row = FindRowByData(list, task);
      // Retries go on whether or not the list shows the row; only its text needs the row.
      if (task->IsRetryDue()) {
        task->RetryOrFail();
        if (row >= 0) list->SetItemText(row, TASK_COL_RETRIES, IntToText(task->GetRetriesDone()));
      }
      ++running;
    } else if (state == TASK_STATE_PAUSED && recent) {
      SetRowIcon(list, task, TaskStateIcon(state));
      WriteRateColumns(list, task, std::nullopt, 0);
      const int row = FindRowByData(list, task);
      if (row >= 0) {
        const uint32_t done = task->GetBytesDone();
        list->SetItemText(row, TASK_COL_DONE, FormatSizeText(done));
        list->SetItemText(row, TASK_COL_PERCENT, TaskPercentText(done, info->filesize));
      }
    } else if (state == TASK_STATE_FAILED) {
      // A write that failed on a worker's thread is told here, once.
      if (std::optional<CString> note = task->TakeFailureNote()) WriteOperationLog(*note, LOG_KIND_ERROR);
      task->ReleaseFailedFile();
      if (recent) {
        SetRowIcon(list, task, TaskStateIcon(state));
        WriteRateColumns(list, task, std::nullopt, 0);
      }
    } else if (state == 3 && recent) {
      SetRowIcon(list, task, TaskStateIcon(state));
    }
    TellFailure(list, task, true);
  }

  if (finished > 0) RemoveFinishedTasks(list);
  ExpandListedDirectories(list);
  StartWaitingFileTasks(list);
}

void CDownloadTaskManager::RemoveFinishedTasks(IListView* list) {
  // Only a task that started can finish.
  std::vector<CDownloadTask*> finished;
  for (CDownloadTask* task : started_tasks_) {
    if (task->GetState() == TASK_STATE_FINISHED) finished.push_back(task);
  }
  for (CDownloadTask* task : finished) {
    // The last blocks must reach the file before the task leaves; a failed write leaves it failed.
    if (task->IsFinished() && task->WriteRemaining()) DeleteTaskAt(list, static_cast<size_t>(IndexOf(task)));
  }
}

void CDownloadTaskManager::StartWaitingFileTasks(IListView* list) {
  int running = 0;
  int listing = 0;
  for (const CDownloadTask* task : listing_tasks_) {
    if (!task->GetListing()->IsDone()) ++listing;
  }
  for (const CDownloadTask* task : started_tasks_) {
    if (task->GetState() == TASK_STATE_RUNNING) ++running;
  }
  const int max_mission = GetMaxMission();
  StartedFilePaths started(started_tasks_);
  // A save of added records failed in this walk: the tasks whose records are not on disk wait.
  bool records_unsaved = false;
  // Directory tasks not passed yet by the walk.
  int directories_ahead = directory_tasks_;
  // Past the point where neither a listing nor a file task can start, nothing changes.
  for (size_t i = 0;
       i < tasks_.size() && (running < max_mission || (listing < kListingsAtOnce && directories_ahead > 0));) {
    CDownloadTask* task = tasks_[i].get();
    const int type = task->GetInfo()->task_type;
    if (type == TASK_DOWNLOAD_DIR) --directories_ahead;
    const int state = task->GetState();
    const bool waiting = state == TASK_STATE_WAITING || state == TASK_STATE_RESUME;
    if (waiting && type == TASK_DOWNLOAD_DIR && task->GetListing() == nullptr && listing < kListingsAtOnce) {
      if (!BeginListing(list, i)) continue;  // failed in place, or gone
      ++listing;
    } else if (waiting && type == TASK_DOWNLOAD_FILE && running < max_mission) {
      if (list != nullptr && FindRowByData(list, task) < 0) InsertRow(list, task);
      if (started.HeldByAnother(*task)) {
        task->FailWith(CString(u"文件已被另一个任务使用: ") + task->GetInfo()->save_pathname);
      } else {
        const bool was_started = task->IsStarted() != 0;
        // Its first run makes its file, which it does only once its record is on disk. One save
        // covers every record added before it; a document that holds no added record was saved since
        // they were added. A save that failed is tried again at the next walk.
        if (!was_started && unsaved_records_.count(task) != 0) {
          if (records_unsaved || !SaveAddedTaskRecords()) {
            records_unsaved = true;
            ++i;
            continue;
          }
          unsaved_records_.clear();
        }
        if (task->Run() == TASK_STATE_RUNNING) ++running;
        if (!was_started && task->IsStarted()) {
          started_tasks_.push_back(task);
          started.NoteRun(*task);
        }
      }
      ReportFailure(list, task);
    }
    ++i;
  }
  OfferLinksAhead();
}

void CDownloadTaskManager::OfferLinksAhead() {
  std::vector<CDownloadTask*> running;
  for (CDownloadTask* task : started_tasks_) {
    if (task->GetState() == TASK_STATE_RUNNING) running.push_back(task);
  }
  std::vector<const TaskInfo*> next;
  for (size_t i = 0; i < tasks_.size() && next.size() < running.size(); ++i) {
    CDownloadTask* task = tasks_[i].get();
    const int state = task->GetState();
    if (task->GetInfo()->task_type == TASK_DOWNLOAD_FILE &&
        (state == TASK_STATE_WAITING || state == TASK_STATE_RESUME)) {
      next.push_back(task->GetInfo());
    }
  }
  for (CDownloadTask* task : running) {
    const TaskInfo& info = *task->GetInfo();
    const auto taker = std::find_if(next.begin(), next.end(), [&](const TaskInfo* waiting) {
      return waiting->server_port == info.server_port && waiting->server_ip.CompareNoCase(info.server_ip.view()) == 0;
    });
    if (task->SetOpenAhead(taker != next.end())) next.erase(taker);
  }
}

void CDownloadTaskManager::SettleEndedTasks(IListView* list) {
  // A write that failed on a worker's thread is told as soon as the worker ended, not only at a tick
  // (that may never come: a headless instance ends once no task is active).
  for (CDownloadTask* task : started_tasks_) {
    if (task->GetState() == TASK_STATE_FAILED) ReportFailure(list, task);
  }
  RemoveFinishedTasks(list);
  ExpandListedDirectories(list);
  StartWaitingFileTasks(list);
}

void CDownloadTaskManager::CheckpointTasks() {
  // Tasks that did not start in this run have nothing new to record.
  for (const std::unique_ptr<CDownloadTask>& task : tasks_) task->CheckpointProgress();
}
