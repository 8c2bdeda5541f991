#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "transfer/discovery/LanSearchClient.h"
#include "transfer/protocol/SiteRecord.h"
#include "transfer/sites/RemoteSiteList.h"

// The sites found by LAN discovery, in the order their replies arrived. Browsing and file sizes work
// as for the user-added sites, with the login that each site's reply carried.
class CLanSiteList : public CRemoteSiteList {
 public:
  explicit CLanSiteList(LanSearchLimits limits = {}, CSiteDocument* sites = nullptr)
      : CRemoteSiteList(sites), limits_(limits) {}
  ~CLanSiteList() override = default;

  // The browse of the LAN site of `site_item` (its text is the site's address), with the login its
  // reply carried.
  std::optional<BrowseJob> PrepareBrowse(const ITreeView& tree, ITreeView::Handle site_item,
                                         const CString& path) const override;
  // The login of the first site whose address is the text of `site_item`.
  std::optional<SiteLogin> LoginOf(const ITreeView& tree, ITreeView::Handle site_item) const override;

  // What finds the sites for a search: appends the records found through UDP `port`, in arrival order.
  using SearchFunction = std::function<void(int port, std::vector<SiteRecord>& found)>;
  // Searches with `search` instead of the LAN discovery; an empty function restores the discovery.
  void SetSearchFunction(SearchFunction search) { search_ = std::move(search); }

  // Empties the list, then searches the network through UDP `port`: the finder's sites, then SetSites.
  void Search(int port);
  // A search in two steps, so that the network can be asked off the UI thread. The finder that
  // SiteFinder gives (any thread; it needs nothing of the list, which may be gone by the time it runs)
  // appends the sites that `search` finds through UDP `port`, in arrival order, and ends early when
  // another thread cancels `search`; SetSites (UI thread) makes them the list. NewSearch gives a search
  // with the list's limits.
  std::shared_ptr<CLanSearchClient> NewSearch() const { return std::make_shared<CLanSearchClient>(limits_); }
  SearchFunction SiteFinder(std::shared_ptr<CLanSearchClient> search) const;
  void SetSites(std::vector<SiteRecord> sites) { sites_ = std::move(sites); }
  int GetCount() const { return static_cast<int>(sites_.size()); }
  // A copy of the record at `index`; nothing outside the list.
  std::optional<SiteRecord> GetAt(int index) const;
  // The port and login of the first site whose address equals `address` without regard to case;
  // false, with port 0 and empty texts, when there is none.
  bool FindSite(const CString& address, int& port, CString& user, CString& password) const;

 private:
  LanSearchLimits limits_;
  SearchFunction search_;
  std::vector<SiteRecord> sites_;
};
