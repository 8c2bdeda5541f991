/*
 * Answers queries about file-system entries and makes changes to them, each through one POSIX call
 * (stat, lstat, mkdir, unlink or rename) on the host path mapped from a Windows-form path. Each
 * function gives nothing or false when a path cannot be mapped or the call fails.
 */
#include "platform/fs/FileAttributes.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/WindowsPath.h"

std::optional<FileInfo> GetFileInfo(const CString& path) {
  // Both forms are needed: the canonical Windows path supplies the last name for the hidden test,
  // and the host path is what stat sees.
  std::optional<CString> canonical = CanonicalWindowsPath(path);
  std::optional<std::string> host = MapToHostPath(path);
  if (!canonical || !host) return std::nullopt;
  struct stat st;
  if (stat(host->c_str(), &st) != 0) return std::nullopt;
  FileInfo info;
  info.is_directory = S_ISDIR(st.st_mode);
  // stat follows links, so a link to a directory counts as a directory, while a FIFO or a socket
  // counts as system.
  info.is_system = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
  int slash = canonical->ReverseFind(u'\\');
  // ReverseFind gives -1 when there is no backslash, so index 0 is tested. A path ending in a
  // backslash makes slash + 1 equal the length, and the entry is not hidden.
  info.is_hidden = slash + 1 < canonical->GetLength() && canonical->GetAt(slash + 1) == u'.';
  info.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  info.modified = st.st_mtime;
  return info;
}

std::optional<bool> IsSymbolicLink(const CString& path) {
  std::optional<std::string> host = MapToHostPath(path);
  struct stat st;
  // lstat, unlike the stat in GetFileInfo, reports the link itself rather than its target.
  if (!host || lstat(host->c_str(), &st) != 0) return std::nullopt;
  return S_ISLNK(st.st_mode);
}

bool CreateDirectoryW(const CString& path) {
  std::optional<std::string> host = MapToHostPath(path);
  return host && mkdir(host->c_str(), 0777) == 0;
}

bool DeleteFileW(const CString& path) {
  std::optional<std::string> host = MapToHostPath(path);
  return host && unlink(host->c_str()) == 0;
}

bool MoveFileW(const CString& from, const CString& to) {
  std::optional<std::string> source = MapToHostPath(from);
  std::optional<std::string> target = MapToHostPath(to);
  return source && target && rename(source->c_str(), target->c_str()) == 0;
}
