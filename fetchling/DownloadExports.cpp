#include <cstdint>
#include <limits>
#include <vector>

#include "fetchling/Fetchling.h"
#include "fetchling/HttpClient.h"
#include "platform/fs/File.h"
#include "platform/text/CString.h"

namespace {

constexpr const char kAgent[] = "Mozilla/4.0 (compatible; )";

uintptr_t ProgressPercent(uint64_t total, uint32_t expected) {
  // With nothing expected, whatever arrived is all there is.
  if (expected == 0) return 100;
  double percent = static_cast<double>(total) / expected * 100.0;
  constexpr uintptr_t kMax = std::numeric_limits<uintptr_t>::max();
  return percent >= static_cast<double>(kMax) ? kMax : static_cast<uintptr_t>(percent);
}

// One GET of url into the file at path, read chunk_size bytes at a time; on_chunk(total) runs after
// each chunk. True when the body ended normally and all of it was written.
template <typename OnChunk>
bool Download(const char* url, const char* path, uint32_t chunk_size, uint64_t& total, OnChunk on_chunk) {
  if (url == nullptr || path == nullptr) return false;
  CHttpClient client;
  if (!client.OpenUrl(url, nullptr, nullptr, kAgent)) return false;
  if (!client.SendRequest(client.path().c_str(), HTTP_VERB_GET, nullptr)) return false;
  // The headers are read and not examined: an error page is written like any other body.
  std::vector<char> headers(chunk_size, 0);
  client.QueryRawHeaders(headers.data(), chunk_size);

  CFile file;
  if (!file.Open(CString::FromUtf8(path), CFile::modeCreate | CFile::modeWrite | CFile::typeBinary)) return false;
  std::vector<char> buffer(chunk_size);
  for (;;) {
    uint32_t got = client.ReadChunk(buffer.data(), chunk_size);
    if (got == 0) break;
    if (!file.Write(buffer.data(), got)) return false;
    total += got;
    on_chunk(total);
  }
  // A read error closes the request; the end of the body leaves it open.
  return client.HasOpenRequest();
}

int DownloadWithProgress(const char* url, const char* path, uint32_t expected_size, HWND window) {
  try {
    uint64_t total = 0;
    bool ended = Download(url, path, 4096, total, [&](uint64_t so_far) {
      if (window != nullptr) PostMessageA(window, WM_DOWNLOAD_PROGRESS, ProgressPercent(so_far, expected_size), 0);
    });
    return ended && total == expected_size ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

int DownloadFileA(const char* url, const char* path) {
  try {
    uint64_t total = 0;
    return Download(url, path, 1024, total, [](uint64_t) {}) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

int DownloadFileB(const char* url, const char* path, uint32_t expected_size, HWND window) {
  return DownloadWithProgress(url, path, expected_size, window);
}

int DownloadFileC(const char* url, const char* path, uint32_t expected_size, HWND window) {
  return DownloadWithProgress(url, path, expected_size, window);
}

void ShowFile(uint32_t, int) {}

int GetFileSize(int, uint32_t) { return 0; }
