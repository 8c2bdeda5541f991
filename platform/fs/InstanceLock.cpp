/*
 * Takes the per-user instance lock. Acquire checks that the name is a single file-name component
 * and finds or creates the lock directory (or uses the test override). It then keeps a
 * non-blocking exclusive flock on `<name>.lock` open in fd_ until Release or destruction.
 */
#include "platform/fs/InstanceLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

std::string& DirectoryOverride() {
  static std::string dir;
  return dir;
}

std::string HomeDirectory() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 when there is no fixed limit, so a 16384-byte buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::string();
  }
  return found->pw_dir;
}

}  // namespace

std::string GetInstanceLockDirectory() {
  if (!DirectoryOverride().empty()) return DirectoryOverride();
  std::string dir = HomeDirectory();
  // A missing or relative home directory gives no lock directory rather than one under the current
  // directory.
  if (dir.empty() || dir[0] != '/') return std::string();
  for (const char* level : {"/.config", "/Tessary", "/Zelvano"}) {
    dir += level;
    // The three levels are created in turn with mode 0700, and a level that already exists is kept
    // as it is.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  }
  return dir;
}

void SetInstanceLockDirectoryForTesting(const std::string& host_dir) { DirectoryOverride() = host_dir; }

bool CInstanceLock::Acquire(const CString& name) {
  Release();
  const std::string file_name = name.ToUtf8();
  if (file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    return false;
  }
  const std::string dir = GetInstanceLockDirectory();
  if (dir.empty()) return false;
  const std::string path = dir + "/" + file_name + ".lock";
  // O_NOFOLLOW refuses a symbolic link as the lock file, and O_CLOEXEC keeps started programs from
  // inheriting the lock.
  const int fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held_elsewhere = errno == EWOULDBLOCK;
    close(fd);
    // Only EWOULDBLOCK means another process holds the lock; any other flock failure reports not
    // running.
    return held_elsewhere;
  }
  fd_ = fd;
  // Holding the lock means no other instance runs, so success returns false.
  return false;
}

void CInstanceLock::Release() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}
