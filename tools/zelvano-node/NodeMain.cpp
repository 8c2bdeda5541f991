// zelvano-node <program directory> [options] [commands]
//
// Runs one whole instance without windows from the given program directory: loads or creates its
// documents as start-up does, restores the unfinished tasks, starts the share service when
// start_service is on, carries out the commands, then runs the managers' tick until SIGTERM or SIGINT
// (or, with --exit-when-idle, until no task is left to run) and shuts down as the program does.
//
// Options:
//   --address A        the service address (default 127.0.0.1)
//   --tick-ms N        the tick period in milliseconds (default 1200)
//   --exit-when-idle   end once no task waits or runs; the exit status is 0 when no task is left
// Commands, carried out in order:
//   --download ADDRESS PORT USER PASSWORD REMOTE-PATH   a file or directory of the peer, saved as the
//                                                      site tree saves it under download_dir
//   --upload ADDRESS PORT USER PASSWORD LOCAL-PATH      a file or directory (host path), sent under its
//                                                      own name into the peer's upload directory
//   --browse ADDRESS PORT USER PASSWORD PATH            prints the listing ("" for the shares)
//   --search PORT                                      LAN discovery; prints the sites found
// Prints "ready" once the commands are done and the tick runs.

#include <ace/Init_ACE.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/log/OperationLog.h"
#include "common/paths/FileHelpers.h"
#include "common/paths/PathHelpers.h"
#include "platform/fs/WindowsPath.h"
#include "tools/instance/InstanceService.h"
#include "transfer/browse/BrowseClient.h"
#include "transfer/browse/BrowseNames.h"
#include "transfer/discovery/LanSearchClient.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/tasks/DownloadTaskManager.h"
#include "transfer/tasks/TaskInfo.h"
#include "transfer/tasks/UploadTaskManager.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

const char kName[] = "zelvano-node";

struct Peer {
  CString address;
  int port = 0;
  CString user;
  CString password;
};

struct Command {
  enum Kind { kDownload, kUpload, kBrowse, kSearch } kind;
  Peer peer;
  CString path;  // remote path, local host path or browse path
  int search_port = 0;
};

struct Options {
  std::string program_dir;
  CString address = u"127.0.0.1";
  long tick_ms = 1200;
  bool exit_when_idle = false;
  std::vector<Command> commands;
};

bool ParsePort(const char* text, int* port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 65535) return false;
  *port = static_cast<int>(value);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  if (argc < 2) return false;
  options->program_dir = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto has = [&](int count) { return i + count < argc; };
    if (arg == "--address" && has(1)) {
      options->address = CString::FromUtf8(argv[++i]);
    } else if (arg == "--tick-ms" && has(1)) {
      options->tick_ms = std::strtol(argv[++i], nullptr, 10);
      if (options->tick_ms < 1) return false;
    } else if (arg == "--exit-when-idle") {
      options->exit_when_idle = true;
    } else if ((arg == "--download" || arg == "--upload" || arg == "--browse") && has(5)) {
      Command command;
      command.kind = arg == "--download" ? Command::kDownload
                     : arg == "--upload" ? Command::kUpload
                                         : Command::kBrowse;
      command.peer.address = CString::FromUtf8(argv[i + 1]);
      if (!ParsePort(argv[i + 2], &command.peer.port)) return false;
      command.peer.user = CString::FromUtf8(argv[i + 3]);
      command.peer.password = CString::FromUtf8(argv[i + 4]);
      command.path = CString::FromUtf8(argv[i + 5]);
      i += 5;
      options->commands.push_back(command);
    } else if (arg == "--search" && has(1)) {
      Command command;
      command.kind = Command::kSearch;
      if (!ParsePort(argv[++i], &command.search_port)) return false;
      options->commands.push_back(command);
    } else {
      return false;
    }
  }
  return true;
}

// The documents of the program directory D, as start-up loads or creates them.
struct DocumentPaths {
  CString sites;
  CString appconfig;
  CString tasks;
  CString downloaded;
};

DocumentPaths LoadDocuments(const CString& dir) {
  const DocumentPaths paths{dir + u"\\config\\RemoteSite.xml", dir + u"\\config\\appconfig.xml",
                            dir + u"\\task\\client_task.xml", dir + u"\\task\\downloaded.dat"};
  if (!FileExists(dir + u"\\config") && !EnsureDirectory(dir + u"\\config")) {
    std::fprintf(stderr, "%s: cannot create config\\\n", kName);
  }
  CSiteDocument& sites = CSiteDocument::Instance();
  if (!FileExists(paths.sites)) {
    sites.BuildDefaults();
    sites.SaveXmlDocument(paths.sites);
  } else {
    sites.Load(paths.sites);
  }
  sites.SetFilePath(paths.sites);

  CAppConfigDocument& config = CAppConfigDocument::Instance();
  if (!FileExists(paths.appconfig)) {
    config.BuildDefaults();
    config.SaveXmlDocument(paths.appconfig);
  } else {
    config.Load(paths.appconfig);
  }
  config.SetFilePath(paths.appconfig);

  CTaskDocument& tasks = CTaskDocument::Instance();
  if (FileExists(paths.tasks)) {
    tasks.Lock();
    tasks.Load(paths.tasks);
    tasks.Unlock();
  } else if (!EnsureDirectory(dir + u"\\task")) {
    std::fprintf(stderr, "%s: cannot create task\\\n", kName);
  }

  CDownloadedFiles& downloaded = CDownloadedFiles::Instance();
  if (FileExists(paths.downloaded)) {
    downloaded.Lock();
    downloaded.Serialize(0, paths.downloaded);
    downloaded.Unlock();
  }
  if (EnsureDirectory(dir + u"\\log")) WriteOperationLog(u"应用程序启动", LOG_KIND_INFO);
  return paths;
}

// Saves what the run changed; the task document and the registry also while the tasks run, so that
// progress survives the end of the process.
void SaveTaskState(const DocumentPaths& paths) {
  CTaskDocument& tasks = CTaskDocument::Instance();
  tasks.Lock();
  if (tasks.IsModified()) tasks.SaveXmlDocument(paths.tasks);
  tasks.Unlock();
  CDownloadedFiles& downloaded = CDownloadedFiles::Instance();
  downloaded.Lock();
  downloaded.SaveIfModified(paths.downloaded);
  downloaded.Unlock();
}

// Re-creates the unfinished tasks from the task document, as the site tree does at start-up.
void RestoreTasks(CDownloadTaskManager& downloads, CUploadTaskManager& uploads) {
  CTaskDocument& doc = CTaskDocument::Instance();
  doc.Lock();
  const int download_count = doc.GetDownloadTaskCount();
  for (int i = 0; i < download_count; ++i) {
    const CTaskNode* r = doc.GetDownloadTask(i);
    if (r == nullptr) continue;
    if (r->GetTaskType() == TASK_DOWNLOAD_FILE) {
      downloads.RestoreTask(r->GetServerIp(), r->GetServerPort(), r->GetUsername(), r->GetPassword(),
                            r->GetSourceFile(), TASK_DOWNLOAD_FILE, r->GetFilesize(), r->GetSavePathname(),
                            r->GetBlockCount(), r->GetWriteCount(), r->GetComment(), r->GetTaskState());
    } else if (r->GetTaskType() == TASK_DOWNLOAD_DIR) {
      downloads.AddTask(r->GetServerIp(), r->GetServerPort(), r->GetUsername(), r->GetPassword(),
                        r->GetSourceFile(), TASK_DOWNLOAD_DIR, 0, r->GetSavePathname());
    }
  }
  const int upload_count = doc.GetUploadTaskCount();
  for (int i = 0; i < upload_count; ++i) {
    const CTaskNode* r = doc.GetUploadTask(i);
    if (r == nullptr) continue;
    if (r->GetTaskType() == TASK_UPLOAD_FILE) {
      uploads.RestoreTask(r->GetServerIp(), r->GetServerPort(), r->GetUsername(), r->GetPassword(),
                          r->GetSourceFile(), TASK_UPLOAD_FILE, r->GetFilesize(), r->GetFilename(),
                          r->GetSavePathname(), r->GetBlockCount(), r->GetWriteCount(), r->GetComment(),
                          r->GetTaskState());
    } else if (r->GetTaskType() == TASK_UPLOAD_DIR) {
      uploads.AddTask(r->GetServerIp(), r->GetServerPort(), r->GetUsername(), r->GetPassword(),
                      r->GetFilename(), r->GetSourceFile(), TASK_UPLOAD_DIR, 0, r->GetSavePathname());
    }
  }
  doc.Unlock();
}

bool RunBrowse(const Command& command) {
  std::vector<CString> names;
  std::vector<uint8_t> is_file;
  std::vector<uint32_t> sizes;
  CBrowseClient browse;
  const Peer& p = command.peer;
  if (browse.Browse(p.address, p.port, p.user, p.password, names, is_file, sizes, command.path) == 0) {
    std::fprintf(stderr, "%s: browse of %s failed\n", kName, command.path.ToUtf8().c_str());
    return false;
  }
  for (size_t i = 0; i < names.size() && i < is_file.size() && i < sizes.size(); ++i) {
    if (is_file[i] != 0) {
      std::printf("file %u %s\n", sizes[i], names[i].ToUtf8().c_str());
    } else {
      std::printf("dir %s\n", names[i].ToUtf8().c_str());
    }
  }
  return true;
}

void RunSearch(const Command& command) {
  std::vector<SiteRecord> sites;
  CLanSearchClient().Search(command.search_port, sites);
  for (const SiteRecord& site : sites) {
    std::printf("site %s %u %s\n", site.address.ToUtf8().c_str(), static_cast<unsigned>(site.tcp_port),
                site.site_name.ToUtf8().c_str());
  }
}

// Adds a download task of the remote file or directory, with its type and size from the listing of
// its parent, saved where the site tree saves it: download_dir + the parent folder's name + its name.
bool AddDownload(CDownloadTaskManager& downloads, const Command& command) {
  const Peer& p = command.peer;
  CString remote = command.path;
  while (remote.GetLength() > 3 && remote.Right(1) == u"\\") remote = remote.Left(remote.GetLength() - 1);
  const CString name = GetFileNameFromPath(remote);
  std::vector<CString> names;
  std::vector<uint8_t> is_file;
  std::vector<uint32_t> sizes;
  CBrowseClient browse;
  int type = 0;
  uint32_t size = 0;
  if (browse.Browse(p.address, p.port, p.user, p.password, names, is_file, sizes,
                    GetParentDirectory(remote)) != 0) {
    for (size_t i = 0; i < names.size() && i < is_file.size() && i < sizes.size(); ++i) {
      if (names[i].CompareNoCase(name.view()) != 0) continue;
      type = is_file[i] != 0 ? TASK_DOWNLOAD_FILE : TASK_DOWNLOAD_DIR;
      size = is_file[i] != 0 ? sizes[i] : 0;
      break;
    }
  }
  if (type == 0) {
    // A shared directory itself: its parent is not listed, but it lists.
    names.clear();
    if (browse.Browse(p.address, p.port, p.user, p.password, names, is_file, sizes,
                      AddTrailingBackslash(remote)) == 0) {
      std::fprintf(stderr, "%s: %s not found on the peer\n", kName, remote.ToUtf8().c_str());
      return false;
    }
    type = TASK_DOWNLOAD_DIR;
  }
  if (name.IsEmpty() || !IsTransferableName(name.str())) {
    std::fprintf(stderr, "%s: %s has no name to save under\n", kName, remote.ToUtf8().c_str());
    return false;
  }
  const CString folder = GetParentFolderName(remote);
  CString target = GetDownloadDir();
  if (!IsDriveRoot(folder)) {
    if (!IsTransferableName(folder.str())) {
      std::fprintf(stderr, "%s: %s has no folder to save under\n", kName, remote.ToUtf8().c_str());
      return false;
    }
    target = AddTrailingBackslash(target) + folder;
    if (!FileExists(target) && !EnsureDirectory(target)) {
      std::fprintf(stderr, "%s: Create Download Directory Failed!\n", kName);
      return false;
    }
  }
  if (downloads.AddTask(p.address, p.port, p.user, p.password, remote, type, size,
                        AddTrailingBackslash(target) + name) == nullptr) {
    std::fprintf(stderr, "%s: no download task for %s\n", kName, remote.ToUtf8().c_str());
    return false;
  }
  return true;
}

// Adds an upload task of the local file or directory, under its own name, as the site tree does.
bool AddUpload(CUploadTaskManager& uploads, const Command& command) {
  const Peer& p = command.peer;
  const std::string host = command.path.ToUtf8();
  std::unique_ptr<char, decltype(&free)> resolved(realpath(host.c_str(), nullptr), &free);
  if (!resolved) {
    std::fprintf(stderr, "%s: no such file: %s\n", kName, host.c_str());
    return false;
  }
  const CString local = HostToWindowsPath(resolved.get());
  const CString name = GetFileNameFromPath(local);
  CUploadTask* task = nullptr;
  struct stat info {};
  if (stat(resolved.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    task = uploads.AddTask(p.address, p.port, p.user, p.password, name, local, TASK_UPLOAD_DIR, 0, local);
  } else {
    const std::optional<uint64_t> size = GetFileSize64ByPath(local);
    if (!size || !FitsTaskFileSize(*size)) {
      std::fprintf(stderr, "%s: %s is too large to send (4 GiB or more)\n", kName, host.c_str());
      return false;
    }
    task = uploads.AddTask(p.address, p.port, p.user, p.password, name, local, TASK_UPLOAD_FILE,
                           static_cast<uint32_t>(*size), local);
  }
  if (task == nullptr) {
    std::fprintf(stderr, "%s: no upload task for %s\n", kName, host.c_str());
    return false;
  }
  return true;
}

// A task that waits, runs or is about to leave keeps the instance busy; failed and paused ones do not.
template <typename Manager>
bool HasActiveTask(const Manager& manager) {
  for (int i = 0; i < manager.GetTaskCount(); ++i) {
    const int state = manager.GetTask(i)->GetState();
    if (state != TASK_STATE_FAILED && state != TASK_STATE_PAUSED) return true;
  }
  return false;
}

// Pauses every running task of the manager at once, so that their workers stop side by side instead of
// one task after another as each is deleted.
template <typename Manager>
void PauseRunningTasks(Manager& manager) {
  for (int i = 0; i < manager.GetTaskCount(); ++i) {
    if (manager.GetTask(i)->GetState() == TASK_STATE_RUNNING) manager.GetTask(i)->Pause();
  }
}

// The registry's finished connections go in seconds 31 to 35 of each minute.
void PurgeFinishedConnections() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (local.tm_sec <= 30 || local.tm_sec >= 36) return;
  CConnectionRegistryLock registry;
  if (registry.Get() != nullptr) registry.Get()->PurgeFinished();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s <program directory> [--address A] [--tick-ms N] [--exit-when-idle]\n"
                 "  [--download ADDRESS PORT USER PASSWORD REMOTE-PATH]...\n"
                 "  [--upload ADDRESS PORT USER PASSWORD LOCAL-PATH]...\n"
                 "  [--browse ADDRESS PORT USER PASSWORD PATH]... [--search PORT]...\n",
                 kName);
    return 2;
  }
  // Every thread started from here on inherits this: only the tick loop takes the stop signals.
  const sigset_t stop_signals = BlockStopSignals();
  if (!UseProgramDirectory(options.program_dir.c_str())) {
    std::fprintf(stderr, "%s: no such directory: %s\n", kName, options.program_dir.c_str());
    return 2;
  }
  ACE::init();
  const DocumentPaths paths = LoadDocuments(GetModuleDirectory());

  int result = 0;
  const bool service_started = GetStartService() != 0;
  if (service_started && !StartShareService(options.address, kName)) result = 1;

  auto downloads = std::make_unique<CDownloadTaskManager>();
  auto uploads = std::make_unique<CUploadTaskManager>();
  if (result == 0) {
    RestoreTasks(*downloads, *uploads);
    for (const Command& command : options.commands) {
      bool ok = true;
      switch (command.kind) {
        case Command::kDownload: ok = AddDownload(*downloads, command); break;
        case Command::kUpload: ok = AddUpload(*uploads, command); break;
        case Command::kBrowse: ok = RunBrowse(command); break;
        case Command::kSearch: RunSearch(command); break;
      }
      if (!ok) result = 1;
    }
  }
  if (result == 0) {
    SaveTaskState(paths);
    std::printf("ready\n");
    std::fflush(stdout);
    const timespec period{options.tick_ms / 1000, (options.tick_ms % 1000) * 1000000};
    for (;;) {
      if (sigtimedwait(&stop_signals, nullptr, &period) > 0) break;
      downloads->OnTimer(nullptr);
      uploads->OnTimer(nullptr);
      PurgeFinishedConnections();
      downloads->CheckpointTasks();
      SaveTaskState(paths);
      if (options.exit_when_idle && !HasActiveTask(*downloads) && !HasActiveTask(*uploads)) {
        if (downloads->GetTaskCount() + uploads->GetTaskCount() > 0) result = 3;
        break;
      }
    }
  }

  // As the main window's close: every task stops and is deleted, uploads first.
  PauseRunningTasks(*uploads);
  PauseRunningTasks(*downloads);
  uploads.reset();
  downloads.reset();

  CSiteDocument::Instance().SaveXmlDocument(paths.sites);
  CAppConfigDocument& config = CAppConfigDocument::Instance();
  if (config.IsModified()) config.SaveXmlDocument(paths.appconfig);
  if (service_started) StopShareService();
  SaveTaskState(paths);
  WriteOperationLog(u"应用程序退出", LOG_KIND_INFO);
  ACE::fini();
  return result;
}
