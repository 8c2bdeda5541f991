#include "app/update/UpdateDownload.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/fs/File.h"
#include "platform/inet/Inet.h"

namespace {

constexpr const char kAgent[] = "Mozilla/4.0 (compatible; )";
constexpr uint32_t kChunkBytes = 4096;

struct HttpsTarget {
  std::string host;
  uint16_t port = 443;
  std::string path;
};

// "https://host[:port][/path]", the scheme in any case. User information is refused: the update
// source needs none, and it would only hide the real host.
std::optional<HttpsTarget> ParseHttpsUrl(const std::string& url) {
  static constexpr char kScheme[] = "https://";
  constexpr size_t kSchemeLength = sizeof kScheme - 1;
  if (url.size() < kSchemeLength) return std::nullopt;
  for (size_t i = 0; i < kSchemeLength; ++i) {
    char ch = url[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != kScheme[i]) return std::nullopt;
  }
  const size_t authority_end = url.find_first_of("/?#", kSchemeLength);
  const std::string authority =
      url.substr(kSchemeLength, authority_end == std::string::npos ? std::string::npos : authority_end - kSchemeLength);
  if (authority.find('@') != std::string::npos) return std::nullopt;

  HttpsTarget target;
  const size_t colon = authority.find(':');
  target.host = authority.substr(0, colon);
  if (target.host.empty()) return std::nullopt;
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const unsigned long value = std::stoul(port);
    if (value < 1 || value > 65535) return std::nullopt;
    target.port = static_cast<uint16_t>(value);
  }
  if (authority_end == std::string::npos) {
    target.path = "/";
  } else {
    const std::string rest = url.substr(authority_end);
    // The fragment never goes to the server.
    target.path = rest.substr(0, rest.find('#'));
    if (target.path.empty() || target.path[0] != '/') target.path.insert(0, "/");
  }
  return target;
}

// Closes an internet handle when it goes out of scope.
struct HandleCloser {
  HINTERNET handle = nullptr;
  ~HandleCloser() {
    if (handle != nullptr) InternetCloseHandle(handle);
  }
};

}  // namespace

bool DownloadUpdateDescription(const CString& url, const CString& path, uint32_t limit) {
  const std::optional<HttpsTarget> target = ParseHttpsUrl(url.ToUtf8());
  if (!target) return false;

  HandleCloser session{InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)};
  if (session.handle == nullptr) return false;
  HandleCloser connection{InternetConnectA(session.handle, target->host.c_str(), target->port, nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, 0)};
  if (connection.handle == nullptr) return false;
  const char* const accept_types[] = {"*/*", nullptr};
  HandleCloser request{HttpOpenRequestA(connection.handle, "GET", target->path.c_str(), "HTTP/1.0", nullptr,
                                        accept_types,
                                        INTERNET_FLAG_SECURE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE,
                                        0)};
  if (request.handle == nullptr) return false;
  if (!HttpSendRequestA(request.handle, nullptr, 0, nullptr, 0)) return false;

  CFile file;
  if (!file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary)) return false;
  std::vector<char> buffer(kChunkBytes);
  uint64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    if (!InternetReadFile(request.handle, buffer.data(), kChunkBytes, &got)) return false;
    if (got == 0) return true;
    total += got;
    if (total > limit) return false;
    if (!file.Write(buffer.data(), got)) return false;
  }
}
