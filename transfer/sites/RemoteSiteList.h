#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/text/CString.h"
#include "platform/ui/TreeView.h"

class CBrowseClient;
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

// A site's address, port and login: what a browse or a transfer started from one of its items uses.
struct SiteLogin {
  CString address;
  int port = 0;
  CString user;
  CString password;
};

// The sites that the user added (kept in the sites document): puts them into the site tree, browses
// their directories into it and remembers the size of every file listed. Each site item stands for
// its own entry of the document, so that two entries of one address with different users each keep
// their login. UI thread only, but for the fetch of a browse.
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
    SiteLogin login;
    CString path;
    ListingItems items{};
    bool answered = false;
    std::vector<CString> names;
    std::vector<uint8_t> is_file;
    std::vector<uint32_t> sizes;
  };

  // Lists directory `path` (ending in a backslash; empty: the site's shared directories) of the site
  // of `site_item` below `parent`: directories and files become children in listing order. An empty
  // listing turns a directory `parent` into an empty-listing item and marks a site `parent` (empty
  // path) NODE_LISTED_EMPTY, telling the user that the site shares nothing or refused the login. A
  // site without a user name or a port is left alone, with a word; a failed browse shows a message
  // and leaves the tree as it was. Blocks until the peer answered: the three steps below, at once.
  void Browse(ITreeView& tree, ITreeView::Handle site_item, ITreeView::Handle parent, const CString& path);

  // A browse in three steps, so that the peer can be asked off the UI thread. PrepareBrowse (UI
  // thread) takes the login of the site of `site_item`; nothing, after telling why, when the site is
  // not known or cannot be browsed. The fetch that ListingFetch gives (any thread; it needs nothing of
  // the list, which may be gone by the time it runs) asks the peer through `client`, which another
  // thread may cancel. ApplyListing (UI thread) puts the answer below `parent`, or tells the failure.
  using Fetch = std::function<void(BrowseJob& job, CBrowseClient& client)>;
  virtual std::optional<BrowseJob> PrepareBrowse(const ITreeView& tree, ITreeView::Handle site_item,
                                                 const CString& path) const;
  virtual Fetch ListingFetch() const { return &FetchListing; }
  void ApplyListing(ITreeView& tree, ITreeView::Handle parent, const BrowseJob& job);

  // Inserts "远程站点" as the last child of `parent`, one child per site of the document, and expands it.
  void InsertTreeItems(ITreeView& tree, ITreeView::Handle parent);
  // Adds the site to the tree and to the document, which is saved at once; nothing before
  // InsertTreeItems.
  void AddSite(ITreeView& tree, const CString& address, int port, const CString& user, const CString& password);
  // Removes the site item `item` from the tree and its entry from the document, which is saved at once;
  // nothing before InsertTreeItems.
  void RemoveSite(ITreeView& tree, ITreeView::Handle item);
  // The login of the site whose item is `site_item`; nothing for an item that stands for no site.
  virtual std::optional<SiteLogin> LoginOf(const ITreeView& tree, ITreeView::Handle site_item) const;

  // The size listed last for the file `path` (the listed directory followed by the name) of the site
  // with that login; 0 when it was never listed.
  uint32_t Lookup(const SiteLogin& site, const CString& path) const;

  ITreeView::Handle GetRoot() const { return root_; }

 protected:
  // The job of a browse of the site with that login; nothing, after telling why, when the site has no
  // user name or port.
  static std::optional<BrowseJob> MakeJob(const SiteLogin& login, const CString& path, const ListingItems& items);
  // Asks the peer of `job` for its listing.
  static void FetchListing(BrowseJob& job, CBrowseClient& client);

 private:
  // Writes the document to its file, by the document's save rules.
  void SaveSites() const;
  // Inserts the item of one site of the document below the root.
  void InsertSiteItem(ITreeView& tree, const SiteLogin& site);

  CSiteDocument& sites_;
  ITreeView::Handle root_ = 0;
  // The site items and the entries they stand for.
  std::map<ITreeView::Handle, SiteLogin> items_;
  // (site address folded to lower case, port, user, full remote path) -> size.
  std::map<std::tuple<CString, int, CString, CString>, uint32_t> sizes_;
};

// The text of a user-added site's item: its address, followed by its user in brackets when it has one.
CString SiteItemText(const SiteLogin& site);
