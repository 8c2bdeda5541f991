#pragma once

#include "platform/text/CString.h"

// String functions on Windows-form paths. They cut at backslashes only and touch no file.

// The text with a backslash appended unless it already ends with one ("" gives "\").
CString AddTrailingBackslash(const CString& text);
// The text after the last '.' anywhere in the path; empty when there is none.
CString GetFileExtension(const CString& path);
// The text after the last backslash; empty when there is none.
CString GetFileNameFromPath(const CString& path);
// The name of the folder that holds the path's last component: c:\dir\a.txt gives dir, c:\a.txt gives
// c:\. A path without a backslash is given whole; null gives empty text.
CString GetParentFolderName(const CString& path);
// The path cut at its last backslash, ending with a backslash: c:\dir\a.txt gives c:\dir\.
CString GetParentDirectory(const CString& path);
// As above; null gives empty text.
CString GetParentDirectory(const char16_t* path);
// Three units, a first letter from c to z (either case) and a backslash third, as in d:\.
bool IsDriveRoot(const CString& path);
// How a path is shown to the user: a path on a drive (`Z:\\srv\share\`, `c:/x`) with one backslash
// between its components (`Z:\srv\share\`); any other text as it is. Stored and sent forms keep
// their own spelling: this is for the screen only.
CString DisplayPath(const CString& path);
// A text for the screen with every path on a drive in it (a letter after the start, a space or a
// punctuation mark, then ":\" or ":/") shown as DisplayPath shows it, each up to the next white space.
CString DisplayPathsIn(const CString& text);
