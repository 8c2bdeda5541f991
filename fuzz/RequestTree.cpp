/*
 * Takes the request fuzzer's root from ZELVANO_FUZZ_ROOT, or a fixed /tmp path when that is unset
 * or empty, and derives the share, sub-share and upload paths from it in Windows form.
 */
#include "fuzz/RequestTree.h"

#include <cstdlib>

#include "platform/fs/WindowsPath.h"

std::string RequestFuzzRoot() {
  const char* root = std::getenv("ZELVANO_FUZZ_ROOT");
  return root != nullptr && *root != '\0' ? root : "/tmp/zelvano-fuzz-requests";
}

CString RequestFuzzShare() {
  const CString root = HostToWindowsPath(RequestFuzzRoot());
  // Puts a second backslash after the first three characters and ends the path with one, the
  // stored form the header describes.
  return root.Left(3) + u"\\" + root.Mid(3) + u"\\share\\";
}

CString RequestFuzzSubShare() { return HostToWindowsPath(RequestFuzzRoot() + "/share/sub"); }

CString RequestFuzzUploadDir() { return HostToWindowsPath(RequestFuzzRoot() + "/upload"); }
