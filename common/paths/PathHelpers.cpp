#include "common/paths/PathHelpers.h"

CString AddTrailingBackslash(const CString& text) {
  if (!text.IsEmpty() && text[text.GetLength() - 1] == u'\\') return text;
  return text + u'\\';
}

CString GetFileExtension(const CString& path) {
  int dot = path.ReverseFind(u'.');
  return dot < 0 ? CString() : path.Mid(dot + 1);
}

CString GetFileNameFromPath(const CString& path) {
  int slash = path.ReverseFind(u'\\');
  return slash < 0 ? CString() : path.Mid(slash + 1);
}

CString GetParentFolderName(const CString& path) {
  int slash = path.ReverseFind(u'\\');
  if (slash < 0) return path;
  CString rest = path.Left(slash);
  if (rest.GetLength() > 3) return GetFileNameFromPath(rest);
  return AddTrailingBackslash(rest);
}

CString GetParentDirectory(const CString& path) {
  int slash = path.ReverseFind(u'\\');
  return AddTrailingBackslash(slash < 0 ? path : path.Left(slash));
}

CString GetParentDirectory(const char16_t* path) {
  return path == nullptr ? CString() : GetParentDirectory(CString(path));
}

bool IsDriveRoot(const CString& path) {
  if (path.GetLength() != 3) return false;
  char16_t drive = AsciiToLower(path[0]);
  return drive >= u'c' && drive <= u'z' && path[2] == u'\\';
}

CString DisplayPath(const CString& path) {
  const bool on_drive = path.GetLength() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/') &&
                        AsciiToLower(path[0]) >= u'a' && AsciiToLower(path[0]) <= u'z';
  if (!on_drive) return path;
  std::u16string shown;
  shown.reserve(static_cast<size_t>(path.GetLength()));
  for (char16_t unit : path.str()) {
    const bool separator = unit == u'\\' || unit == u'/';
    if (separator && !shown.empty() && shown.back() == u'\\') continue;
    shown.push_back(separator ? u'\\' : unit);
  }
  return CString(shown);
}
