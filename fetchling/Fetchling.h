#pragma once

#include <cstdint>

#include "platform/window/WindowMessage.h"

// The exports of libfetchling.so: fetch a URL (http, https or ftp) into a file. Texts are UTF-8; the
// file path is a Windows-form path of the program's path map. Each call stands alone and may run on
// any thread; it blocks until the transfer ends.

#define FETCHLING_EXPORT __attribute__((visibility("default")))

// Posted by DownloadFileB and DownloadFileC after each chunk: wparam = percentage of the expected size
// received so far (100 for any data when the expected size is 0), lparam = 0.
inline constexpr uint32_t WM_DOWNLOAD_PROGRESS = WM_USER + 234;

// 1 when the server answered and the whole body (whatever its status) was written to the file; 0 when
// the request failed (no file is created then), the file could not be written, or the body broke off.
FETCHLING_EXPORT int DownloadFileA(const char* url, const char* path);
// As DownloadFileA, posting WM_DOWNLOAD_PROGRESS to window (may be null); 1 only when the body was
// exactly expected_size bytes.
FETCHLING_EXPORT int DownloadFileB(const char* url, const char* path, uint32_t expected_size, HWND window);
FETCHLING_EXPORT int DownloadFileC(const char* url, const char* path, uint32_t expected_size, HWND window);
// Does nothing.
FETCHLING_EXPORT void ShowFile(uint32_t value, int flag);
// Reads no file; always 0.
FETCHLING_EXPORT int GetFileSize(int file, uint32_t flags);
