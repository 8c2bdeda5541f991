#include "transfer/browse/BrowseServer.h"

#include <vector>

#include "common/paths/PathHelpers.h"
#include "platform/fs/FileFind.h"
#include "transfer/browse/BrowseNames.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

// The shared directories, by their full paths, in the document's order.
std::vector<BrowseEntry> ListShares() {
  std::vector<CString> share_names;
  std::vector<CString> share_paths;
  GetShareDirs(share_names, share_paths);
  std::vector<BrowseEntry> entries;
  for (const CString& full_path : share_paths) {
    if (entries.size() >= PEER_BROWSE_COUNT_CAP) break;
    BrowseEntry entry;
    entry.name = full_path;
    entries.push_back(entry);
  }
  return entries;
}

// The visible entries of a directory, in the finder's order.
std::vector<BrowseEntry> ListDirectory(const CString& path, const BrowseLinkRule& link_listed) {
  std::vector<BrowseEntry> entries;
  const CString directory = AddTrailingBackslash(path);
  CFileFind find;
  for (bool more = find.FindFile(directory + u"*.*"); more;) {
    more = find.FindNextFile();
    if (find.IsDots() || find.IsHidden() || find.IsSystem()) continue;
    const CString name = find.GetFileName();
    if (!IsTransferableName(name.view())) continue;
    if (find.IsSymbolicLink() && !link_listed(directory + name)) continue;
    BrowseEntry entry;
    entry.is_file = find.IsDirectory() ? 0 : 1;
    entry.size = entry.is_file ? static_cast<uint32_t>(find.GetLength()) : 0;
    entry.name = name;
    entries.push_back(entry);
    if (entries.size() >= PEER_BROWSE_COUNT_CAP) break;
  }
  find.Close();
  return entries;
}

}  // namespace

void SendBrowseListing(ACE_SOCK_Stream& stream, const CString& path, const BrowseLinkRule& link_listed) {
  const std::vector<BrowseEntry> entries = path.IsEmpty() ? ListShares() : ListDirectory(path, link_listed);
  if (!entries.empty()) {
    const std::chrono::milliseconds limit = PeerIoTimeout();
    BrowseReplyHeader header;
    header.count = static_cast<uint32_t>(entries.size());
    if (SendRecord(stream, header, limit)) {
      for (const BrowseEntry& entry : entries) {
        if (!SendRecord(stream, entry, limit)) break;
      }
    }
  }
  stream.close();
}
