/*
 * Writes stored documents whole through a temporary file and a rename, removes temporary files of
 * saves whose process died, and moves an unreadable document aside. ReplaceFileContents maps the
 * Windows-form path to a host path; ReplaceHostFile then clears stale temporaries, writes a new
 * one and renames it over the target. TemporaryPrefix and TemporaryFileOwner build and parse the
 * same name format. CDocumentFileGuard remembers the one path it could not move aside, and MaySave
 * refuses saves to it.
 */
#include "xmlconfig/framework/FileStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/log/OperationLog.h"
#include "platform/fs/WindowsPath.h"

namespace {

// Loops because write may store fewer bytes than asked; EINTR, a signal before any byte was
// written, retries, any other error fails.
bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The directory of an absolute host path, and the start of the names of its temporary files:
// ".<name>.tmp", followed by the saving process's id, "-" and a counter.
std::string HostDirectory(const std::string& target) {
  const size_t slash = target.rfind('/');
  return slash == 0 ? std::string("/") : target.substr(0, slash);
}
// For "/data/task/downloaded.dat" the prefix is ".downloaded.dat.tmp"; process 1234 with counter 7
// writes ".downloaded.dat.tmp1234-7".
std::string TemporaryPrefix(const std::string& target) { return "." + target.substr(target.rfind('/') + 1) + ".tmp"; }

// The id of the process that wrote the temporary file `name` of a target whose temporary names begin
// with `prefix`; 0 when `name` is not such a file.
pid_t TemporaryFileOwner(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  const char* const digits = name.c_str() + prefix.size();
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(digits, &end, 10);
  // strtol accepts leading blanks and a sign, so the pid must be positive, fit pid_t and be
  // followed directly by '-'.
  if (end == digits || *end != '-' || errno != 0 || pid <= 0 || pid != static_cast<pid_t>(pid)) return 0;
  const char* const counter = end + 1;
  std::strtoul(counter, &end, 10);
  // strtoul also skips blanks and a sign, so the first counter character must be a digit, and any
  // text after the number rejects the name.
  if (end == counter || *end != '\0' || *counter < '0' || *counter > '9') return 0;
  return static_cast<pid_t>(pid);
}

void RemoveStaleTemporaryFiles(const std::string& target) {
  const std::string directory = HostDirectory(target);
  const std::string prefix = TemporaryPrefix(target);
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(dir)) {
    const pid_t owner = TemporaryFileOwner(entry->d_name, prefix);
    // Only a process that no longer runs cannot finish its save.
    if (owner != 0 && owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH) {
      stale.push_back(entry->d_name);
    }
  }
  closedir(dir);
  for (const std::string& name : stale) unlink((directory + "/" + name).c_str());
}

// `target` is an absolute host path.
bool ReplaceHostFile(const std::string& target, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  RemoveStaleTemporaryFiles(target);
  const std::string directory = HostDirectory(target);
  const std::string temp = directory + (directory == "/" ? "" : "/") + TemporaryPrefix(target) +
                           std::to_string(getpid()) + "-" + std::to_string(counter++);
  // O_EXCL and O_NOFOLLOW make open fail rather than reuse an existing file or follow a link at
  // that name.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  struct stat st;
  bool ok = true;
  // An existing regular target passes on its permission bits; otherwise the file keeps 0666 as
  // reduced by the umask.
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ok = fchmod(fd, st.st_mode & 07777) == 0;
  ok = ok && WriteAll(fd, bytes) && fsync(fd) == 0;
  // close runs even after a failed write, so the descriptor is never left open, and a close error
  // also fails the save.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

// Renames without ever replacing an existing file.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE an existing destination fails with EEXIST, which HandleFailedLoad uses
  // to try the next name.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // Used where the flag is not supported: link also fails with EEXIST on an existing name, and
  // only then is the old name dropped.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

bool ReplaceFileContents(const CString& path, std::string_view bytes) {
  if (path.IsEmpty()) return false;
  const std::optional<std::string> hostPath = MapToHostPath(path);
  if (hostPath && ReplaceHostFile(*hostPath, bytes)) return true;
  WriteOperationLog(FormatText(u"保存文件 %s 失败", path), LOG_KIND_ERROR);
  return false;
}

void RemoveInterruptedSaves(const CString& path) {
  if (const std::optional<std::string> hostPath = MapToHostPath(path)) RemoveStaleTemporaryFiles(*hostPath);
}

bool CDocumentFileGuard::HandleFailedLoad(const CString& path, std::optional<int> recovered) {
  const std::optional<std::string> hostPath = MapToHostPath(path);
  struct stat st;
  if (!hostPath || lstat(hostPath->c_str(), &st) != 0) return false;
  const CString state = recovered ? CString(u"已损坏") : CString(u"无法读取");
  const CString read = recovered ? FormatText(u",从中读出完整的记录 %d 条", *recovered) : CString();
  // Tries ".bad", then ".bad2" up to ".bad100"; an existing name moves on to the next number, any
  // other error stops the search.
  for (int n = 1; n <= 100; ++n) {
    const CString suffix = n == 1 ? CString(u".bad") : FormatText(u".bad%d", n);
    const std::optional<std::string> backup = MapToHostPath(path + suffix);
    if (!backup) break;
    if (RenameNoReplace(*hostPath, *backup)) {
      WriteOperationLog(FormatText(u"文件 %s %s,已改名为 %s%s", path, state, path + suffix, read), LOG_KIND_ERROR);
      return true;
    }
    if (errno != EEXIST) break;
  }
  // Still true: the file exists, so the document starts anew, but MaySave now refuses this path.
  m_keptPath = path;
  WriteOperationLog(FormatText(u"文件 %s %s,也无法改名,程序不会覆盖它%s", path, state, read), LOG_KIND_ERROR);
  return true;
}

bool CDocumentFileGuard::MaySave(const CString& path) const {
  if (m_keptPath.IsEmpty() || !SameWindowsPath(path, m_keptPath)) return true;
  WriteOperationLog(FormatText(u"文件 %s 无法读取,未被覆盖", path), LOG_KIND_ERROR);
  return false;
}
