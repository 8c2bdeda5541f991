#pragma once

#include <ace/os_include/os_netdb.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/text/CString.h"

// Lists one directory of a peer, or its shared directories, over one short connection. Blocks until
// the answer is complete: the connect is bounded by PeerIoTimeout(), and so is the whole answer, from
// the request to the last entry, however many entries it announces. Another thread may Cancel a
// listing under way. `ip` may also be a host name, looked up first.
class CBrowseClient {
 public:
  virtual ~CBrowseClient() = default;

  // Lists `path` (a directory ending in a backslash, or empty for the peer's shared directories) of
  // the peer at ip:port. Each entry is appended to the three arrays, which are not cleared first.
  // Entries of a directory whose name cannot be a path component (empty, "." or "..", or holding '\',
  // '/', ':' or a control character) are dropped; the shares' full paths are kept as they come.
  // Gives 0 on failure (entries appended before it stay), 1 for an empty listing, otherwise the
  // number of entries appended (so 1 also for one entry: look at the arrays). A peer that closes the
  // connection before its reply header is whole lists an empty directory; one that sends no header
  // within the limit fails.
  int Browse(const CString& ip, int port, const CString& user, const CString& password, std::vector<CString>& names,
             std::vector<uint8_t>& is_file, std::vector<uint32_t>& sizes, const CString& path);
  // As Browse, but only a peer that closes the connection without sending a byte lists an empty
  // directory: a reply header that breaks off is a failure (0) too.
  int BrowseStrict(const CString& ip, int port, const CString& user, const CString& password,
                   std::vector<CString>& names, std::vector<uint8_t>& is_file, std::vector<uint32_t>& sizes,
                   const CString& path);

  // Ends the listing under way (and any later one of this object) at once, as a failure. Any thread.
  // A name lookup cannot be ended: the listing ends when it returns, without touching anything but
  // this object.
  void Cancel();

 private:
  // Keeps the stream's socket where Cancel can shut it down, from before the connect until the close.
  class ActiveSocket;

  bool IsCancelled();
  int List(const CString& ip, int port, const CString& user, const CString& password, std::vector<CString>& names,
           std::vector<uint8_t>& is_file, std::vector<uint32_t>& sizes, const CString& path, bool strict);

  std::mutex mutex_;
  bool cancelled_ = false;
  ACE_HANDLE active_ = ACE_INVALID_HANDLE;  // the socket of the listing under way
};
