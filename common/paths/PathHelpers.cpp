/*
 * String helpers for backslash-separated paths. Each splits at the last backslash or dot, and two
 * rewrite drive paths for display.
 */
#include "common/paths/PathHelpers.h"

CString AddTrailingBackslash(const CString& text) {
  // Only the last unit is checked, so an empty text becomes a lone backslash.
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
  // E.g. "C:\dir\file" leaves "C:\dir", longer than 3, so the result is "dir"; "C:\file" leaves
  // "C:", so the result is "C:\".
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
  // Only letters c to z count, so "a:\" and "b:\" are not roots.
  char16_t drive = AsciiToLower(path[0]);
  return drive >= u'c' && drive <= u'z' && path[2] == u'\\';
}

CString DisplayPath(const CString& path) {
  const bool on_drive = path.GetLength() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/') &&
                        AsciiToLower(path[0]) >= u'a' && AsciiToLower(path[0]) <= u'z';
  // Only texts starting with a drive letter, a colon and a separator are rewritten.
  if (!on_drive) return path;
  std::u16string shown;
  shown.reserve(static_cast<size_t>(path.GetLength()));
  for (char16_t unit : path.str()) {
    const bool separator = unit == u'\\' || unit == u'/';
    // A run of separators becomes a single backslash, e.g. "c:/a//b" shows as "c:\a\b".
    if (separator && !shown.empty() && shown.back() == u'\\') continue;
    shown.push_back(separator ? u'\\' : unit);
  }
  return CString(shown);
}

CString DisplayPathsIn(const CString& text) {
  const std::u16string& units = text.str();
  const auto is_letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  const auto is_space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  std::u16string shown;
  shown.reserve(units.size());
  for (size_t i = 0; i < units.size();) {
    // A path starts at a drive letter that no letter or digit precedes, so "xC:\" inside a word is
    // left alone; the path runs to the next whitespace.
    const bool starts = is_letter(units[i]) && i + 2 < units.size() && units[i + 1] == u':' &&
                        (units[i + 2] == u'\\' || units[i + 2] == u'/') &&
                        (i == 0 || (!is_letter(units[i - 1]) && !(units[i - 1] >= u'0' && units[i - 1] <= u'9')));
    if (!starts) {
      shown.push_back(units[i++]);
      continue;
    }
    size_t end = i;
    while (end < units.size() && !is_space(units[end])) ++end;
    shown += DisplayPath(CString(units.substr(i, end - i))).str();
    i = end;
  }
  return CString(shown);
}
