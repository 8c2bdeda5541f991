#include "platform/fs/WindowsPath.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/text/Utf.h"

namespace {

using Parts = std::vector<std::u16string>;
using HostParts = std::vector<std::string>;

bool IsSeparator(char16_t ch) { return ch == u'\\' || ch == u'/'; }

bool IsAsciiLetter(char16_t ch) { return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z'); }

// A lone surrogate has no host (UTF-8) form; two different Windows names must never meet one host name.
bool HasLoneSurrogate(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t ch = text[i];
    if (ch >= 0xD800 && ch <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (ch >= 0xDC00 && ch <= 0xDFFF) return true;
  }
  return false;
}

HostParts SplitHost(const std::string& path) {
  HostParts parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string JoinHost(const HostParts& parts, size_t count) {
  if (count == 0) return "/";
  std::string out;
  for (size_t i = 0; i < count; ++i) out += "/" + parts[i];
  return out;
}

std::optional<std::string> CurrentHostDirectory() {
  std::vector<char> buffer(512);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// Lexical form of a host path: absolute, `.` dropped, `..` resolved (never above `/`).
std::optional<HostParts> NormalHostParts(const std::string& host_path) {
  std::string absolute = host_path;
  if (absolute.empty() || absolute[0] != '/') {
    std::optional<std::string> cwd = CurrentHostDirectory();
    if (!cwd) return std::nullopt;
    absolute = *cwd + "/" + absolute;
  }
  HostParts out;
  for (std::string& part : SplitHost(absolute)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(part));
  }
  return out;
}

struct WindowsForm {
  char16_t drive = u'Z';
  Parts parts;
};

CString FormatWindows(const WindowsForm& form) {
  std::u16string out;
  out += form.drive;
  out += u":\\";
  for (size_t i = 0; i < form.parts.size(); ++i) {
    if (i > 0) out += u'\\';
    out += form.parts[i];
  }
  return CString(std::move(out));
}

const HostParts& HomeParts() {
  static const HostParts parts = SplitHost(HostHomeDirectory());
  return parts;
}

// The Windows form of an absolute, normalised host path; nothing when a component cannot be written
// as a Windows path component (holds `\` or is not UTF-8).
std::optional<WindowsForm> WindowsFormOfHost(const HostParts& host) {
  const HostParts& home = HomeParts();
  WindowsForm form;
  size_t first = 0;
  bool under_home = !home.empty() && host.size() >= home.size();
  for (size_t i = 0; under_home && i < home.size(); ++i) under_home = host[i] == home[i];
  if (under_home) {
    form.drive = u'C';
    first = home.size();
  }
  for (size_t i = first; i < host.size(); ++i) {
    if (host[i].find('\\') != std::string::npos || !IsValidUtf8(host[i])) return std::nullopt;
    form.parts.push_back(Utf8ToUtf16(host[i]));
  }
  return form;
}

std::optional<WindowsForm> CurrentWindowsDirectory() {
  std::optional<std::string> cwd = CurrentHostDirectory();
  if (!cwd) return std::nullopt;
  std::optional<HostParts> parts = NormalHostParts(*cwd);
  if (!parts) return std::nullopt;
  return WindowsFormOfHost(*parts);
}

std::optional<WindowsForm> ParseWindows(const CString& path) {
  std::u16string_view text = path.view();
  if (text.empty() || text.find(u'\0') != std::u16string_view::npos || HasLoneSurrogate(text)) {
    return std::nullopt;
  }
  WindowsForm form;
  std::u16string_view rest;
  if (text.size() >= 2 && text[1] == u':' && IsAsciiLetter(text[0])) {
    // `c:foo` and a bare `c:` are relative to a per-drive directory that does not exist here.
    if (text.size() == 2 || !IsSeparator(text[2])) return std::nullopt;
    form.drive = AsciiToUpper(text[0]);
    if (form.drive != u'C' && form.drive != u'Z') return std::nullopt;
    rest = text.substr(2);
  } else {
    std::optional<WindowsForm> cwd = CurrentWindowsDirectory();
    if (!cwd) return std::nullopt;
    form.drive = cwd->drive;
    if (!IsSeparator(text[0])) form.parts = std::move(cwd->parts);
    rest = text;
  }
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::u16string_view part = rest.substr(start, end - start);
    if (part == u"..") {
      if (form.parts.empty()) return std::nullopt;
      form.parts.pop_back();
    } else if (!part.empty() && part != u".") {
      form.parts.emplace_back(part);
    }
    start = end + 1;
  }
  return form;
}

std::optional<std::string> HostPathOf(const WindowsForm& form) {
  std::string out;
  if (form.drive == u'C') {
    const std::string& home = HostHomeDirectory();
    if (home.empty()) return std::nullopt;
    if (home != "/") out = home;
  }
  for (const std::u16string& part : form.parts) out += "/" + Utf16ToUtf8(part);
  if (out.empty()) out = "/";
  return out;
}

bool HostInside(const std::string& dir, const std::string& path) {
  if (dir == "/") return true;
  return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

// One look through the longest existing prefix of `parts`, following symbolic links, with the rest
// appended as written. Sets `*found_unresolved` when the first entry past that prefix exists after all: a
// link that leads nowhere or loops, or an entry made since the prefix was looked up.
std::optional<std::string> LookUpHostPath(const HostParts& parts, bool* found_unresolved) {
  *found_unresolved = false;
  for (size_t keep = parts.size() + 1; keep-- > 0;) {
    std::unique_ptr<char, decltype(&free)> real(realpath(JoinHost(parts, keep).c_str(), nullptr), &free);
    if (!real) continue;
    std::string out = real.get();
    if (keep < parts.size()) {
      const std::string next = (out == "/" ? "" : out) + "/" + parts[keep];
      struct stat st;
      if (lstat(next.c_str(), &st) == 0) {
        *found_unresolved = true;
        return std::nullopt;
      }
      if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    }
    for (size_t i = keep; i < parts.size(); ++i) out += (out == "/" ? "" : "/") + parts[i];
    return out;
  }
  return std::nullopt;
}

// Follows symbolic links through the longest existing prefix of an absolute host path and appends the
// rest as written. Nothing when an entry exists but cannot be resolved (a dangling or looping link, an
// unreadable directory): creating a file through a dangling link would land wherever it points. An
// entry that another thread makes (or removes) while it looks is looked at again, a few times.
std::optional<std::string> ResolveHostPath(const std::string& path) {
  constexpr int kLooks = 4;
  const HostParts parts = SplitHost(path);
  for (int look = 0; look < kLooks; ++look) {
    bool found_unresolved = false;
    std::optional<std::string> resolved = LookUpHostPath(parts, &found_unresolved);
    if (!found_unresolved) return resolved;
  }
  return std::nullopt;
}

std::string LookUpHomeDirectory() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::string();
  }
  std::unique_ptr<char, decltype(&free)> real(realpath(found->pw_dir, nullptr), &free);
  if (real) return real.get();
  std::optional<HostParts> parts = NormalHostParts(found->pw_dir);
  return JoinHost(*parts, parts->size());
}

}  // namespace

std::optional<CString> CanonicalWindowsPath(const CString& path) {
  std::optional<WindowsForm> form = ParseWindows(path);
  if (!form) return std::nullopt;
  return FormatWindows(*form);
}

std::optional<std::string> MapToHostPath(const CString& path) {
  std::optional<WindowsForm> form = ParseWindows(path);
  if (!form) return std::nullopt;
  return HostPathOf(*form);
}

CString HostToWindowsPath(const std::string& host_path) {
  std::optional<HostParts> parts = NormalHostParts(host_path);
  if (!parts) return CString();
  std::optional<WindowsForm> form = WindowsFormOfHost(*parts);
  if (!form) return CString();
  return FormatWindows(*form);
}

bool IsPathInside(const CString& dir, const CString& path) {
  std::optional<WindowsForm> outer = ParseWindows(dir);
  std::optional<WindowsForm> inner = ParseWindows(path);
  if (!outer || !inner || outer->drive != inner->drive || inner->parts.size() < outer->parts.size()) {
    return false;
  }
  for (size_t i = 0; i < outer->parts.size(); ++i) {
    if (outer->parts[i] != inner->parts[i]) return false;
  }
  std::optional<std::string> outer_host = HostPathOf(*outer);
  std::optional<std::string> inner_host = HostPathOf(*inner);
  if (!outer_host || !inner_host) return false;
  std::optional<std::string> outer_real = ResolveHostPath(*outer_host);
  std::optional<std::string> inner_real = ResolveHostPath(*inner_host);
  return outer_real && inner_real && HostInside(*outer_real, *inner_real);
}

bool SameWindowsPath(const CString& a, const CString& b) {
  std::optional<CString> first = CanonicalWindowsPath(a);
  std::optional<CString> second = CanonicalWindowsPath(b);
  return first && second && *first == *second;
}

const std::string& HostHomeDirectory() {
  static const std::string home = LookUpHomeDirectory();
  return home;
}

std::vector<CString> GetLogicalDriveRoots() { return {CString(u"C:\\"), CString(u"Z:\\")}; }
