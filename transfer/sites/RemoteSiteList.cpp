#include "transfer/sites/RemoteSiteList.h"

#include "platform/ui/MessageBox.h"
#include "transfer/browse/BrowseClient.h"
#include "xmlconfig/sites/SiteDocument.h"

namespace {

CString SiteKey(const CString& address) {
  CString key = address;
  key.MakeLower();
  return key;
}

}  // namespace

CRemoteSiteList::CRemoteSiteList(CSiteDocument* sites) : sites_(sites ? *sites : CSiteDocument::Instance()) {}

void CRemoteSiteList::InsertTreeItems(ITreeView& tree, ITreeView::Handle parent) {
  root_ = tree.InsertItem(parent, u"远程站点", 3, 3, NODE_REMOTE_SITES);
  if (root_ == 0) return;
  for (const RemoteSiteInfo& site : sites_.GetRemoteSites()) {
    tree.InsertItem(root_, site.site_ip, 6, 6, NODE_REMOTE_SITE);
  }
  tree.Expand(root_);
}

void CRemoteSiteList::AddSite(ITreeView& tree, const CString& address, int port, const CString& user,
                              const CString& password) {
  if (root_ == 0) return;
  tree.InsertItem(root_, address, 6, 6, NODE_REMOTE_SITE);
  sites_.AddRemoteSite(address, port, user, password);
  SaveSites();
  tree.Expand(root_);
}

void CRemoteSiteList::RemoveSite(ITreeView& tree, const CString& address, ITreeView::Handle item) {
  if (root_ == 0) return;
  tree.DeleteItem(item);
  sites_.DeleteRemoteSite(address);
  SaveSites();
}

void CRemoteSiteList::SaveSites() const {
  // At once, so that no change is lost when the process ends without its shut-down.
  sites_.SaveXmlDocument(sites_.GetFilePath());
}

bool CRemoteSiteList::FindSite(const CString& address, int& port, CString& user, CString& password) const {
  if (sites_.GetRemoteSiteLogin(address, port, user, password)) return true;
  port = 0;
  user = CString();
  password = CString();
  return false;
}

uint32_t CRemoteSiteList::Lookup(const CString& address, const CString& path) const {
  if (path.IsEmpty()) return 0;
  auto it = sizes_.find({SiteKey(address), path});
  return it == sizes_.end() ? 0 : it->second;
}

void CRemoteSiteList::Browse(ITreeView& tree, ITreeView::Handle parent, const CString& address,
                             const CString& path) {
  std::optional<BrowseJob> job = PrepareBrowse(address, path);
  if (!job) return;
  FetchListing(*job);
  ApplyListing(tree, parent, *job);
}

std::optional<CRemoteSiteList::BrowseJob> CRemoteSiteList::PrepareBrowse(const CString& address,
                                                                         const CString& path) const {
  if (address.IsEmpty()) return std::nullopt;
  int port = 0;
  CString user;
  CString password;
  if (!sites_.GetRemoteSiteLogin(address, port, user, password)) return std::nullopt;
  return MakeJob(address, port, user, password, path,
                 ListingItems{NODE_REMOTE_SITE, NODE_REMOTE_DIR, NODE_REMOTE_FILE, NODE_REMOTE_EMPTY});
}

std::optional<CRemoteSiteList::BrowseJob> CRemoteSiteList::MakeJob(const CString& address, int port,
                                                                   const CString& user, const CString& password,
                                                                   const CString& path, const ListingItems& items) {
  if (user.IsEmpty() || port <= 0) return std::nullopt;
  BrowseJob job;
  job.address = address;
  job.port = port;
  job.user = user;
  job.password = password;
  job.path = path;
  job.items = items;
  return job;
}

void CRemoteSiteList::FetchListing(BrowseJob& job) const {
  CBrowseClient client;
  job.answered =
      client.Browse(job.address, job.port, job.user, job.password, job.names, job.is_file, job.sizes, job.path) != 0;
}

void CRemoteSiteList::ApplyListing(ITreeView& tree, ITreeView::Handle parent, const BrowseJob& job) {
  if (!job.answered) {
    AfxMessageBox(CString().Format(u"连接服务器 %s %d 失败!", job.address, job.port));
    return;
  }
  if (job.names.empty()) {
    tree.SetItemData(parent, job.path.IsEmpty() ? job.items.site | NODE_LISTED_EMPTY : job.items.empty);
    return;
  }
  const CString site = SiteKey(job.address);
  for (size_t i = 0; i < job.names.size() && i < job.is_file.size() && i < job.sizes.size(); ++i) {
    if (job.is_file[i] == 0) {
      tree.InsertItem(parent, job.names[i], 5, 5, job.items.directory);
    } else {
      tree.InsertItem(parent, job.names[i], 2, 2, job.items.file);
      sizes_[{site, job.path + job.names[i]}] = job.sizes[i];
    }
  }
}
