#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/text/CString.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TreeView.h"
#include "transfer/tasks/DownloadTask.h"
#include "transfer/tasks/TaskManagerBase.h"
#include "transfer/tasks/TaskRows.h"
#include "xmlconfig/framework/XmlAttributes.h"

// Directory listings that a download manager makes at the same time.
inline constexpr int kListingsAtOnce = 4;
// Listed entries that one settling turns into tasks (the first settling of a listing: max_mission of
// them); the rest wait for the next settling, so that the first files of a large directory start while
// its other entries are still being added.
inline constexpr size_t kEntriesPerSettle = 1000;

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

  // A new task (state waiting) at the end of the list, with its record in the task document. Files of
  // 4 GiB or more cannot be tasks: the size is a 32-bit number here, as on the wire.
  CDownloadTask* AddTask(const CString& address, int port, const CString& user, const CString& password,
                         const CString& remote_path, int task_type, uint32_t filesize, const CString& local_path);
  // As AddTask, inserted before list position `position` (the parent directory task), with its record
  // next to the parent's.
  CDownloadTask* AddSubTask(const CString& address, int port, const CString& user, const CString& password,
                            const CString& remote_path, int task_type, uint32_t filesize, const CString& local_path,
                            int position);
  // One question before a download command writes over files of the user, also over those of the
  // sub-folders that its directory tasks list later: the files of the command's own listing and of
  // every listing below its directory tasks that would write over a file of the user are held, as
  // failed tasks, until the last of those directories is listed; then TakeOverwriteQuestion gives them
  // for one question. NewOverwriteQuestion opens one; JoinOverwriteQuestion puts a directory task (and
  // so the directories of its listing) under it; AddHeldTask adds a file task held for it.
  uint64_t NewOverwriteQuestion();
  void JoinOverwriteQuestion(uint64_t question, CDownloadTask* directory);
  // As AddTask, for a file that would write over a file of the user: failed in its record too, until
  // the answer.
  CDownloadTask* AddHeldTask(uint64_t question, const CString& address, int port, const CString& user,
                             const CString& password, const CString& remote_path, uint32_t filesize,
                             const CString& local_path);
  // A question whose directories are all listed: the local paths of its held tasks still in the list,
  // held still (failed, not started again). Each question is given once; one without such tasks is
  // dropped.
  struct PendingOverwrite {
    uint64_t question = 0;
    std::vector<CString> paths;
  };
  std::optional<PendingOverwrite> TakeOverwriteQuestion();
  // Yes: the tasks held for `question` wait to start; no: they leave the list, their records and rows.
  void AnswerOverwriteQuestion(uint64_t question, bool overwrite, IListView* list);
  // As AddTask, for a directory task of the task document. Its listings, and those of the directories
  // they add, leave out a listed file that the downloaded-files registry holds as downloaded from that
  // site and remote path into its local file, at the size that file has; any other file in the way is
  // the user's, as under a directory task that a command added.
  CDownloadTask* RestoreDirectoryTask(const CString& address, int port, const CString& user, const CString& password,
                                      const CString& remote_path, const CString& local_path);
  // Rebuilds a stored task at the end of the list; adds no record. A file task whose size cannot be
  // true (`filesize_text`: what the stored text held) fails with a log entry that says why, and never
  // runs (CDownloadTask::RefuseRecord).
  CDownloadTask* RestoreTask(const CString& address, int port, const CString& user, const CString& password,
                             const CString& remote_path, int task_type, uint32_t filesize, const CString& local_path,
                             uint32_t block_count, uint32_t write_count, const CString& comment, int state,
                             XmlIntText filesize_text = XmlIntText::kNumber);

  bool InsertRow(IListView* list, CDownloadTask* task);
  int InsertRowAt(IListView* list, int position, CDownloadTask* task);
  bool EnsureRow(IListView* list, CDownloadTask* task);
  bool UpdateRow(IListView* list, CDownloadTask* task);

  // Deletes the task (its destructor stores or removes its record); the caller removes its row.
  bool RemoveTask(CDownloadTask* task);
  // Swaps the task with its neighbour; false at the ends or when the task is not listed.
  bool MoveUp(CDownloadTask* task);
  bool MoveDown(CDownloadTask* task);

  // The tick: retries, refreshes rows, sums the speed, lets finished tasks leave, expands the
  // directories listed and starts waiting tasks (StartWaitingFileTasks).
  void OnTimer(IListView* list);
  // Writes every started task's progress into its record, while the tasks run.
  void CheckpointTasks();
  // What the tick does when tasks end, done as soon as a worker or a listing ended: the failures of
  // started tasks are logged, the finished tasks leave (with their rows), the listed directories are
  // expanded, then the waiting tasks start.
  void SettleEndedTasks(IListView* list);
  // Starts, in list order, the waiting file tasks while fewer than max_mission run (each with its row
  // in `list`, when given), and the listings of the waiting directory tasks, up to kListingsAtOnce at
  // a time, each on a thread of its own (CDirectoryListing), so that a tree is listed while its files
  // move. A file task whose local path another started task holds fails instead. Whoever adds tasks
  // calls it, so that they start at once. Before a file task added in this run starts for the first
  // time, the task document is written when its record may not be saved yet: a file of a task never
  // exists without its record on disk, and one save covers every task added before it. When that save
  // fails, the tasks whose records are not on disk wait for a later walk.
  void StartWaitingFileTasks(IListView* list);
  // Replaces each directory task whose listing is done by a task for each entry, inserted before it
  // (rows after its row), at most kEntriesPerSettle entries per call, and at most max_mission (at
  // least one) at the first call for a listing: a directory with entries left
  // keeps its listing and its record, and the task-end listener is told so that the next settling
  // follows at once. An entry that a file task of the list already downloads from the same remote
  // path into the same local file (its record was saved before a restart cut the expansion short) is
  // left out. A failed listing leaves the task failed, with its record, for
  // the start command. Entries whose name cannot be one plain component, or whose remote path does not
  // fit the request, are left out; a second entry of one name (ASCII case folded: a directory and a
  // file too) becomes a failed task, so that two tasks never write one file; so does a file entry
  // whose local file exists and is no task's: only the start command writes over it (under a restored
  // directory task, one the registry holds is left out: RestoreDirectoryTask).
  void ExpandListedDirectories(IListView* list);
  // Directory listings that are under way or wait to be expanded.
  bool HasListings() const { return !listing_tasks_.empty(); }

  uint32_t GetTotalSpeed() const { return total_speed_; }
  int GetTaskCount() const { return static_cast<int>(tasks_.size()); }
  CDownloadTask* GetTask(int index) const { return tasks_.at(static_cast<size_t>(index)).get(); }
  int IndexOf(const CDownloadTask* task) const;
  // True while the task is in the list (compares the pointer only: `task` may be gone).
  bool Contains(const CDownloadTask* task) const { return IndexOf(task) >= 0; }
  // A file task of the list writes the local file `path` (its own partial file, when it exists).
  bool HoldsLocalFile(const CString& path) const;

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
  // Lets a running task open a connection ahead only for a waiting file of its peer that will take it:
  // each of the waiting file tasks that take the next free slots (one for each running task, in list
  // order) lets one running task of its peer, in the order they started, open one.
  void OfferLinksAhead();
  // Starts the listing of directory task `index`; false when it was settled at once instead (failed,
  // or deleted as a site that lists nothing).
  bool BeginListing(IListView* list, size_t index);
  // What one expansion knows of its local folder: the names of the files in it and the local paths
  // that file tasks of the list write, each gathered when first needed.
  struct LocalFiles {
    std::optional<std::unordered_map<std::u16string, uint64_t>> present;  // name, size
    std::optional<std::unordered_set<std::u16string>> held;
  };
  // A directory task's expansion, across settlings: the next entry of its listing, the names taken,
  // the file tasks of the list when it began (remote path and local file), and the last task it added
  // (its row is the place for the next ones; null once that task left), and the downloads of the
  // downloaded-files registry (source and local file, size) when first needed.
  struct Expansion {
    size_t next = 0;
    std::unordered_set<std::u16string> local_names;
    LocalFiles local_files;
    std::optional<std::unordered_set<std::u16string>> existing;
    std::optional<std::unordered_map<std::u16string, uint32_t>> registered;
    CDownloadTask* last_added = nullptr;
  };
  // Inserts the tasks of up to `limit` further listed entries of directory task `index` before it;
  // gives how many tasks it inserted.
  size_t InsertListedEntries(IListView* list, size_t index, Expansion& expansion, size_t limit);
  // The size of file `name` in `folder` (ending with a backslash) when it exists and no file task of
  // the list writes it.
  std::optional<uint64_t> UsersFileSize(const CString& folder, const CString& name, LocalFiles& files) const;
  // The downloaded-files registry holds the file task of `info` as downloaded from its site and remote
  // path into its local file, at `local_size` bytes.
  bool DownloadedEarlier(const TaskInfo& info, uint64_t local_size, Expansion& expansion) const;
  // Writes a failed task's note to the operation log, and its row image.
  void ReportFailure(IListView* list, CDownloadTask* task);
  // Takes the task, about to be deleted, out of the lists kept beside tasks_.
  void Forget(CDownloadTask* task);
  // The directory task is listed, failed or gone: its question no longer waits for it.
  void LeaveOverwriteQuestion(const CDownloadTask* directory);
  // Holds the file task `file` for the question of the directory task `parent`; false when that
  // directory is under no question.
  bool HoldForOverwriteQuestion(const CDownloadTask* parent, CDownloadTask* file);

  // A deque: finished tasks leave from near the front of a long queue.
  std::deque<std::unique_ptr<CDownloadTask>> tasks_;
  // Kept beside tasks_, in the order they entered, so that settling a worker's end costs what runs, not
  // what waits: the file tasks that started, and the directory tasks with a listing.
  std::vector<CDownloadTask*> started_tasks_;
  std::vector<CDownloadTask*> listing_tasks_;
  // The expansions under way, by directory task.
  std::unordered_map<const CDownloadTask*, Expansion> expansions_;
  // Directory tasks in tasks_.
  int directory_tasks_ = 0;
  // The open overwrite questions: the directory tasks each still waits for and the file tasks it holds.
  struct OverwriteQuestionState {
    int directories = 0;
    std::vector<CDownloadTask*> held;
    bool given = false;  // by TakeOverwriteQuestion, waiting for its answer
  };
  std::map<uint64_t, OverwriteQuestionState> overwrite_questions_;
  std::map<const CDownloadTask*, uint64_t> question_of_directory_;
  // Directory tasks of the task document, and those their listings added.
  std::unordered_set<const CDownloadTask*> restored_directories_;
  // File tasks whose records were added since the task document was last known to be saved.
  std::unordered_set<const CDownloadTask*> unsaved_records_;
  uint64_t next_overwrite_question_ = 1;
  uint32_t total_speed_ = 0;
};
