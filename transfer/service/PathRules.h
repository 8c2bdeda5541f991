#pragma once

#include <optional>
#include <vector>

#include "platform/text/CString.h"

// Where a requested path lies among the shared directories.
enum class SharePlace {
  Outside,   // in no shared directory (or not a path at all)
  Share,     // a shared directory itself
  TopLevel,  // directly in a shared directory
  BelowTop,  // in a sub-directory of a shared directory
};

// Where `path` (a browse or download path from a peer) lies among `shares` (full paths as stored).
// Both sides are made canonical; a path must name its drive and root (`C:\...`), and a share that does
// not is ignored. The drive letter compares without regard to case, the rest exactly, at a component
// boundary; then the resolved host paths must agree, so that no symbolic link leads out of a share.
// Where several shares hold the path, the nearest place counts.
SharePlace FindSharePlace(const CString& path, const std::vector<CString>& shares);

// The canonical form of a browse or download path (see above); nothing when it has no drive and root
// or cannot be mapped.
std::optional<CString> CanonicalRequestPath(const CString& path);

// The relative path of a make-directory or upload request: not absolute (no leading separator, no
// drive, no ':' anywhere), no parent-directory component in either separator, and no component that a
// browse would not list (a control character or a lone surrogate). An empty path is
// allowed only where `allow_empty` says so (it names the upload directory itself).
bool IsUploadRelativePathAllowed(const CString& relative, bool allow_empty);

// The full canonical path of a make-directory or upload request inside `upload_dir`, or nothing when
// the request must be refused: the upload directory is empty, not an absolute path or not an existing
// directory, the relative path breaks the rule above, or the resolved target leads out of the upload
// directory.
std::optional<CString> UploadTargetPath(const CString& upload_dir, const CString& relative, bool allow_empty);
