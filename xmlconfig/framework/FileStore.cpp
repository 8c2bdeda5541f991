#include "xmlconfig/framework/FileStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "common/log/OperationLog.h"
#include "platform/fs/WindowsPath.h"

namespace {

bool WriteAll(int fd, const std::string& bytes) {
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

// `target` is an absolute host path.
bool ReplaceHostFile(const std::string& target, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = target.rfind('/');
  const std::string directory = slash == 0 ? std::string("/") : target.substr(0, slash);
  const std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".tmp" +
                           std::to_string(getpid()) + "-" + std::to_string(counter++);
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  struct stat st;
  bool ok = true;
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ok = fchmod(fd, st.st_mode & 07777) == 0;
  ok = ok && WriteAll(fd, bytes) && fsync(fd) == 0;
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
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace

bool ReplaceFileContents(const CString& path, const std::string& bytes) {
  if (path.IsEmpty()) return false;
  const std::optional<std::string> hostPath = MapToHostPath(path);
  if (hostPath && ReplaceHostFile(*hostPath, bytes)) return true;
  WriteOperationLog(FormatText(u"保存文件 %s 失败", path), LOG_KIND_ERROR);
  return false;
}

bool CDocumentFileGuard::HandleFailedLoad(const CString& path) {
  const std::optional<std::string> hostPath = MapToHostPath(path);
  struct stat st;
  if (!hostPath || lstat(hostPath->c_str(), &st) != 0) return false;
  for (int n = 1; n <= 100; ++n) {
    const CString suffix = n == 1 ? CString(u".bad") : FormatText(u".bad%d", n);
    const std::optional<std::string> backup = MapToHostPath(path + suffix);
    if (!backup) break;
    if (RenameNoReplace(*hostPath, *backup)) {
      WriteOperationLog(FormatText(u"文件 %s 无法读取,已改名为 %s", path, path + suffix),
                        LOG_KIND_ERROR);
      return true;
    }
    if (errno != EEXIST) break;
  }
  m_keptPath = path;
  WriteOperationLog(FormatText(u"文件 %s 无法读取,也无法改名,程序不会覆盖它", path),
                    LOG_KIND_ERROR);
  return true;
}

bool CDocumentFileGuard::MaySave(const CString& path) const {
  if (m_keptPath.IsEmpty() || !SameWindowsPath(path, m_keptPath)) return true;
  WriteOperationLog(FormatText(u"文件 %s 无法读取,未被覆盖", path), LOG_KIND_ERROR);
  return false;
}
