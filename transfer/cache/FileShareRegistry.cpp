/*
 * Keeps a count of readers, and whether a writer holds it, for each file known by device and
 * inode, behind one process-wide mutex. CFileShareClaim::Open checks the registry before and after
 * opening, then records its claim. Release removes the claim and erases the entry once no holder
 * is left.
 */
#include "transfer/cache/FileShareRegistry.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/fs/WindowsPath.h"

namespace {

struct Holders {
  int readers = 0;
  bool writer = false;
};

using FileKey = std::pair<dev_t, ino_t>;

// Never destroyed: claims may be given back during static destruction.
std::mutex& RegistryMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::map<FileKey, Holders>& Registry() {
  static auto* registry = new std::map<FileKey, Holders>;
  return *registry;
}

bool Conflicts(const FileKey& key, ShareAccess access) {
  const auto it = Registry().find(key);
  if (it == Registry().end()) return false;
  // A writer shuts out everyone; readers shut out only a writer, so any number of readers can
  // share a file.
  return it->second.writer || (access == ShareAccess::Write && it->second.readers > 0);
}

}  // namespace

bool CFileShareClaim::Open(CFile& file, const CString& path, unsigned flags, ShareAccess access) {
  Release();
  const std::optional<std::string> host = MapToHostPath(path);
  if (!host) return false;

  std::lock_guard<std::mutex> lock(RegistryMutex());
  struct stat before;
  // A failed stat is taken as a file that does not exist yet, so the open goes ahead and is
  // checked afterwards.
  if (stat(host->c_str(), &before) == 0) {
    if (!S_ISREG(before.st_mode) || Conflicts({before.st_dev, before.st_ino}, access)) return false;
  }
  if (!file.Open(path, flags)) return false;
  // The file may have been created by the open; nothing else of this process can have opened it
  // meanwhile, since the registry is held.
  struct stat after;
  // The second stat finds the file actually opened, which may be a newly created one whose key the
  // first check never saw.
  if (stat(host->c_str(), &after) != 0 || !S_ISREG(after.st_mode) ||
      Conflicts({after.st_dev, after.st_ino}, access)) {
    file.Close();
    return false;
  }
  Holders& holders = Registry()[{after.st_dev, after.st_ino}];
  if (access == ShareAccess::Write) {
    holders.writer = true;
  } else {
    ++holders.readers;
  }
  held_ = true;
  access_ = access;
  device_ = after.st_dev;
  inode_ = after.st_ino;
  return true;
}

void CFileShareClaim::Release() {
  if (!held_) return;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const auto it = Registry().find({device_, inode_});
  if (it != Registry().end()) {
    if (access_ == ShareAccess::Write) {
      it->second.writer = false;
    } else {
      --it->second.readers;
    }
    // Erasing empty entries keeps the map to files that are currently held.
    if (!it->second.writer && it->second.readers <= 0) Registry().erase(it);
  }
  held_ = false;
}
