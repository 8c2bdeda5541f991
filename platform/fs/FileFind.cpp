/*
 * Lists one directory for a Windows-form pattern, filling a vector of entries up front and then
 * walking it by index. FindFile fills entries_ and leaves current_ past the end, so FindNextFile
 * must be called before the first entry can be read. Every getter reads the entry at current_
 * through Current() and gives an empty result when there is none.
 */
#include "platform/fs/FileFind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/fs/WindowsPath.h"
#include "platform/text/Utf.h"

bool CFileFind::FindFile(const CString& pattern) {
  Close();
  int separator = -1;
  // Finds the last backslash or slash; separator stays -1 when there is none, and the whole
  // pattern is then the name.
  for (int i = pattern.GetLength() - 1; i >= 0 && separator < 0; --i) {
    if (pattern[i] == u'\\' || pattern[i] == u'/') separator = i;
  }
  CString name = pattern.Mid(separator + 1);
  bool every = name == u"*.*" || name == u"*";
  // Only "*" and "*.*" match everything. Any other wildcard makes the call fail, so "a*.txt" gives
  // false, and any other name is matched exactly.
  if (name.IsEmpty() || (!every && name.FindOneOf(u"*?") >= 0)) return false;
  // Without a separator the current directory is listed; otherwise the prefix is kept with its
  // separator, as "C:\x\" from "C:\x\*.*".
  std::optional<CString> directory = CanonicalWindowsPath(separator < 0 ? CString(u".") : pattern.Left(separator + 1));
  std::optional<std::string> host = directory ? MapToHostPath(*directory) : std::nullopt;
  if (!host) return false;

  struct CloseDir {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  std::unique_ptr<DIR, CloseDir> dir(opendir(host->c_str()));
  if (!dir) return false;
  while (const dirent* item = readdir(dir.get())) {
    std::string host_name = item->d_name;
    // A host name containing a backslash would read as a separator in the Windows form, so such
    // names are skipped, along with invalid UTF-8.
    if (host_name.find('\\') != std::string::npos || !IsValidUtf8(host_name)) continue;
    Entry entry;
    entry.name = CString::FromUtf8(host_name);
    if (!every && entry.name != name) continue;
    struct stat st;
    // Flags 0 follow links, so a link to a directory counts as a directory. An entry that cannot
    // be stat'ed, such as a dangling link, is marked system.
    if (fstatat(dirfd(dir.get()), item->d_name, &st, 0) == 0) {
      entry.directory = S_ISDIR(st.st_mode);
      entry.system = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
      entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
      entry.modified = st.st_mtime;
    } else {
      entry.system = true;
    }
    entry.link = item->d_type == DT_LNK;
    // Not every file system fills d_type; DT_UNKNOWN falls back to checking the entry without
    // following it.
    if (item->d_type == DT_UNKNOWN) {
      entry.link = fstatat(dirfd(dir.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }
    entries_.push_back(std::move(entry));
  }
  directory_ = *directory;
  // Setting current_ to the size places it past the end, so Current() gives null until the first
  // FindNextFile.
  current_ = entries_.size();
  return !entries_.empty();
}

bool CFileFind::FindNextFile() {
  // From past the end the first call moves to 0. With 3 entries, the calls give true, true and
  // false, and the third still lands on the last entry; a fourth gives false and stays there.
  size_t next = current_ == entries_.size() ? 0 : current_ + 1;
  if (next >= entries_.size()) return false;
  current_ = next;
  return current_ + 1 < entries_.size();
}

void CFileFind::Close() {
  entries_.clear();
  directory_.Empty();
  current_ = 0;
}

const CFileFind::Entry* CFileFind::Current() const {
  return current_ < entries_.size() ? &entries_[current_] : nullptr;
}

CString CFileFind::GetFileName() const {
  const Entry* entry = Current();
  return entry ? entry->name : CString();
}

CString CFileFind::GetFilePath() const {
  const Entry* entry = Current();
  if (!entry) return CString();
  CString path = directory_;
  // Adds a backslash only when it is missing, so "C:\x" and "C:\x\" both give "C:\x\name".
  if (path.IsEmpty() || path[path.GetLength() - 1] != u'\\') path += u'\\';
  return path + entry->name;
}

bool CFileFind::IsDirectory() const {
  const Entry* entry = Current();
  return entry && entry->directory;
}

bool CFileFind::IsDots() const {
  const Entry* entry = Current();
  return entry && (entry->name == u"." || entry->name == u"..");
}

bool CFileFind::IsHidden() const {
  const Entry* entry = Current();
  // Only the leading dot counts, so "." and ".." are hidden too.
  return entry && !entry->name.IsEmpty() && entry->name[0] == u'.';
}

bool CFileFind::IsSystem() const {
  const Entry* entry = Current();
  return entry && entry->system;
}

bool CFileFind::IsSymbolicLink() const {
  const Entry* entry = Current();
  return entry && entry->link;
}

uint64_t CFileFind::GetLength() const {
  const Entry* entry = Current();
  return entry ? entry->size : 0;
}

std::optional<time_t> CFileFind::GetLastWriteTime() const {
  const Entry* entry = Current();
  return entry ? entry->modified : std::nullopt;
}
