#pragma once

#include <vector>

#include "platform/text/CString.h"

// Starting programs and handing files to the desktop. Paths are in Windows form and mapped to host
// paths here. Every program is started with an argument vector, never through a shell; it runs in a
// session of its own with default signal handling, and nobody waits for it.

// Starts `program` (an absolute path) with `args` in `directory` (empty: the current one). False when
// a path cannot be mapped or the program could not be started.
bool StartProgram(const CString& program, const std::vector<CString>& args, const CString& directory);

// Opens a file or a folder with the desktop's opener (`xdg-open <path>`, found on PATH).
bool OpenWithDesktop(const CString& path);

// Shows `path` selected in its folder through the desktop's file manager (the FileManager1 D-Bus
// interface); when no file manager answers, opens the folder with the desktop's opener.
bool ShowInFolder(const CString& path);
