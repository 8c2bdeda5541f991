/*
 * Fills the LAN site list by running a finder and storing its records, then answers lookups by
 * index or by address and browses a LAN site the way a user-added site is browsed. Search empties
 * the list, runs SiteFinder's function (the installed search function, or a new discovery client)
 * and hands the result to SetSites. A site item's text is taken as the address, and FindSite
 * supplies the login that PrepareBrowse passes to MakeJob with the LAN node kinds.
 */
#include "transfer/sites/LanSiteList.h"

void CLanSiteList::Search(int port) {
  sites_.clear();
  std::vector<SiteRecord> found;
  // SiteFinder returns the installed function whenever one is set, so the client that NewSearch
  // created goes unused in that case.
  SiteFinder(NewSearch())(port, found);
  SetSites(std::move(found));
}

CLanSiteList::SearchFunction CLanSiteList::SiteFinder(std::shared_ptr<CLanSearchClient> search) const {
  if (search_) return search_;
  // The lambda holds the client's shared_ptr, so the client lives as long as the finder and
  // nothing of the list is touched when it runs.
  return [search = std::move(search)](int port, std::vector<SiteRecord>& found) { search->Search(port, found); };
}

std::optional<SiteRecord> CLanSiteList::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return std::nullopt;
  return sites_[static_cast<size_t>(index)];
}

bool CLanSiteList::FindSite(const CString& address, int& port, CString& user, CString& password) const {
  for (const SiteRecord& site : sites_) {
    // The first match wins: when two records share an address, differing only in case or not at
    // all, the later one's login is never found.
    if (site.address.CompareNoCase(address.view()) == 0) {
      port = static_cast<int>(site.tcp_port);
      user = site.user;
      password = site.password;
      return true;
    }
  }
  // Clearing the outputs means a caller that ignores the result still never sees a stale login, as
  // the test with a prefilled port 1 checks.
  port = 0;
  user = CString();
  password = CString();
  return false;
}

std::optional<SiteLogin> CLanSiteList::LoginOf(const ITreeView& tree, ITreeView::Handle site_item) const {
  SiteLogin login;
  login.address = tree.GetItemText(site_item);
  if (login.address.IsEmpty() || !FindSite(login.address, login.port, login.user, login.password)) {
    return std::nullopt;
  }
  return login;
}

std::optional<CRemoteSiteList::BrowseJob> CLanSiteList::PrepareBrowse(const ITreeView& tree,
                                                                      ITreeView::Handle site_item,
                                                                      const CString& path) const {
  std::optional<SiteLogin> login = LoginOf(tree, site_item);
  if (!login) return std::nullopt;
  return MakeJob(*login, path, ListingItems{NODE_LAN_SITE, NODE_LAN_DIR, NODE_LAN_FILE, NODE_LAN_EMPTY});
}
