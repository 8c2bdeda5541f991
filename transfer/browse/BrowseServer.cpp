#include "transfer/browse/BrowseServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "common/paths/PathHelpers.h"
#include "platform/fs/FileFind.h"
#include "platform/fs/WindowsPath.h"
#include "transfer/browse/BrowseNames.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/serving/ServiceLoop.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

using Clock = std::chrono::steady_clock;

// Entries encoded at a time while an answer goes out.
constexpr size_t kEntriesPerPiece = 16;
// How long a listing serves later browses of its unchanged directory.
constexpr std::chrono::seconds kSharedListingAge{2};

// The shared directories, by their full paths, in the document's order.
void ListShares(CBrowseListing& listing) {
  std::vector<CString> share_names;
  std::vector<CString> share_paths;
  GetShareDirs(share_names, share_paths);
  for (const CString& full_path : share_paths) {
    if (listing.Count() >= PEER_BROWSE_COUNT_CAP) break;
    listing.Add(false, 0, full_path);
  }
}

// The visible entries of a directory, in the finder's order.
void ListDirectory(const CString& path, const BrowseLinkRule& link_listed, CBrowseListing& listing) {
  const CString directory = AddTrailingBackslash(path);
  CFileFind find;
  for (bool more = find.FindFile(directory + u"*.*"); more;) {
    more = find.FindNextFile();
    if (find.IsDots() || find.IsHidden() || find.IsSystem()) continue;
    const CString name = find.GetFileName();
    if (!IsTransferableName(name.view())) continue;
    if (find.IsSymbolicLink() && !link_listed(directory + name)) continue;
    const bool is_file = !find.IsDirectory();
    listing.Add(is_file, is_file ? static_cast<uint32_t>(find.GetLength()) : 0, name);
    if (listing.Count() >= PEER_BROWSE_COUNT_CAP) break;
  }
  find.Close();
}

// When the directory at `path` changed last; nothing when that cannot be read.
std::optional<std::filesystem::file_time_type> DirectoryChanged(const CString& path) {
  const std::optional<std::string> host = MapToHostPath(path);
  if (!host) return std::nullopt;
  std::error_code error;
  const auto changed = std::filesystem::last_write_time(*host, error);
  if (error) return std::nullopt;
  return changed;
}

// One browse answer on its way: the entries not sent yet are encoded a piece at a time.
class BrowseAnswer {
 public:
  BrowseAnswer(ACE_SOCK_Stream* stream, uint32_t address, std::shared_ptr<const CBrowseListing> listing,
               std::function<void()> on_end)
      : stream_(stream), address_(address), listing_(std::move(listing)), on_end_(std::move(on_end)) {}

  // Sends what the socket takes; the rest after a wait in the service loop. Ends the answer when all
  // went out, the peer failed or took nothing for the limit.
  static void Continue(BrowseAnswer* answer) {
    for (;;) {
      if (answer->sent_ == answer->out_.size() && !answer->EncodeNext()) break;
      const ssize_t n = ::send(answer->stream_->get_handle(), answer->out_.data() + answer->sent_,
                               answer->out_.size() - answer->sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        answer->sent_ += static_cast<size_t>(n);
        answer->deadline_ = Clock::now() + PeerIoTimeout();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        CServiceLoop::Instance().WaitToSend(answer->stream_->get_handle(), answer->address_, answer->deadline_,
                                            [answer](CServiceLoop::WaitEnd end) {
                                              if (end == CServiceLoop::WaitEnd::kWhole) {
                                                Continue(answer);
                                              } else {
                                                answer->End();
                                              }
                                            });
        return;
      }
      break;
    }
    answer->End();
  }

 private:
  // The next piece: the reply header first, then a few entries. False when all went out.
  bool EncodeNext() {
    out_.clear();
    sent_ = 0;
    if (!header_sent_) {
      header_sent_ = true;
      if (listing_->Count() == 0) return false;
      BrowseReplyHeader header;
      header.count = static_cast<uint32_t>(listing_->Count());
      const auto bytes = header.Encode();
      out_.assign(bytes.begin(), bytes.end());
    }
    for (size_t n = 0; n < kEntriesPerPiece && next_ < listing_->Count(); ++n) {
      const auto bytes = listing_->Entry(next_++).Encode();
      out_.insert(out_.end(), bytes.begin(), bytes.end());
    }
    return !out_.empty();
  }

  void End() {
    if (on_end_) on_end_();
    CloseServiceStream(stream_);
    delete this;
  }

  ACE_SOCK_Stream* stream_;
  uint32_t address_;
  std::shared_ptr<const CBrowseListing> listing_;
  std::function<void()> on_end_;
  Clock::time_point deadline_ = Clock::now() + PeerIoTimeout();
  bool header_sent_ = false;
  size_t next_ = 0;
  std::vector<uint8_t> out_;
  size_t sent_ = 0;
};

}  // namespace

void CBrowseListing::Add(bool is_file, uint32_t size, const CString& name) {
  names_ += name.ToUtf8();
  name_ends_.push_back(static_cast<uint32_t>(names_.size()));
  sizes_.push_back(size);
  is_file_.push_back(is_file ? 1 : 0);
}

BrowseEntry CBrowseListing::Entry(size_t index) const {
  const size_t begin = index == 0 ? 0 : name_ends_[index - 1];
  BrowseEntry entry;
  entry.is_file = is_file_[index];
  entry.size = sizes_[index];
  entry.name = CString::FromUtf8(std::string_view(names_).substr(begin, name_ends_[index] - begin));
  return entry;
}

std::shared_ptr<const CBrowseListing> ListBrowseEntries(const CString& path, const BrowseLinkRule& link_listed) {
  auto listing = std::make_shared<CBrowseListing>();
  if (path.IsEmpty()) {
    ListShares(*listing);
  } else {
    ListDirectory(path, link_listed, *listing);
  }
  return listing;
}

void SharedBrowseEntries(const CString& path, const BrowseLinkRule& link_listed, const ListingReady& ready) {
  if (path.IsEmpty()) {
    ready(ListBrowseEntries(path, link_listed));
    return;
  }
  struct Shared {
    // The browses that wait while the listing is made; none once it is there.
    std::shared_ptr<std::vector<ListingReady>> waiting;
    std::weak_ptr<const CBrowseListing> listing;
    Clock::time_point listed;
    std::filesystem::file_time_type changed;
  };
  static std::mutex mutex;
  static auto* const shared = new std::unordered_map<std::u16string, Shared>;
  const std::optional<std::filesystem::file_time_type> changed = DirectoryChanged(path);
  if (!changed) {
    ready(ListBrowseEntries(path, link_listed));
    return;
  }
  const std::u16string key(path.view());
  std::shared_ptr<std::vector<ListingReady>> waiting;
  {
    // Browses of one directory that come together list it once. The lock is held only to look the
    // directory up: no browse waits on a listing, nor holds a thread for one being made.
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point now = Clock::now();
    const auto found = shared->find(key);
    if (found != shared->end() && found->second.changed == *changed) {
      if (found->second.waiting) {
        found->second.waiting->push_back(ready);
        return;
      }
      if (now - found->second.listed < kSharedListingAge) {
        if (std::shared_ptr<const CBrowseListing> listing = found->second.listing.lock()) {
          ready(std::move(listing));
          return;
        }
      }
    }
    std::erase_if(*shared, [now](const auto& entry) {
      return !entry.second.waiting &&
             (entry.second.listing.expired() || now - entry.second.listed >= kSharedListingAge);
    });
    waiting = std::make_shared<std::vector<ListingReady>>();
    (*shared)[key] = Shared{waiting, {}, now, *changed};
  }
  std::shared_ptr<const CBrowseListing> listing = ListBrowseEntries(path, link_listed);
  std::vector<ListingReady> waited;
  {
    std::lock_guard<std::mutex> lock(mutex);
    waited = std::move(*waiting);
    const auto found = shared->find(key);
    if (found != shared->end() && found->second.waiting == waiting) {
      found->second.waiting.reset();
      found->second.listing = listing;
      found->second.listed = Clock::now();
    }
  }
  ready(listing);
  for (const ListingReady& one : waited) one(listing);
}

void SendBrowseListing(ACE_SOCK_Stream* stream, uint32_t address, std::shared_ptr<const CBrowseListing> listing,
                       std::function<void()> on_end) {
  BrowseAnswer::Continue(new BrowseAnswer(stream, address, std::move(listing), std::move(on_end)));
}
