/*
 * AcceptedUrl takes only https URLs with a plain host and an optional numeric port, and strips the
 * fragment. DownloadUpdateDescription downloads only when the URL passes and DownloadFileA is
 * imported, then rejects a file larger than the limit.
 */
#include "app/update/UpdateDownload.h"

#include <optional>
#include <string>

#include "app/update/FetchlingImport.h"
#include "common/paths/FileHelpers.h"

namespace {

// "https://host[:port][/path]", the scheme in any case, without user information (the update source
// needs none, and it would only hide the real host); the URL to fetch, without its fragment.
std::optional<std::string> AcceptedUrl(const std::string& url) {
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
  const size_t colon = authority.find(':');
  if (colon == 0 || authority.empty()) return std::nullopt;
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // At most five decimal digits, so stoul below cannot throw or overflow.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const unsigned long value = std::stoul(port);
    if (value < 1 || value > 65535) return std::nullopt;
  }
  // The fragment never goes to the server.
  return kScheme + url.substr(kSchemeLength, url.find('#') - kSchemeLength);
}

}  // namespace

bool DownloadUpdateDescription(const CString& url, const CString& path, uint32_t limit) {
  const std::optional<std::string> accepted = AcceptedUrl(url.ToUtf8());
  const DownloadFileAFunction download = ImportedDownloadFileA();
  if (!accepted || download == nullptr) return false;
  if (download(accepted->c_str(), path.ToUtf8().c_str()) == 0) return false;
  const std::optional<uint64_t> size = GetFileSize64ByPath(path);
  // A file whose size cannot be read fails; with the default limit, 262144 bytes pass and 262145
  // do not.
  return size && *size <= limit;
}
