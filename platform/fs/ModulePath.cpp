/*
 * Gives the program's path in Windows form from /proc/self/exe. A name set for tests is kept under
 * a mutex and wins from then on.
 */
#include "platform/fs/ModulePath.h"

#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/WindowsPath.h"

namespace {

std::mutex& OverrideLock() {
  static std::mutex lock;
  return lock;
}

std::optional<CString>& OverrideName() {
  static std::optional<CString> name;
  return name;
}

std::optional<std::string> ReadExecutableLink() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink truncates silently, so a result that fills the buffer may be cut short; the buffer
    // doubles (256, 512, ...) until the link fits with room to spare.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

CString GetModuleFileNameW() {
  {
    std::lock_guard<std::mutex> hold(OverrideLock());
    if (OverrideName()) return *OverrideName();
  }
  std::optional<std::string> host = ReadExecutableLink();
  return host ? HostToWindowsPath(*host) : CString();
}

void SetModuleDirectoryForTesting(const CString& dir) {
  CString name = dir;
  // Exactly one backslash joins directory and name, so `C:\tmp` and `C:\tmp\` give the same module
  // path.
  if (name.IsEmpty() || name[name.GetLength() - 1] != u'\\') name += u'\\';
  name += u"zelvano";
  std::lock_guard<std::mutex> hold(OverrideLock());
  OverrideName() = name;
}
