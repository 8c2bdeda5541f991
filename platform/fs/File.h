#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/CString.h"

// A regular file opened by Windows-form path. Every failure is a result, never an exception.
class CFile {
 public:
  // The open flags keep the values callers store and combine.
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeBinary = 0x8000,
    // Ours: the open fails when the last component of the path is a symbolic link.
    modeNoFollow = 0x100000,
  };
  enum SeekFrom { begin = 0, current = 1, end = 2 };

  CFile() = default;
  ~CFile();
  CFile(CFile&& other) noexcept;
  CFile& operator=(CFile&& other) noexcept;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // modeCreate creates a missing file and empties an existing one unless modeNoTruncate is given.
  // Anything but a regular file (a directory, a FIFO, a device) fails. An open file is closed first.
  //
  // Share modes hold between all opens of the file, in this process and in others, as on Windows:
  // the open fails when an earlier open denies the access asked for, or when the share mode asked
  // for denies an access an earlier open has. A refused open leaves the file as it was (it is not
  // emptied). shareExclusive denies reading and writing, shareDenyWrite writing, shareDenyRead
  // reading; shareDenyNone and no share mode deny nothing. They are advisory locks on the open file
  // (open file description locks), so they bind every opener that goes through this class and end
  // with the close. Two conflicting opens at the same instant may both be refused. Where the file
  // system keeps no such locks, or a write-only open cannot also read the file, the open goes ahead
  // unenforced.
  bool Open(const CString& path, unsigned flags);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  std::optional<uint64_t> GetLength() const;
  bool Seek(int64_t offset, SeekFrom from);

  // Bytes read (fewer only at the end of the file), 0 at the end, -1 on error.
  int64_t Read(void* buffer, size_t count);
  // All bytes or failure.
  bool Write(const void* buffer, size_t count);
  // As Read and Write at an offset; the file position does not move.
  int64_t ReadAt(uint64_t offset, void* buffer, size_t count);
  bool WriteAt(uint64_t offset, const void* buffer, size_t count);

  bool SetLength(uint64_t length);
  // Forces the content to the disk.
  bool Flush();
  // Forces the data (and the length) to the disk, not every metadata change (fdatasync).
  bool FlushData();

 private:
  int fd_ = -1;
  // A write-only file's share modes are held on this second descriptor, open for reading.
  int lock_fd_ = -1;
};

// The bytes of the regular file at `path`; nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const CString& path);
