/*
 * Starts programs, opens files with the desktop's default application and shows files in the file
 * manager, all from Windows-form paths mapped to host paths. Spawn starts each child in its own
 * session with default signal handling and reaps it on a detached thread, so no caller waits for
 * it. OpenWithDesktop passes the path to xdg-open. ShowInFolder asks the session's FileManager1
 * D-Bus service first and falls back to opening the parent directory.
 */
#include "app/toolkit/Shell.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "platform/fs/WindowsPath.h"

extern char** environ;

namespace {

constexpr const char* kOpener = "xdg-open";
constexpr int kFileManagerTimeoutMs = 5000;

// Starts `argv[0]` (searched on PATH when `search` is set) and reaps it in the background.
bool Spawn(const std::vector<std::string>& args, const std::string& directory, bool search) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // An empty directory leaves the child in this process's working directory.
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // The program ignores SIGPIPE and may block signals; the child starts with the defaults.
  sigset_t defaults;
  sigset_t empty;
  sigemptyset(&defaults);
  // These signals are reset to their default actions in the child, and the empty mask unblocks
  // every signal. SETSID detaches the child from this process's session, so signals sent to the
  // program's process group do not reach it.
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  // Only the opener is searched on PATH; StartHostProgram passes only absolute paths, which
  // posix_spawn runs as given.
  const int result = search ? posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                            : posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return false;
  // True means only that the child was created; its exit status is discarded by the reaping
  // thread.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}

bool OpenHostPath(const std::string& path) { return Spawn({kOpener, path}, {}, true); }

// Asks the session's file manager to show `path` selected; false when none answered.
bool ShowItemWithFileManager(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // The call is made only when the path converts to a file URI; otherwise the result is false.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri != nullptr) {
    const gchar* uris[] = {uri, nullptr};
    // Blocks for up to 5000 ms. Any reply counts as shown, while an error such as a missing
    // service or a timeout gives false.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &error);
    shown = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
    g_clear_error(&error);
    g_free(uri);
  }
  g_object_unref(bus);
  return shown;
}

std::string ParentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // For example, "/home/u/a.txt" gives "/home/u", and "/a" gives "/" because its only slash is at
  // 0. A path with no slash also gives "/".
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool StartHostProgram(const std::string& program, const std::vector<std::string>& args, const std::string& directory) {
  // Relative or empty program paths are refused rather than searched on PATH.
  if (program.empty() || program.front() != '/') return false;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv, directory, false);
}

}  // namespace

bool StartProgram(const CString& program, const std::vector<CString>& args, const CString& directory) {
  const std::optional<std::string> hostProgram = MapToHostPath(program);
  // An empty directory stays an empty host string, so the child inherits the working directory. A
  // non-empty directory or a program that does not map fails the call.
  std::optional<std::string> hostDirectory = std::string();
  if (!directory.IsEmpty()) hostDirectory = MapToHostPath(directory);
  if (!hostProgram || !hostDirectory) return false;
  std::vector<std::string> hostArgs;
  for (const CString& arg : args) hostArgs.push_back(arg.ToUtf8());
  return StartHostProgram(*hostProgram, hostArgs, *hostDirectory);
}

bool OpenWithDesktop(const CString& path) {
  const std::optional<std::string> host = MapToHostPath(path);
  return host && OpenHostPath(*host);
}

bool ShowInFolder(const CString& path) {
  const std::optional<std::string> host = MapToHostPath(path);
  if (!host) return false;
  // The fallback opens the parent folder without selecting the item in it.
  return ShowItemWithFileManager(*host) || OpenHostPath(ParentOf(*host));
}
