// zelvano-node <program directory> [options] [commands]
//
// Runs one whole instance without windows from the given program directory: loads or creates its
// documents as start-up does, restores the unfinished tasks, starts the share service when
// start_service is on, carries out the commands, then runs the managers' tick until SIGTERM or SIGINT
// (or, with --exit-when-idle, until no task is left to run) and shuts down as the program does.
//
// Options:
//   --address A        the service address (default 127.0.0.1)
//   --port N           the service's TCP port instead of server_port (0: one the system chooses)
//   --udp-port N       the responder's UDP port instead of udp_port (0: one the system chooses)
//   --tick-ms N        the tick period in milliseconds (default 1200)
//   --exit-when-idle   end once no task waits or runs; the exit status is 0 when no task is left
// A document that could not be saved at the end is named on stderr, with exit status 4 (unless the
// status was already another failure's).
// Commands, carried out in order:
//   --download ADDRESS PORT USER PASSWORD REMOTE-PATH   a file or directory of the peer, saved as the
//                                                      site tree saves it under download_dir
//   --upload ADDRESS PORT USER PASSWORD LOCAL-PATH      a file or directory (host path), sent under its
//                                                      own name into the peer's upload directory
//   --browse ADDRESS PORT USER PASSWORD PATH            prints the listing ("" for the shares)
//   --search PORT                                      LAN discovery; prints the sites found
// With the service, prints "port P" (and "udp-port U") with the ports it got once its own accept loop
// listens (exit status 1 when it cannot); prints "ready" once the commands are done and the tick runs.
// While the tick runs, SIGUSR1 pauses every running task, as the window's pause does, and prints
// "paused" once their workers have ended; SIGUSR2 deletes every task and its record, as the window's
// delete does, and prints "deleted" once they are gone.

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/paths/FileHelpers.h"
#include "common/paths/PathHelpers.h"
#include "instance/Headless.h"
#include "instance/Instance.h"
#include "platform/fs/WindowsPath.h"
#include "transfer/browse/BrowseClient.h"
#include "transfer/browse/BrowseNames.h"
#include "transfer/discovery/LanSearchClient.h"
#include "transfer/tasks/DownloadTaskManager.h"
#include "transfer/tasks/TaskInfo.h"
#include "transfer/tasks/UploadTaskManager.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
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
  InstanceSettings settings;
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
    } else if ((arg == "--port" || arg == "--udp-port") && has(1)) {
      const std::optional<uint16_t> port = ParseServicePort(argv[++i]);
      if (!port) return false;
      (arg == "--port" ? options->settings.tcp_port : options->settings.udp_port) = port;
    } else if (arg == "--tick-ms" && has(1)) {
      const long tick_ms = std::strtol(argv[++i], nullptr, 10);
      if (tick_ms < 1 || tick_ms > 60000) return false;
      options->settings.tick_ms = static_cast<uint32_t>(tick_ms);
    } else if (arg == "--exit-when-idle") {
      options->exit_when_idle = true;
    } else if ((arg == "--download" || arg == "--upload" || arg == "--browse") && has(5)) {
      Command command;
      command.kind = arg == "--download" ? Command::kDownload : arg == "--upload" ? Command::kUpload : Command::kBrowse;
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
  if (browse.Browse(p.address, p.port, p.user, p.password, names, is_file, sizes, GetParentDirectory(remote)) != 0) {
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
    if (browse.Browse(p.address, p.port, p.user, p.password, names, is_file, sizes, AddTrailingBackslash(remote)) ==
        0) {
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

template <typename Manager>
bool AreAllWorkersIdle(Manager& manager) {
  for (int i = 0; i < manager.GetTaskCount(); ++i) {
    if (!manager.GetTask(i)->AreWorkersIdle()) return false;
  }
  return true;
}

void PauseRunningTasks(CInstance& instance) {
  CDownloadTaskManager& downloads = instance.GetDownloadManager();
  for (int i = 0; i < downloads.GetTaskCount(); ++i) {
    CDownloadTask* task = downloads.GetTask(i);
    if (task->GetState() == TASK_STATE_RUNNING && task->IsStarted()) task->Pause();
  }
  CUploadTaskManager& uploads = instance.GetUploadManager();
  for (int i = 0; i < uploads.GetTaskCount(); ++i) {
    CUploadTask* task = uploads.GetTask(i);
    if (task->GetState() == TASK_STATE_RUNNING) task->Pause();
  }
}

// Each removal waits for the task's workers, as the window's delete does.
void DeleteTasks(CInstance& instance) {
  CDownloadTaskManager& downloads = instance.GetDownloadManager();
  while (downloads.GetTaskCount() > 0) {
    CDownloadTask* task = downloads.GetTask(downloads.GetTaskCount() - 1);
    const TaskInfo info = *task->GetInfo();
    if (!downloads.RemoveTask(task)) break;
    RemoveDownloadTaskRecord(info.server_ip, info.filename, info.source_file);
  }
  CUploadTaskManager& uploads = instance.GetUploadManager();
  while (uploads.GetTaskCount() > 0) {
    CUploadTask* task = uploads.GetTask(uploads.GetTaskCount() - 1);
    const TaskInfo info = *task->GetInfo();
    if (!uploads.RemoveTask(task)) break;
    RemoveUploadTaskRecord(info.server_ip, info.filename);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s <program directory> [--address A] [--port N] [--udp-port N] [--tick-ms N]\n"
                 "  [--exit-when-idle]\n"
                 "  [--download ADDRESS PORT USER PASSWORD REMOTE-PATH]...\n"
                 "  [--upload ADDRESS PORT USER PASSWORD LOCAL-PATH]...\n"
                 "  [--browse ADDRESS PORT USER PASSWORD PATH]... [--search PORT]...\n",
                 kName);
    return 2;
  }
  // Every thread started from here on inherits this: only the tick loop takes the stop signals.
  const sigset_t stop_signals = BlockStopSignals({SIGUSR1, SIGUSR2});
  if (!UseProgramDirectory(options.program_dir.c_str())) {
    std::fprintf(stderr, "%s: no such directory: %s\n", kName, options.program_dir.c_str());
    return 2;
  }
  CInstance instance(options.settings);
  instance.LoadDocuments();

  int result = 0;
  if (GetStartService() != 0) {
    const ServicePorts ports = instance.StartService(options.address);
    if (ports.tcp == 0) {
      std::fprintf(stderr, "%s: not listening on %s\n", kName, options.address.ToUtf8().c_str());
      result = 1;
    } else {
      PrintServicePorts(ports);
    }
  }

  if (result == 0) {
    instance.RestoreTasks();
    for (const Command& command : options.commands) {
      bool ok = true;
      switch (command.kind) {
        case Command::kDownload: ok = AddDownload(instance.GetDownloadManager(), command); break;
        case Command::kUpload: ok = AddUpload(instance.GetUploadManager(), command); break;
        case Command::kBrowse: ok = RunBrowse(command); break;
        case Command::kSearch: RunSearch(command); break;
      }
      if (!ok) result = 1;
    }
    // The added tasks start now rather than at the first tick, and their records reach the file; a
    // large restored queue is not written again before the first tick.
    instance.GetDownloadManager().StartWaitingFileTasks(nullptr);
    instance.GetUploadManager().StartWaitingFileTasks(nullptr);
    instance.SaveAddedRecords();
  }
  if (result == 0) {
    PrintLine("ready");
    bool pausing = false;
    const auto on_command = [&](int signal) {
      if (signal == SIGUSR1) {
        PauseRunningTasks(instance);
        pausing = true;
      } else if (signal == SIGUSR2) {
        DeleteTasks(instance);
        PrintLine("deleted");
      }
    };
    RunTicks(
        instance, stop_signals,
        [&] {
          if (pausing && AreAllWorkersIdle(instance.GetDownloadManager()) &&
              AreAllWorkersIdle(instance.GetUploadManager())) {
            pausing = false;
            PrintLine("paused");
          }
          if (!options.exit_when_idle) return true;
          const CDownloadTaskManager& downloads = instance.GetDownloadManager();
          const CUploadTaskManager& uploads = instance.GetUploadManager();
          if (HasActiveTask(downloads) || HasActiveTask(uploads)) return true;
          if (downloads.GetTaskCount() + uploads.GetTaskCount() > 0) result = 3;
          return false;
        },
        on_command);
  }
  instance.Shutdown();
  for (const CString& path : instance.GetUnsavedDocuments()) {
    std::fprintf(stderr, "%s: could not save %s\n", kName, path.ToUtf8().c_str());
    if (result == 0) result = 4;
  }
  return result;
}
