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
  };
  enum SeekFrom { begin = 0, current = 1, end = 2 };

  CFile() = default;
  ~CFile();
  CFile(CFile&& other) noexcept;
  CFile& operator=(CFile&& other) noexcept;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // modeCreate creates a missing file and empties an existing one unless modeNoTruncate is given.
  // Anything but a regular file (a directory, a FIFO, a device) fails. Share modes are accepted and
  // not enforced. An open file is closed first.
  bool Open(const CString& path, unsigned flags);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  std::optional<uint64_t> GetLength() const;
  bool Seek(int64_t offset, SeekFrom from);
  bool SeekToEnd() { return Seek(0, end); }
  std::optional<uint64_t> GetPosition() const;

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

 private:
  int fd_ = -1;
};

// The bytes of the regular file at `path`; nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const CString& path);
