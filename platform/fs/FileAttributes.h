#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

#include "platform/text/CString.h"

// What the program asks of a file system entry. Symbolic links are followed.
struct FileInfo {
  bool is_directory = false;
  // The name begins with '.'.
  bool is_hidden = false;
  // Neither a regular file nor a directory (FIFO, socket, device): never listed or opened.
  bool is_system = false;
  // 0 for anything but a regular file.
  uint64_t size = 0;
  time_t modified = 0;
};

// Nothing when the path cannot be mapped or the entry does not exist.
std::optional<FileInfo> GetFileInfo(const CString& path);
// Whether the entry itself is a symbolic link (not followed); nothing when the path cannot be mapped
// or the entry does not exist.
std::optional<bool> IsSymbolicLink(const CString& path);

// One level: fails when the parent is missing or the path exists. Mode 0777 under the umask.
bool CreateDirectoryW(const CString& path);
// A file only; fails on a directory.
bool DeleteFileW(const CString& path);
// Renames within the file system; an existing target file is replaced.
bool MoveFileW(const CString& from, const CString& to);
