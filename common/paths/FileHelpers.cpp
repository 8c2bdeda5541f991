/*
 * Directory, existence and size queries built on the module file name and GetFileInfo, plus a
 * short size text.
 */
#include "common/paths/FileHelpers.h"

#include "platform/fs/FileAttributes.h"
#include "platform/fs/ModulePath.h"

CString CopyModuleDirectory() {
  CString name = GetModuleFileNameW();
  // With no backslash the directory is empty.
  int slash = name.ReverseFind(u'\\');
  return slash < 0 ? CString() : name.Left(slash);
}

CString GetModuleDirectory() { return CopyModuleDirectory(); }

bool FileExists(const CString& path) { return GetFileInfo(path).has_value(); }

int EnsureDirectory(const CString& path) {
  std::optional<FileInfo> info = GetFileInfo(path);
  if (!info) {
    if (CreateDirectoryW(path)) return 1;
    // Another thread or program may have created it meanwhile.
    info = GetFileInfo(path);
  }
  return info && info->is_directory ? 1 : 0;
}

uint32_t GetFileSizeByPath(const CString& path) {
  std::optional<FileInfo> info = GetFileInfo(path);
  // Sizes of 4 GiB or more wrap to their low 32 bits.
  return info ? static_cast<uint32_t>(info->size) : 0;
}

std::optional<uint64_t> GetFileSize64ByPath(const CString& path) {
  std::optional<FileInfo> info = GetFileInfo(path);
  if (!info) return std::nullopt;
  return info->size;
}

CString FormatFileSizeText(const CString& path) {
  std::optional<uint64_t> size = GetFileSize64ByPath(path);
  if (!size || *size == 0) return CString();
  // Exactly 1024 bytes still gives the byte form; 1025 gives 1 KB, since the shift drops the
  // remainder.
  if (*size > 1024) return FormatText(u"%d KB", static_cast<unsigned long long>(*size >> 10));
  return FormatText(u"%d BYTE", static_cast<unsigned long long>(*size));
}
