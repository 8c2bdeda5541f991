#include "platform/fs/File.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/fs/WindowsPath.h"

CFile::~CFile() { Close(); }

CFile::CFile(CFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

CFile& CFile::operator=(CFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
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
  std::optional<std::string> host = MapToHostPath(path);
  if (!host) return false;
  // Refuse special files before opening: opening a FIFO or a device can block or act on the device.
  struct stat st;
  if (stat(host->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  int open_flags = access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (flags & modeCreate) {
    open_flags |= O_CREAT;
    if (!(flags & modeNoTruncate)) open_flags |= O_TRUNC;
  }
  int fd;
  do {
    fd = open(host->c_str(), open_flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  // The entry may have changed between the check and the open.
  int status = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 ||
      fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void CFile::Close() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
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

std::optional<uint64_t> CFile::GetPosition() const {
  if (fd_ < 0) return std::nullopt;
  off_t position = lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return std::nullopt;
  return static_cast<uint64_t>(position);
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

std::optional<std::string> ReadWholeFile(const CString& path) {
  CFile file;
  if (!file.Open(path, CFile::modeRead)) return std::nullopt;
  std::string out;
  char buffer[65536];
  for (;;) {
    const int64_t n = file.Read(buffer, sizeof buffer);
    if (n == 0) return out;
    if (n < 0) return std::nullopt;
    out.append(buffer, static_cast<size_t>(n));
  }
}
