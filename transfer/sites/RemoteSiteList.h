#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/text/CString.h"
#include "platform/ui/TreeView.h"

class CSiteDocument;

// Item data of the site tree items that the site lists create.
constexpr uintptr_t NODE_REMOTE_SITES = 400;
constexpr uintptr_t NODE_REMOTE_SITE = 401;
constexpr uintptr_t NODE_REMOTE_DIR = 402;
constexpr uintptr_t NODE_REMOTE_FILE = 403;
constexpr uintptr_t NODE_REMOTE_EMPTY = 404;
constexpr uintptr_t NODE_LAN_SITES = 800;
constexpr uintptr_t NODE_LAN_SITE = 801;
constexpr uintptr_t NODE_LAN_DIR = 802;
constexpr uintptr_t NODE_LAN_FILE = 803;
constexpr uintptr_t NODE_LAN_EMPTY = 804;
// Added to a site item's value when the site's listing came back empty: the item stays a site.
constexpr uintptr_t NODE_LISTED_EMPTY = 0x10000;
// An item's kind: its value without the listed-empty mark.
constexpr uintptr_t NodeKind(uintptr_t data) { return data & ~NODE_LISTED_EMPTY; }

// The sites that the user added (kept in the sites document): puts them into the site tree, browses
// their directories into it and remembers the size of every file listed. UI thread only, but for
// FetchListing.
class CRemoteSiteList {
 public:
  // Works on `sites`, or on the sites document of the program when null.
  explicit CRemoteSiteList(CSiteDocument* sites = nullptr);
  virtual ~CRemoteSiteList() = default;

  // The item data of what a browse puts into the tree.
  struct ListingItems {
    uintptr_t site;
    uintptr_t directory;
    uintptr_t file;
    uintptr_t empty;
  };
  // One browse: the site's login and the directory asked for, then the peer's answer.
  struct BrowseJob {
    CString address;
    int port = 0;
    CString user;
    CString password;
    CString path;
    ListingItems items{};
    bool answered = false;
    std::vector<CString> names;
    std::vector<uint8_t> is_file;
    std::vector<uint32_t> sizes;
  };

  // Lists directory `path` (ending in a backslash; empty: the site's shared directories) of the site
  // with that address below `parent`: directories and files become children in listing order. An
  // empty listing turns a directory `parent` into an empty-listing item and marks a site `parent`
  // (empty path) NODE_LISTED_EMPTY. A site without a user name or a port is
  // left alone; a failed browse shows a message and leaves the tree as it was. Blocks until the peer
  // answered: the three steps below, at once.
  void Browse(ITreeView& tree, ITreeView::Handle parent, const CString& address, const CString& path);

  // A browse in three steps, so that the peer can be asked off the UI thread. PrepareBrowse (UI
  // thread) takes the login of the site with that address; nothing when the site is not known or
  // cannot be browsed. FetchListing (any thread; it touches nothing of the list) asks the peer.
  // ApplyListing (UI thread) puts the answer below `parent`, or tells the failure.
  virtual std::optional<BrowseJob> PrepareBrowse(const CString& address, const CString& path) const;
  virtual void FetchListing(BrowseJob& job) const;
  void ApplyListing(ITreeView& tree, ITreeView::Handle parent, const BrowseJob& job);

  // Inserts "远程站点" as the last child of `parent`, one child per site of the document, and expands it.
  void InsertTreeItems(ITreeView& tree, ITreeView::Handle parent);
  // Adds the site to the tree and to the document, which is saved at once; nothing before
  // InsertTreeItems.
  void AddSite(ITreeView& tree, const CString& address, int port, const CString& user,
               const CString& password);
  // Removes `item` from the tree and the site with that address from the document, which is saved at
  // once; nothing before InsertTreeItems.
  void RemoveSite(ITreeView& tree, const CString& address, ITreeView::Handle item);
  // The login of the site with that address (compared without regard to case); false, with port 0
  // and empty texts, when there is none.
  bool FindSite(const CString& address, int& port, CString& user, CString& password) const;

  // The size listed last for the file `path` (the listed directory followed by the name) of the site
  // with that address; 0 when it was never listed.
  uint32_t Lookup(const CString& address, const CString& path) const;

  ITreeView::Handle GetRoot() const { return root_; }

 protected:
  // The job of a browse of the site at address:port with that login; nothing when the site has no
  // user name or port.
  static std::optional<BrowseJob> MakeJob(const CString& address, int port, const CString& user,
                                          const CString& password, const CString& path, const ListingItems& items);

 private:
  // Writes the document to its file, by the document's save rules.
  void SaveSites() const;

  CSiteDocument& sites_;
  ITreeView::Handle root_ = 0;
  // (site address folded to lower case, full remote path) -> size.
  std::map<std::pair<CString, CString>, uint32_t> sizes_;
};
