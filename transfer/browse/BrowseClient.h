#pragma once

#include <cstdint>
#include <vector>

#include "platform/text/CString.h"

// Lists one directory of a peer, or its shared directories, over one short connection. Blocks until
// the answer is complete; every step is bounded by PeerIoTimeout().
class CBrowseClient {
 public:
  virtual ~CBrowseClient() = default;

  // Lists `path` (a directory ending in a backslash, or empty for the peer's shared directories) of
  // the peer at ip:port. Each entry is appended to the three arrays, which are not cleared first.
  // Entries of a directory whose name cannot be a path component (empty, "." or "..", or holding '\',
  // '/', ':' or a control character) are dropped; the shares' full paths are kept as they come.
  // Gives 0 on failure (entries appended before it stay), 1 for an empty listing, otherwise the
  // number of entries appended (so 1 also for one entry: look at the arrays).
  int Browse(const CString& ip, int port, const CString& user, const CString& password,
             std::vector<CString>& names, std::vector<uint8_t>& is_file, std::vector<uint32_t>& sizes,
             const CString& path);
  // As Browse, but only a peer that closes the connection without sending a byte lists an empty
  // directory: a reply header that breaks off or does not arrive in time is a failure (0).
  int BrowseStrict(const CString& ip, int port, const CString& user, const CString& password,
                   std::vector<CString>& names, std::vector<uint8_t>& is_file, std::vector<uint32_t>& sizes,
                   const CString& path);

 private:
  int List(const CString& ip, int port, const CString& user, const CString& password,
           std::vector<CString>& names, std::vector<uint8_t>& is_file, std::vector<uint32_t>& sizes,
           const CString& path, bool strict);
};
