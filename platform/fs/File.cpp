#include "platform/fs/File.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "platform/fs/WindowsPath.h"

namespace {

// The share modes are shared locks on single bytes far past any real content: one byte for each
// access an open has and one for each access it denies. An open takes its own bytes first and then
// looks for the opposite bytes of other opens, so of two conflicting opens at least one sees the
// other (when they race, both may be refused).
constexpr off_t kShareLockBase = off_t(1) << 62;
constexpr off_t kReadAccessByte = kShareLockBase;
constexpr off_t kWriteAccessByte = kShareLockBase + 1;
constexpr off_t kDenyReadByte = kShareLockBase + 2;
constexpr off_t kDenyWriteByte = kShareLockBase + 3;

int ByteLock(int fd, int command, short type, off_t byte, struct flock* found = nullptr) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int rc;
  do {
    rc = fcntl(fd, command, &lock);
  } while (rc != 0 && errno == EINTR);
  if (found != nullptr) *found = lock;
  return rc;
}

// True when another open of the file holds `byte`.
bool HeldElsewhere(int fd, off_t byte) {
  struct flock found;
  return ByteLock(fd, F_OFD_GETLK, F_WRLCK, byte, &found) == 0 && found.l_type != F_UNLCK;
}

enum class ShareResult { Granted, Refused, Unsupported };

// `lock_fd` is open for reading (shared locks need that) on the same file.
ShareResult TakeShareLocks(int lock_fd, bool reads, bool writes, bool denies_read, bool denies_write) {
  const std::pair<bool, off_t> own[] = {{reads, kReadAccessByte},
                                        {writes, kWriteAccessByte},
                                        {denies_read, kDenyReadByte},
                                        {denies_write, kDenyWriteByte}};
  for (const auto& [wanted, byte] : own) {
    if (wanted && ByteLock(lock_fd, F_OFD_SETLK, F_RDLCK, byte) != 0) {
      if (errno == EAGAIN || errno == EACCES) return ShareResult::Refused;
      for (const auto& [taken, taken_byte] : own) {
        if (taken) ByteLock(lock_fd, F_OFD_SETLK, F_UNLCK, taken_byte);
      }
      return ShareResult::Unsupported;
    }
  }
  if ((reads && HeldElsewhere(lock_fd, kDenyReadByte)) || (writes && HeldElsewhere(lock_fd, kDenyWriteByte)) ||
      (denies_read && HeldElsewhere(lock_fd, kReadAccessByte)) ||
      (denies_write && HeldElsewhere(lock_fd, kWriteAccessByte))) {
    return ShareResult::Refused;
  }
  return ShareResult::Granted;
}

// A second descriptor for reading on the open file; -1 when it cannot be had (no read permission).
int ReopenForReading(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// Empties the open file, also when it is open for reading only.
bool Truncate(int fd, bool writable) {
  int target = fd;
  if (!writable) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    target = open(self.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (target < 0) return false;
  }
  int rc;
  do {
    rc = ftruncate(target, 0);
  } while (rc != 0 && errno == EINTR);
  if (target != fd) close(target);
  return rc == 0;
}

}  // namespace

CFile::~CFile() { Close(); }

CFile::CFile(CFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

CFile& CFile::operator=(CFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

bool CFile::Open(const CString& path, unsigned flags) {
  Close();
  int access;
  switch (flags & 0x3) {
    case modeRead: access = O_RDONLY; break;
    case modeWrite: access = O_WRONLY; break;
    case modeReadWrite: access = O_RDWR; break;
    default: return false;
  }
  bool denies_read = false;
  bool denies_write = false;
  switch (flags & 0x70) {
    case 0:
    case shareDenyNone: break;
    case shareExclusive: denies_read = denies_write = true; break;
    case shareDenyWrite: denies_write = true; break;
    case shareDenyRead: denies_read = true; break;
    default: return false;
  }
  std::optional<std::string> host = MapToHostPath(path);
  if (!host) return false;
  // Refuse special files before opening: opening a FIFO or a device can block or act on the device.
  const bool no_follow = (flags & modeNoFollow) != 0;
  struct stat st;
  if ((no_follow ? lstat(host->c_str(), &st) : stat(host->c_str(), &st)) == 0 && !S_ISREG(st.st_mode)) return false;
  // Emptying waits for the share check: a refused open must leave the file alone.
  int open_flags = access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (flags & modeCreate) open_flags |= O_CREAT;
  if (no_follow) open_flags |= O_NOFOLLOW;
  const bool truncate = (flags & modeCreate) && !(flags & modeNoTruncate);
  int fd;
  do {
    fd = open(host->c_str(), open_flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // The entry may have changed between the check and the open.
  int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  const bool reads = access != O_WRONLY;
  const bool writes = access != O_RDONLY;
  // Shared locks need a descriptor open for reading: a write-only open takes them on a second one.
  int lock_fd = reads ? fd : ReopenForReading(fd);
  const ShareResult share =
      lock_fd >= 0 ? TakeShareLocks(lock_fd, reads, writes, denies_read, denies_write) : ShareResult::Unsupported;
  if (share == ShareResult::Unsupported && lock_fd != fd && lock_fd >= 0) {
    close(lock_fd);
    lock_fd = -1;
  }
  if (share == ShareResult::Refused || (truncate && !Truncate(fd, writes))) {
    if (lock_fd != fd && lock_fd >= 0) close(lock_fd);
    close(fd);
    return false;
  }
  fd_ = fd;
  lock_fd_ = lock_fd != fd ? lock_fd : -1;
  return true;
}

void CFile::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (lock_fd_ >= 0) {
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

std::optional<uint64_t> CFile::GetLength() const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool CFile::Seek(int64_t offset, SeekFrom from) {
  int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
  return fd_ >= 0 && lseek(fd_, offset, whence) >= 0;
}

namespace {

// A single transfer is kept below SSIZE_MAX so the byte count always fits the result.
constexpr size_t kMaxChunk = size_t(1) << 30;

bool OffsetFits(uint64_t offset, size_t count) {
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= kMaxOffset && count <= kMaxOffset - offset;
}

}  // namespace

int64_t CFile::Read(void* buffer, size_t count) {
  if (fd_ < 0) return -1;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = read(fd_, out + done, std::min(count - done, kMaxChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool CFile::Write(const void* buffer, size_t count) {
  if (fd_ < 0) return false;
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(fd_, in + done, std::min(count - done, kMaxChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int64_t CFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (fd_ < 0 || !OffsetFits(offset, count)) return -1;
  char* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd_, out + done, std::min(count - done, kMaxChunk), static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool CFile::WriteAt(uint64_t offset, const void* buffer, size_t count) {
  if (fd_ < 0 || !OffsetFits(offset, count)) return false;
  const char* in = static_cast<const char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(fd_, in + done, std::min(count - done, kMaxChunk), static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool CFile::SetLength(uint64_t length) {
  if (fd_ < 0 || length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  int rc;
  do {
    rc = ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool CFile::Flush() { return fd_ >= 0 && fsync(fd_) == 0; }

bool CFile::FlushData() { return fd_ >= 0 && fdatasync(fd_) == 0; }

std::optional<std::string> ReadWholeFile(const CString& path) {
  CFile file;
  if (!file.Open(path, CFile::modeRead)) return std::nullopt;
  std::string out;
  // Sized once: a file of tens of MB is not copied over and over as it grows.
  if (const std::optional<uint64_t> length = file.GetLength(); length && *length < out.max_size()) {
    out.reserve(static_cast<size_t>(*length));
  }
  char buffer[65536];
  for (;;) {
    const int64_t n = file.Read(buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) return std::nullopt;
    out.append(buffer, static_cast<size_t>(n));
  }
}
