#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "platform/text/CString.h"

// Lists one directory. The pattern is a directory followed by `*.*` or `*` (every entry) or by one
// exact name. Entries come in the order the file system gives them, `.` and `..` included. A host name
// that cannot be a Windows path component (holds `\`, or is not UTF-8) is not listed.
//
//   CFileFind find;
//   for (bool more = find.FindFile(dir + u"*.*"); more;) {
//     more = find.FindNextFile();
//     ... find.GetFileName() ...
//   }
class CFileFind {
 public:
  // True when at least one entry matches; the first becomes current after FindNextFile.
  bool FindFile(const CString& pattern);
  // Makes the next entry current; false when that entry is the last one (it is still current).
  bool FindNextFile();
  void Close();

  CString GetFileName() const;
  // The canonical directory joined with the name.
  CString GetFilePath() const;
  bool IsDirectory() const;
  bool IsDots() const;
  // The name begins with '.'.
  bool IsHidden() const;
  // Neither a regular file nor a directory, or an entry that cannot be examined (a dangling link).
  bool IsSystem() const;
  // The entry itself is a symbolic link; the other queries describe what it leads to.
  bool IsSymbolicLink() const;
  // 0 for anything but a regular file.
  uint64_t GetLength() const;
  std::optional<time_t> GetLastWriteTime() const;

 private:
  struct Entry {
    CString name;
    bool directory = false;
    bool system = false;
    bool link = false;
    uint64_t size = 0;
    std::optional<time_t> modified;
  };
  const Entry* Current() const;

  CString directory_;
  std::vector<Entry> entries_;
  // Index of the current entry; entries_.size() before the first FindNextFile.
  size_t current_ = 0;
};
