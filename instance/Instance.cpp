#include "instance/Instance.h"

#include <ace/Init_ACE.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <utility>

#include "common/log/OperationLog.h"
#include "common/paths/FileHelpers.h"
#include "common/tasks/TaskTypes.h"
#include "common/text/TextHelpers.h"
#include "platform/ui/MessageBox.h"
#include "transfer/discovery/LanSearchHandler.h"
#include "transfer/links/LinkAhead.h"
#include "transfer/service/NetworkService.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/tasks/TaskEnd.h"
#include "transfer/tasks/TransferTask.h"
#include "transfer/users/UserTable.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

// Makes the directory when it is missing; tells the user when that fails.
void MakeDirectory(const CString& path) {
  if (!FileExists(path) && !EnsureDirectory(path)) AfxMessageBox(FormatText(u"创建目录 %s 失败!", path));
}

size_t OperationLogSize() {
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  log.Lock();
  const size_t size = log.records().size();
  log.Unlock();
  return size;
}

// The error and problem entries among the newest `count` of the log, oldest first.
std::vector<CString> NewestWarnings(size_t count) {
  std::vector<CString> warnings;
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  log.Lock();
  const auto& records = log.records();
  for (size_t i = std::min(count, records.size()); i-- > 0;) {
    if (records[i].kind == LOG_KIND_ERROR || records[i].kind == LOG_KIND_PROBLEM) {
      warnings.push_back(CString(records[i].text));
    }
  }
  log.Unlock();
  return warnings;
}

template <typename Manager>
void PauseRunningTasks(Manager& manager) {
  for (int i = 0; i < manager.GetTaskCount(); ++i) {
    if (manager.GetTask(i)->GetState() == TASK_STATE_RUNNING) manager.GetTask(i)->Pause();
  }
}

template <typename Manager>
void DeleteAllTasks(Manager& manager) {
  while (manager.GetTaskCount() > 0) manager.RemoveTask(manager.GetTask(0));
}

// Where the task document of this process is written (set before any task runs).
CString g_task_document_path;

// Whether the last save of the task document failed; any thread that saves it sets it.
std::atomic<bool> g_task_save_failed{false};

// Writes the task document now, when it changed: an upload's first page waits for its record.
bool SaveTaskDocumentNow() {
  const bool saved = CTaskDocument::Instance().SaveChangesNow(g_task_document_path);
  g_task_save_failed = !saved;
  return saved;
}

}  // namespace

int CurrentLocalSecond() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_sec;
}

CString FormatTransferSpeedText(int download_tasks, uint32_t download_speed, int upload_tasks, uint32_t upload_speed) {
  CString text;
  if (download_tasks > 0 && download_speed > 0) text = u"下载 " + FormatSizeText(download_speed) + u"/s";
  if (upload_tasks > 0 && upload_speed > 0) text += u"   上传 " + FormatSizeText(upload_speed) + u"/s";
  return text;
}

bool IsPurgeSecond(int second) { return second > 30 && second < 36; }

CInstance::CInstance(InstanceSettings settings) : settings_(std::move(settings)) {}

CInstance::~CInstance() = default;

void CInstance::LoadDocuments() {
  ACE::init();
  ace_initialised_ = true;
  const CString dir = GetModuleDirectory();
  // Before anything is loaded, so that the log is opened on its file.
  const bool log_ready = EnsureDirectory(dir + u"\\log") != 0;
  const size_t log_before = OperationLogSize();

  MakeDirectory(dir + u"\\config");
  const CString sites_path = dir + u"\\config\\RemoteSite.xml";
  CSiteDocument& sites = CSiteDocument::Instance();
  if (!FileExists(sites_path)) {
    sites.BuildDefaults();
    sites.SaveXmlDocument(sites_path);
  } else {
    sites.Load(sites_path);
  }
  sites.SetFilePath(sites_path);

  const CString config_path = dir + u"\\config\\appconfig.xml";
  CAppConfigDocument& config = CAppConfigDocument::Instance();
  if (!FileExists(config_path)) {
    config.BuildDefaults();
    config.SaveXmlDocument(config_path);
  } else {
    config.Load(config_path);
  }
  config.SetFilePath(config_path);

  tasks_path_ = dir + u"\\task\\client_task.xml";
  g_task_document_path = tasks_path_;
  SetTaskRecordSaver(&SaveTaskDocumentNow);
  CTaskDocument& tasks = CTaskDocument::Instance();
  if (FileExists(tasks_path_)) {
    tasks.Lock();
    tasks.Load(tasks_path_);
    tasks.Unlock();
  } else {
    MakeDirectory(dir + u"\\task");
  }

  downloaded_path_ = dir + u"\\task\\downloaded.dat";
  CDownloadedFiles& downloaded = CDownloadedFiles::Instance();
  if (FileExists(downloaded_path_)) {
    downloaded.Lock();
    downloaded.Serialize(0, downloaded_path_);
    downloaded.Unlock();
  }
  tasks.Lock();
  tasks.SetDownloadedFiles(&downloaded, downloaded_path_);
  tasks.Unlock();

  const size_t log_after = OperationLogSize();
  load_warnings_ = NewestWarnings(log_after > log_before ? log_after - log_before : 0);
  if (log_ready) WriteOperationLog(u"应用程序启动", LOG_KIND_INFO);
}

ServicePorts CInstance::StartService(const CString& address) {
  SetListenAddress(address);
  service_started_ = true;
  // A stored port outside 1-65535 would be cut to another port by the socket address.
  const int tcp_port = settings_.tcp_port ? *settings_.tcp_port : GetServerPort();
  const int udp_port = settings_.udp_port ? *settings_.udp_port : GetUdpPort();
  if (!settings_.tcp_port && (tcp_port < 1 || tcp_port > 65535)) {
    WriteOperationLog(FormatText(u"网络服务无法监听 %s:%d", address, tcp_port), LOG_KIND_ERROR);
    return {};
  }
  CreateUserTable();
  CNetworkService& service = CNetworkService::Instance();
  ServicePorts ports;
  service.StartTcpService(address, static_cast<uint16_t>(tcp_port));
  ports.tcp = service.WaitTcpListening(settings_.listen_wait_ms);

  if (settings_.udp_port || (udp_port >= 1 && udp_port <= 65535)) {
    CString user;
    CString password;
    GetDiscoveryLogin(user, password);
    // Peers are told the port that really listens.
    const int announced_port = ports.tcp != 0 ? ports.tcp : tcp_port;
    service.StartUdpService(address, GetLocalSiteName(), static_cast<uint16_t>(announced_port),
                            static_cast<uint16_t>(udp_port), user, password);
    ports.udp = service.WaitUdpBound(settings_.listen_wait_ms);
  }
  CreateConnectionRegistry();
  return ports;
}

void CInstance::RestoreTasks() {
  CTaskDocument& doc = CTaskDocument::Instance();
  doc.Lock();
  // A record that names no task (only its key, left by a crash in an older version) is no task.
  if (const int removed = doc.RemoveUntypedRecords(); removed > 0) {
    WriteOperationLog(FormatText(u"任务记录不完整, 已删除 %d 条", removed), LOG_KIND_PROBLEM);
  }
  const int download_count = doc.GetDownloadTaskCount();
  for (int i = 0; i < download_count; ++i) {
    const CTaskNode* r = doc.GetDownloadTask(i);
    if (r == nullptr) continue;
    if (r->GetTaskType() == TASK_DOWNLOAD_FILE) {
      downloads_.RestoreTask(r->GetServerIp(), r->GetServerPort(), r->GetUsername(), r->GetPassword(),
                             r->GetSourceFile(), TASK_DOWNLOAD_FILE, r->GetFilesize(), r->GetSavePathname(),
                             r->GetBlockCount(), r->GetWriteCount(), r->GetComment(),
                             ResumableTaskState(r->GetTaskState()), r->GetFilesizeText());
    } else if (r->GetTaskType() == TASK_DOWNLOAD_DIR) {
      downloads_.RestoreDirectoryTask(r->GetServerIp(), r->GetServerPort(), r->GetUsername(), r->GetPassword(),
                                      r->GetSourceFile(), r->GetSavePathname());
    }
  }
  const int upload_count = doc.GetUploadTaskCount();
  for (int i = 0; i < upload_count; ++i) {
    const CTaskNode* r = doc.GetUploadTask(i);
    if (r == nullptr) continue;
    if (r->GetTaskType() == TASK_UPLOAD_FILE) {
      uploads_.RestoreTask(r->GetServerIp(), r->GetServerPort(), r->GetUsername(), r->GetPassword(), r->GetSourceFile(),
                           TASK_UPLOAD_FILE, r->GetFilesize(), r->GetFilename(), r->GetSavePathname(),
                           r->GetBlockCount(), r->GetWriteCount(), r->GetComment(),
                           ResumableTaskState(r->GetTaskState()));
    } else if (r->GetTaskType() == TASK_UPLOAD_DIR) {
      uploads_.AddTask(r->GetServerIp(), r->GetServerPort(), r->GetUsername(), r->GetPassword(), r->GetFilename(),
                       r->GetSourceFile(), TASK_UPLOAD_DIR, 0, r->GetSavePathname());
    }
  }
  doc.Unlock();
}

std::optional<CString> CInstance::Tick(const std::optional<TaskListState>& task_list) {
  std::optional<CString> speed_text;
  if (task_list) {
    downloads_.OnTimer(task_list->mode == 1 ? task_list->list : nullptr);
    uploads_.OnTimer(task_list->mode == 2 ? task_list->list : nullptr);
    speed_text = FormatTransferSpeedText(downloads_.GetTaskCount(), downloads_.GetTotalSpeed(), uploads_.GetTaskCount(),
                                         uploads_.GetTotalSpeed());
    if (task_list->list != nullptr && (task_list->mode == 5 || task_list->mode == 6)) {
      CConnectionRegistryLock registry;
      if (registry.Get() != nullptr) {
        if (task_list->mode == 5) {
          registry.Get()->RefreshDownloadList(*task_list->list);
        } else {
          registry.Get()->RefreshUploadList(*task_list->list);
        }
      }
    }
    // Progress is recorded (the files forced to the disk first) only as often as keeps its cost a small
    // share of the time; a record added is written at once.
    const auto start = std::chrono::steady_clock::now();
    const bool due = start >= next_checkpoint_;
    if (due) {
      downloads_.CheckpointTasks();
      uploads_.CheckpointTasks();
    }
    SaveTaskState(false, due);
    CAppConfigDocument& config = CAppConfigDocument::Instance();
    config.Lock();
    // Confirmed options that did not reach the file are tried again while the save fails.
    if (config.LastSaveFailed()) config.SaveXmlDocument(config.GetFilePath());
    config.Unlock();
    if (due) next_checkpoint_ = start + (std::chrono::steady_clock::now() - start) * kCheckpointCostFactor;
  }
  // A connection opened ahead for a next file that did not come goes before the peer's own limit.
  CLinkAhead::Instance().CloseStale();
  if (IsPurgeSecond(settings_.local_second())) {
    CConnectionRegistryLock registry;
    if (registry.Get() != nullptr) registry.Get()->PurgeFinished();
  }
  TellSaveFailure();
  return speed_text;
}

void CInstance::SettleEndedTasks(const TaskListState& task_list) {
  downloads_.SettleEndedTasks(task_list.mode == 1 ? task_list.list : nullptr);
  uploads_.SettleEndedTasks(task_list.mode == 2 ? task_list.list : nullptr);
  TellSaveFailure();
}

void CInstance::TellSaveFailure() {
  if (!g_task_save_failed) {
    save_failure_told_ = false;
    return;
  }
  if (save_failure_told_) return;
  // Set before the box, which lets the ticks go on while it is up.
  save_failure_told_ = true;
  AfxMessageBox(FormatText(u"保存文件 %s 失败!", tasks_path_));
}

void CInstance::DeleteTasks() {
  PauseRunningTasks(uploads_);
  PauseRunningTasks(downloads_);
  DeleteAllTasks(uploads_);
  DeleteAllTasks(downloads_);
}

void CInstance::SaveForExit() {
  DeleteTasks();
  SetTaskRecordSaver(nullptr);
  unsaved_documents_.clear();
  // Documents that were never loaded (a start-up that ended before) have no file to fail.
  CSiteDocument& sites = CSiteDocument::Instance();
  if (!sites.SaveXmlDocument(sites.GetFilePath()) && !sites.GetFilePath().IsEmpty()) {
    unsaved_documents_.push_back(sites.GetFilePath());
  }
  CAppConfigDocument& config = CAppConfigDocument::Instance();
  if (config.IsModified() && !config.SaveXmlDocument(config.GetFilePath()) && !config.GetFilePath().IsEmpty()) {
    unsaved_documents_.push_back(config.GetFilePath());
  }
  if (!tasks_path_.IsEmpty()) SaveTaskState(true, true, &unsaved_documents_);
}

void CInstance::Shutdown() {
  SaveForExit();
  if (service_started_) {
    CNetworkService::Instance().Stop();
    DestroyConnectionRegistry();
    service_started_ = false;
  }
  WriteOperationLog(u"应用程序退出", LOG_KIND_INFO);
  if (ace_initialised_) {
    ACE::fini();
    ace_initialised_ = false;
  }
}

bool CInstance::SaveAddedRecords() {
  const bool saved = SaveTaskState(false, false);
  TellSaveFailure();
  return saved;
}

bool CInstance::SaveTaskState(bool at_shutdown, bool due, std::vector<CString>* failed) {
  CTaskDocument& tasks = CTaskDocument::Instance();
  tasks.Lock();
  // Before there is a task, only shut-down writes the document (a first start writes no empty file).
  const bool save_tasks = (due || tasks.HasAddedRecords()) && tasks.IsModified() &&
                          (at_shutdown || tasks.HasRecords() || FileExists(tasks_path_));
  tasks.Unlock();
  bool saved = true;
  // The registry first: the records of finished downloads leave the task document's file only after
  // their entries reached the registry's.
  if (due) {
    CDownloadedFiles& downloaded = CDownloadedFiles::Instance();
    downloaded.Lock();
    saved = downloaded.SaveIfModified(downloaded_path_);
    downloaded.Unlock();
  } else if (save_tasks) {
    saved = tasks.SaveDownloadedFiles();
  }
  if (!saved && failed != nullptr) failed->push_back(downloaded_path_);
  if (save_tasks) {
    tasks.Lock();
    const bool tasks_saved = tasks.SaveXmlDocument(tasks_path_);
    tasks.Unlock();
    g_task_save_failed = !tasks_saved;
    if (!tasks_saved) {
      saved = false;
      if (failed != nullptr) failed->push_back(tasks_path_);
    }
  }
  return saved;
}
