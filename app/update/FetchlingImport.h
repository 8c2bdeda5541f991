#pragma once

#include <string>

// The program's one import of libfetchling.so: DownloadFileA, bound by its (mangled) name when the
// program starts. Without the library or the function the program does not start.

// DownloadFileA(url, path): 1 when the server answered and the body was written to the file at path
// (Windows form), else 0. See fetchling/Fetchling.h.
using DownloadFileAFunction = int (*)(const char* url, const char* path);

inline constexpr char kFetchlingLibrary[] = "libfetchling.so";

// Loads `library` (a name is searched as the dynamic linker does: beside the program first) and binds
// DownloadFileA. False, with the reason in `error`, when either is missing; the import stays unset.
bool LoadFetchling(const char* library, std::string* error);

// The bound DownloadFileA; null before LoadFetchling succeeded.
DownloadFileAFunction ImportedDownloadFileA();

// Replaces the bound function (null: none), for tests.
void SetDownloadFileAForTesting(DownloadFileAFunction function);
