/*
 * Keeps the user-added sites of the sites document in the site tree and browses them. Each site
 * item handle is mapped in items_ to the login of its entry, so that LoginOf, RemoveSite and
 * browsing find that entry even when addresses repeat. Additions and removals change tree and
 * document together and save the document at once. A browse runs PrepareBrowse, the fetch and
 * ApplyListing in order; ApplyListing fills sizes_, which Lookup reads.
 */
#include "transfer/sites/RemoteSiteList.h"

#include "platform/ui/MessageBox.h"
#include "transfer/browse/BrowseClient.h"
#include "xmlconfig/sites/SiteDocument.h"

namespace {

// Lower-casing means "Host" and "host" share remembered sizes; the password is never part of that
// key.
CString SiteKey(const CString& address) {
  CString key = address;
  key.MakeLower();
  return key;
}

SiteLogin LoginOfEntry(const RemoteSiteInfo& site) {
  return SiteLogin{site.site_ip, site.port, site.username, site.password};
}

}  // namespace

CString SiteItemText(const SiteLogin& site) {
  return site.user.IsEmpty() ? site.address : site.address + u" (" + site.user + u")";
}

// Only a reference is kept, so the document must outlive the list.
CRemoteSiteList::CRemoteSiteList(CSiteDocument* sites) : sites_(sites ? *sites : CSiteDocument::Instance()) {}

void CRemoteSiteList::InsertSiteItem(ITreeView& tree, const SiteLogin& site) {
  const ITreeView::Handle item = tree.InsertItem(root_, SiteItemText(site), 6, 6, NODE_REMOTE_SITE);
  // A zero handle means the insert failed; it is not recorded, so no item stands for that login.
  if (item != 0) items_[item] = site;
}

void CRemoteSiteList::InsertTreeItems(ITreeView& tree, ITreeView::Handle parent) {
  // root_ stays 0 when this insert fails, which makes AddSite and RemoveSite do nothing and leaves
  // the document untouched.
  root_ = tree.InsertItem(parent, u"远程站点", 3, 3, NODE_REMOTE_SITES);
  if (root_ == 0) return;
  for (const RemoteSiteInfo& site : sites_.GetRemoteSites()) InsertSiteItem(tree, LoginOfEntry(site));
  tree.Expand(root_);
}

void CRemoteSiteList::AddSite(ITreeView& tree, const CString& address, int port, const CString& user,
                              const CString& password) {
  if (root_ == 0) return;
  // The tree item and the document entry are both appended, keeping the items in document order.
  InsertSiteItem(tree, SiteLogin{address, port, user, password});
  sites_.AddRemoteSite(address, port, user, password);
  SaveSites();
  tree.Expand(root_);
}

void CRemoteSiteList::RemoveSite(ITreeView& tree, ITreeView::Handle item) {
  if (root_ == 0) return;
  auto it = items_.find(item);
  if (it == items_.end()) return;
  // The login is copied before the erase, which would otherwise destroy what the iterator points
  // to.
  const SiteLogin site = it->second;
  items_.erase(it);
  tree.DeleteItem(item);
  // All four fields are passed, so that of two entries sharing an address only the one this item
  // stands for goes, as the tests check.
  sites_.DeleteRemoteSite(RemoteSiteInfo{site.address, site.port, site.user, site.password});
  SaveSites();
}

void CRemoteSiteList::SaveSites() const {
  // At once, so that no change is lost when the process ends without its shut-down.
  sites_.SaveXmlDocument(sites_.GetFilePath());
}

std::optional<SiteLogin> CRemoteSiteList::LoginOf(const ITreeView&, ITreeView::Handle site_item) const {
  auto it = items_.find(site_item);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

uint32_t CRemoteSiteList::Lookup(const SiteLogin& site, const CString& path) const {
  if (path.IsEmpty()) return 0;
  // Built as ApplyListing builds it: lower-cased address, port, user and full path.
  auto it = sizes_.find({SiteKey(site.address), site.port, site.user, path});
  return it == sizes_.end() ? 0 : it->second;
}

void CRemoteSiteList::Browse(ITreeView& tree, ITreeView::Handle site_item, ITreeView::Handle parent,
                             const CString& path) {
  std::optional<BrowseJob> job = PrepareBrowse(tree, site_item, path);
  if (!job) return;
  CBrowseClient client;
  // The fetch runs on this thread, so Browse blocks until the peer answers or fails.
  ListingFetch()(*job, client);
  ApplyListing(tree, parent, *job);
}

std::optional<CRemoteSiteList::BrowseJob> CRemoteSiteList::PrepareBrowse(const ITreeView& tree,
                                                                         ITreeView::Handle site_item,
                                                                         const CString& path) const {
  std::optional<SiteLogin> login = LoginOf(tree, site_item);
  if (!login) return std::nullopt;
  return MakeJob(*login, path, ListingItems{NODE_REMOTE_SITE, NODE_REMOTE_DIR, NODE_REMOTE_FILE, NODE_REMOTE_EMPTY});
}

std::optional<CRemoteSiteList::BrowseJob> CRemoteSiteList::MakeJob(const SiteLogin& login, const CString& path,
                                                                   const ListingItems& items) {
  // Rejected before any connection is made, so such a site never reaches the peer.
  if (login.user.IsEmpty() || login.port <= 0) {
    AfxMessageBox(CString().Format(u"服务器 %s 没有给出用户名或端口，不能浏览。", login.address));
    return std::nullopt;
  }
  BrowseJob job;
  job.login = login;
  job.path = path;
  job.items = items;
  return job;
}

void CRemoteSiteList::FetchListing(BrowseJob& job, CBrowseClient& client) {
  const SiteLogin& login = job.login;
  // A zero result from the client counts as no answer, which ApplyListing reports as a failed
  // connection.
  job.answered = client.Browse(login.address, login.port, login.user, login.password, job.names, job.is_file, job.sizes,
                               job.path) != 0;
}

void CRemoteSiteList::ApplyListing(ITreeView& tree, ITreeView::Handle parent, const BrowseJob& job) {
  const SiteLogin& login = job.login;
  if (!job.answered) {
    AfxMessageBox(CString().Format(u"连接服务器 %s %d 失败!", login.address, login.port));
    return;
  }
  if (job.names.empty()) {
    if (job.path.IsEmpty()) {
      // The mark is added rather than replacing the kind, so NodeKind still gives the site's kind.
      tree.SetItemData(parent, job.items.site | NODE_LISTED_EMPTY);
      // The peer answers a login it refuses as it answers a site that shares nothing.
      AfxMessageBox(CString().Format(u"服务器 %s %d 没有共享的目录，也可能是用户名 %s 或密码不对。", login.address,
                                     login.port, login.user));
    } else {
      // A directory's own item data is replaced, turning it into an empty-listing item.
      tree.SetItemData(parent, job.items.empty);
    }
    return;
  }
  const CString site = SiteKey(login.address);
  // Bounded by the shortest of the three vectors, so entries past any shorter vector are dropped
  // rather than read past its end.
  for (size_t i = 0; i < job.names.size() && i < job.is_file.size() && i < job.sizes.size(); ++i) {
    if (job.is_file[i] == 0) {
      tree.InsertItem(parent, job.names[i], 5, 5, job.items.directory);
    } else {
      tree.InsertItem(parent, job.names[i], 2, 2, job.items.file);
      // The path ends in a backslash, so for example "C:\dir\" and "a.txt" give "C:\dir\a.txt"; a
      // later listing overwrites the size, and directories get none, so Lookup gives 0 for them.
      sizes_[{site, login.port, login.user, job.path + job.names[i]}] = job.sizes[i];
    }
  }
}
