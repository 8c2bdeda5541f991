#include "transfer/sites/LanSiteList.h"

void CLanSiteList::Search(int port) {
  sites_.clear();
  SetSites(FindSites(port));
}

std::vector<SiteRecord> CLanSiteList::FindSites(int port) const {
  std::vector<SiteRecord> found;
  if (search_) {
    search_(port, found);
  } else {
    CLanSearchClient(limits_).Search(port, found);
  }
  return found;
}

std::optional<SiteRecord> CLanSiteList::GetAt(int index) const {
  if (index < 0 || index >= GetCount()) return std::nullopt;
  return sites_[static_cast<size_t>(index)];
}

bool CLanSiteList::FindSite(const CString& address, int& port, CString& user, CString& password) const {
  for (const SiteRecord& site : sites_) {
    if (site.address.CompareNoCase(address.view()) == 0) {
      port = static_cast<int>(site.tcp_port);
      user = site.user;
      password = site.password;
      return true;
    }
  }
  port = 0;
  user = CString();
  password = CString();
  return false;
}

std::optional<CRemoteSiteList::BrowseJob> CLanSiteList::PrepareBrowse(const CString& address,
                                                                      const CString& path) const {
  for (const SiteRecord& site : sites_) {
    if (site.address == address) {
      return MakeJob(address, static_cast<int>(site.tcp_port), site.user, site.password, path,
                     ListingItems{NODE_LAN_SITE, NODE_LAN_DIR, NODE_LAN_FILE, NODE_LAN_EMPTY});
    }
  }
  return std::nullopt;
}
