#pragma once

// The instance core: one running instance of the program without its windows. The desktop program
// and the headless tools run the same steps in the same order:
//
//   LoadDocuments()        start-up: ACE, the log directory, the four documents, "应用程序启动"
//   StartService(address)  when start_service is on: listen_address, the share service, the
//                          discovery responder and the connection registry
//   RestoreTasks()         the unfinished tasks of the task document into the two managers
//   Tick(...)              every tick_ms: the managers' ticks, the speed text, the connection lists,
//                          the purge in seconds 31 to 35, the progress checkpoint and save (and a
//                          save of config\appconfig.xml again while its last one failed)
//   DeleteTasks()          as the main window closes: every task stopped and deleted, uploads first
//   SaveForExit()          as the main window closes: DeleteTasks and the documents saved by their rules
//   Shutdown()             SaveForExit again, the service stopped, "应用程序退出"
//
// The program directory is GetModuleDirectory(). What the window shows goes through the list and
// tree interfaces of platform/ui; choosing the service address (adapters, the dialog) is the
// caller's. Everything runs on the thread that owns the windows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/text/CString.h"
#include "platform/ui/ListView.h"
#include "transfer/tasks/DownloadTaskManager.h"
#include "transfer/tasks/UploadTaskManager.h"

// A progress checkpoint with its save runs once the time since the last one is this many times what
// that one took: its cost stays under 5 % of the time.
inline constexpr int kCheckpointCostFactor = 20;

// The second of the minute by local time.
int CurrentLocalSecond();

struct InstanceSettings {
  // The refresh tick's period; the caller's timer runs Tick at it.
  uint32_t tick_ms = 1200;
  // The share service's TCP and UDP ports in place of the options' server_port and udp_port, without
  // storing them; 0 lets the system choose one. For the headless tools and their tests.
  std::optional<uint16_t> tcp_port;
  std::optional<uint16_t> udp_port;
  // How long StartService waits for the accept loop to say whether it listens.
  uint32_t listen_wait_ms = 5000;
  // The clock of the purge window.
  std::function<int()> local_second = CurrentLocalSecond;
};

// The task list as the tick sees it: its control (null for a headless instance) and the mode it
// shows (1 download tasks, 2 upload tasks, 5 and 6 the serving connections).
struct TaskListState {
  IListView* list = nullptr;
  int mode = 0;
};

// The ports the share service got; 0 where a socket could not be bound.
struct ServicePorts {
  uint16_t tcp = 0;
  uint16_t udp = 0;
};

class CInstance {
 public:
  explicit CInstance(InstanceSettings settings = {});
  // Deletes the tasks that are left; the caller runs Shutdown before.
  ~CInstance();
  CInstance(const CInstance&) = delete;
  CInstance& operator=(const CInstance&) = delete;

  const InstanceSettings& settings() const { return settings_; }

  // Start-up up to the share service. Calls ACE::init; makes sure "log" exists first, so that what
  // loading logs reaches the log file; then "config" (a failure shows "创建目录 %s 失败!" and start-up
  // goes on), config\RemoteSite.xml and config\appconfig.xml (loaded, or built with their defaults and
  // saved when missing), task\client_task.xml under the task document's mutex when it exists (else
  // only "task" is made), task\downloaded.dat under the registry's lock when it exists; last
  // "应用程序启动" when "log" exists. A document that exists but does not load is moved aside by its
  // load and starts empty.
  void LoadDocuments();
  // The texts of the error and problem entries that LoadDocuments wrote to the operation log (a file
  // moved aside, a password that cannot be opened), oldest first, for the window to show once it is up.
  const std::vector<CString>& GetLoadWarnings() const { return load_warnings_; }

  // Starts the share service on `address`: stores it as listen_address, starts the accept loop on
  // server_port and waits until it listens (or cannot), starts the discovery responder on udp_port
  // with the discovery login (the default user's; empty when it is missing or disabled) and the port
  // the accept loop got, and creates the connection registry. The ports got; tcp 0 when nothing of this process listens
  // (another socket holds the port, or server_port is not a port).
  ServicePorts StartService(const CString& address);

  // Re-creates the unfinished tasks from the task document under its mutex: file downloads (403) and
  // file uploads (202) from their stored progress, directory tasks (402, 201) as new directory tasks
  // over their existing records (a download one as restored, RestoreDirectoryTask); records of other types are left
  // alone. Records that name no task type (0) are removed first, with one log entry. A stored state that no waiting
  // task has (running, finished) comes back as resume, so that the task runs and ends (ResumableTaskState).
  void RestoreTasks();

  // The refresh tick. With the task list (it exists): both managers' ticks, each given the list only
  // while it shows that manager's tasks; the connection list of mode 5 or 6 while the registry exists;
  // the task document saved when a record was added; the progress of the running tasks written into
  // their records and the task document and the downloaded-files registry saved when changed, when the
  // last of these took less than 1/kCheckpointCostFactor of the time since; gives the speed text of the
  // status bar. Without the task list it gives nothing. Either way, in seconds 31 to 35 of the minute
  // the registry's finished connections are purged.
  std::optional<CString> Tick(const std::optional<TaskListState>& task_list);

  // As soon as a task's worker thread ended (SetTaskWorkerEndListener tells the owner): each manager's
  // SettleEndedTasks, given the list only while it shows that manager's tasks. Everything else waits
  // for the tick.
  void SettleEndedTasks(const TaskListState& task_list);

  // As the main window closes: pauses every running task of both managers (their workers stop side by
  // side), then deletes every upload task and then every download task, each storing its progress or
  // removing its record.
  void DeleteTasks();

  // The documents as the program leaves them: DeleteTasks; config\RemoteSite.xml saved to its recorded
  // path, config\appconfig.xml only when modified (a file that failed to load and could not be moved
  // aside is never written over); the task document and the downloaded-files registry saved when
  // changed. The documents that could not be saved are kept for GetUnsavedDocuments. The window calls
  // it as it closes, so that a failure is told in it; Shutdown calls it again.
  void SaveForExit();
  // Shut-down: SaveForExit; the share service stopped and the connection registry destroyed when
  // StartService ran; "应用程序退出"; ACE::fini when LoadDocuments called ACE::init. Also right after a
  // start-up that ended early.
  void Shutdown();
  // The paths of the documents that the last SaveForExit could not save, for the caller to tell.
  const std::vector<CString>& GetUnsavedDocuments() const { return unsaved_documents_; }

  // The task document when a record was added since its last save, so that a task just added survives
  // the end of the process; a document that only restored tasks changed waits for the tick. False when
  // the save failed.
  bool SaveAddedRecords();

  CDownloadTaskManager& GetDownloadManager() { return downloads_; }
  CUploadTaskManager& GetUploadManager() { return uploads_; }

 private:
  // The task document when it changed and `due` or a record was added; before it the downloaded-files
  // registry, when it changed and `due`, or when it holds added records that the task document's write
  // waits for. False when a document could not be saved; the paths that failed are added to `failed`
  // when given.
  bool SaveTaskState(bool at_shutdown, bool due, std::vector<CString>* failed = nullptr);
  // The tick, SettleEndedTasks and SaveAddedRecords end with this: when the last save of the task
  // document, by any thread, failed, "保存文件 %s 失败!" in a message box (standard error without a
  // window), once until a save succeeds again. The failed write itself is in the operation log.
  void TellSaveFailure();

  InstanceSettings settings_;
  // Declared in this order so that destruction deletes the upload tasks first.
  CDownloadTaskManager downloads_;
  CUploadTaskManager uploads_;
  CString tasks_path_;
  CString downloaded_path_;
  std::vector<CString> load_warnings_;
  std::vector<CString> unsaved_documents_;
  bool ace_initialised_ = false;
  bool save_failure_told_ = false;
  bool service_started_ = false;
  // When the tick records progress and saves next.
  std::chrono::steady_clock::time_point next_checkpoint_{};
};

// The status bar's speed text: "下载 <size>/s" while the download manager holds a task and its speed
// is above 0, followed by "   上传 <size>/s" on the same rule for uploads; empty otherwise.
CString FormatTransferSpeedText(int download_tasks, uint32_t download_speed, int upload_tasks, uint32_t upload_speed);

// True in the seconds of the minute in which the finished serving connections are purged: 31 to 35.
bool IsPurgeSecond(int second);
