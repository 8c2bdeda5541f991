/*
 * Classifies peer request paths against the shared directories and checks the paths of
 * make-directory and upload requests. Every path must name its drive and root before it is made
 * canonical, and then share membership is tested twice: textually, by a component-bounded prefix,
 * and with IsPathInside. Upload paths are checked one component at a time and then resolved inside
 * the upload directory.
 */
#include "transfer/service/PathRules.h"

#include "common/paths/PathHelpers.h"
#include "platform/fs/FileAttributes.h"
#include "platform/fs/WindowsPath.h"
#include "transfer/browse/BrowseNames.h"

namespace {

bool IsSeparator(char16_t ch) { return ch == u'\\' || ch == u'/'; }

// `X:\...` or `X:/...`: a path that names its drive and starts at its root.
bool HasDriveAndRoot(const CString& path) {
  // The length check comes first, so that indexes 0 to 2 are always valid.
  if (path.GetLength() < 3) return false;
  const char16_t letter = path[0];
  const bool is_letter = (letter >= u'a' && letter <= u'z') || (letter >= u'A' && letter <= u'Z');
  return is_letter && path[1] == u':' && IsSeparator(path[2]);
}

// The place of a canonical path against one canonical share, textually.
SharePlace PlaceInShare(const CString& path, const CString& share) {
  if (path == share) return SharePlace::Share;
  // The trailing backslash keeps a match at a component boundary: share `C:\s` does not hold
  // `C:\sx`.
  const CString prefix = AddTrailingBackslash(share);  // a drive root already ends with one
  if (path.GetLength() <= prefix.GetLength() || path.Left(prefix.GetLength()) != prefix) {
    return SharePlace::Outside;
  }
  // No backslash after the prefix means a direct entry: with share `C:\s`, `C:\s\f` is TopLevel
  // and `C:\s\d\f` is BelowTop.
  return path.Find(u'\\', prefix.GetLength()) < 0 ? SharePlace::TopLevel : SharePlace::BelowTop;
}

}  // namespace

std::optional<CString> CanonicalRequestPath(const CString& path) {
  if (!HasDriveAndRoot(path)) return std::nullopt;
  return CanonicalWindowsPath(path);
}

SharePlace FindSharePlace(const CString& path, const std::vector<CString>& shares) {
  const std::optional<CString> wanted = CanonicalRequestPath(path);
  if (!wanted) return SharePlace::Outside;
  SharePlace best = SharePlace::Outside;
  for (const CString& stored : shares) {
    const std::optional<CString> share = CanonicalRequestPath(stored);
    if (!share) continue;
    const SharePlace place = PlaceInShare(*wanted, *share);
    // A textual match is not enough: IsPathInside must agree as well, or the share is skipped.
    if (place == SharePlace::Outside || !IsPathInside(*share, *wanted)) continue;
    // The enum's order makes a smaller value the nearer place, so Share beats TopLevel and
    // TopLevel beats BelowTop.
    if (best == SharePlace::Outside || static_cast<int>(place) < static_cast<int>(best)) best = place;
  }
  return best;
}

bool IsUploadRelativePathAllowed(const CString& relative, bool allow_empty) {
  if (relative.IsEmpty()) return allow_empty;
  if (IsSeparator(relative[0]) || relative.Find(u':') >= 0) return false;
  int start = 0;
  // The `<=` lets the component after the last separator be checked too. For `a\b`, the loop reads
  // `a` (0..1), then `b` (2..3), and stops at start 4.
  while (start <= relative.GetLength()) {
    int end = start;
    while (end < relative.GetLength() && !IsSeparator(relative[end])) ++end;
    const CString name = relative.Mid(start, end - start);
    if (name == CString(u"..")) return false;
    // A name that a browse would not list (a control character, a lone surrogate) is never made.
    if (!name.IsEmpty() && name != CString(u".") && !IsTransferableName(name.view())) return false;
    start = end + 1;
  }
  return true;
}

std::optional<CString> UploadTargetPath(const CString& upload_dir, const CString& relative, bool allow_empty) {
  if (!HasDriveAndRoot(upload_dir) || !IsUploadRelativePathAllowed(relative, allow_empty)) return std::nullopt;
  const std::optional<FileInfo> info = GetFileInfo(upload_dir);
  if (!info || !info->is_directory) return std::nullopt;
  const std::optional<CString> full = CanonicalWindowsPath(AddTrailingBackslash(upload_dir) + relative);
  // The joined path is checked again after canonicalisation, so the resolved target must still lie
  // inside the upload directory.
  if (!full || !IsPathInside(upload_dir, *full)) return std::nullopt;
  return full;
}
