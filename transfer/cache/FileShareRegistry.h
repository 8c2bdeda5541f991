#pragma once

#include <sys/types.h>

#include "platform/fs/File.h"
#include "platform/text/CString.h"

// The share modes of Windows, which Linux lacks, kept within the process for the files that the
// transfers open: a file open for reading may be read by others but not written; a file open for
// writing is opened by no one else. A file is known by its device and inode, so two paths that
// reach the same file (through a link, or through both drive letters) are the same file.
enum class ShareAccess { Read, Write };

// What one open file holds in the registry; given back by Release or when it goes away.
class CFileShareClaim {
 public:
  CFileShareClaim() = default;
  ~CFileShareClaim() { Release(); }
  CFileShareClaim(const CFileShareClaim&) = delete;
  CFileShareClaim& operator=(const CFileShareClaim&) = delete;

  // Opens `file` at `path` with the CFile `flags` when the path is a regular file or does not exist
  // yet, and no other claim conflicts with `access`; the claim then holds the file. A conflict is
  // found before the open, so a refused writer never truncates the file. An earlier claim is given
  // back first.
  bool Open(CFile& file, const CString& path, unsigned flags, ShareAccess access);
  void Release();
  bool IsHeld() const { return held_; }

 private:
  bool held_ = false;
  ShareAccess access_ = ShareAccess::Read;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};
