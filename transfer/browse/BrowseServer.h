#pragma once

#include <ace/SOCK_Stream.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/CString.h"
#include "transfer/protocol/PeerRecords.h"

// Whether an entry that is a symbolic link may be listed, given the entry's full path (the listed
// directory joined with its name).
using BrowseLinkRule = std::function<bool(const CString& entry_path)>;

// The entries of one browse answer, kept compact (names in UTF-8, one after another) so that the
// answer is encoded a few entries at a time as the peer takes it.
class CBrowseListing {
 public:
  void Add(bool is_file, uint32_t size, const CString& name);
  size_t Count() const { return sizes_.size(); }
  BrowseEntry Entry(size_t index) const;

 private:
  std::string names_;
  std::vector<uint32_t> name_ends_;
  std::vector<uint32_t> sizes_;
  std::vector<uint8_t> is_file_;
};

// The listing of a browse of `path`. An empty path lists the shared directories by their full paths;
// otherwise the directory's visible entries are listed, leaving out hidden and system entries, names
// that cannot travel as a path component, and symbolic links that `link_listed` refuses. A directory
// that cannot be read lists as empty.
std::shared_ptr<const CBrowseListing> ListBrowseEntries(const CString& path, const BrowseLinkRule& link_listed);
// Where a listing is handed once it is there.
using ListingReady = std::function<void(std::shared_ptr<const CBrowseListing>)>;
// As ListBrowseEntries, handing the listing to `ready`; but browses of one directory that come within
// a short time, while the directory has not changed, share one listing: many peers waiting on one
// large directory hold it once. A browse that comes while its directory is being listed returns at
// once; its `ready` runs on the listing's thread when the listing is there.
void SharedBrowseEntries(const CString& path, const BrowseLinkRule& link_listed, const ListingReady& ready);

// Answers a browse on an accepted stream (allocated with new; a connection the share service holds)
// from the peer at `address` (IPv4, host order), and closes the stream. The answer goes out as the
// socket takes it: what does not fit waits in the service loop without a thread, and the answer ends
// once the peer has taken nothing for the peer I/O limit. An empty listing is answered by closing
// without sending anything. `on_end` runs just before the stream is closed.
void SendBrowseListing(ACE_SOCK_Stream* stream, uint32_t address, std::shared_ptr<const CBrowseListing> listing,
                       std::function<void()> on_end = {});
