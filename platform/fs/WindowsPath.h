#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/text/CString.h"

// Every path inside the program, on the wire and in stored files is in Windows form
// (`C:\download\a.mp3`). This layer maps it to a host path at the edge.
//
// Drives: `C:` is the user's home directory, `Z:` is the root of the file system. No other drive
// exists. Both `\` and `/` separate components and runs of separators count as one. A path without a
// drive is relative to the current directory (a rooted path such as `\x` to the current drive). The
// drive letter compares without regard to case; the rest of a path compares exactly.

// The canonical Windows form: upper-case drive letter, single backslashes, `.` removed and `..`
// resolved, no trailing backslash except on a drive root (`C:\`). Relative paths are made absolute
// against the current directory. Nothing when the path cannot be mapped: another drive, a
// drive-relative form (`c:foo`), a NUL unit, or `..` above the drive root.
std::optional<CString> CanonicalWindowsPath(const CString& path);

// The host path of a Windows path (absolute, no trailing slash except `/`), or nothing when the
// path cannot be mapped (as above).
std::optional<std::string> MapToHostPath(const CString& path);

// The Windows form of a host path: under the home directory it maps to `C:\...`, elsewhere to
// `Z:\...`. A relative host path is taken against the current directory.
CString HostToWindowsPath(const std::string& host_path);

// True when `path` lies inside `dir` (or is `dir` itself): both are made canonical and compared at a
// component boundary, exactly past the drive letter; then the resolved host paths (symbolic links
// followed, as far as the path exists) are compared the same way, so that no link leads out.
bool IsPathInside(const CString& dir, const CString& path);

// Exact comparison of two Windows paths past the drive letter, as canonical forms.
bool SameWindowsPath(const CString& a, const CString& b);

// The root of every drive, in drive order: `C:\`, `Z:\`.
std::vector<CString> GetLogicalDriveRoots();

// The user's home directory on the host (from the password database).
const std::string& HostHomeDirectory();
