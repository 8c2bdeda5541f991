#pragma once

#include <cstdint>
#include <optional>

#include "platform/text/CString.h"

// The program file's directory, whole (never cut to a fixed length), without a trailing backslash;
// empty when the program's path cannot be had. GetModuleDirectory gives the same.
CString CopyModuleDirectory();
CString GetModuleDirectory();

// True for files and directories alike.
bool FileExists(const CString& path);
// 1 when the path is a directory or one level was created; 0 otherwise (also when the path is a file).
int EnsureDirectory(const CString& path);
// The low 32 bits of the file's size, as the peer records carry it; 0 on failure.
uint32_t GetFileSizeByPath(const CString& path);
// The whole size; nothing on failure. Files of 4 GiB or more do not fit the peer records.
std::optional<uint64_t> GetFileSize64ByPath(const CString& path);
// "%d BYTE" up to 1024 bytes, else the size in whole KB ("%d KB"); empty for a missing or empty file.
CString FormatFileSizeText(const CString& path);
