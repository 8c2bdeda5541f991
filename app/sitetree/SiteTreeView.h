#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <wx/timer.h>
#include <wx/treectrl.h>

#include "app/main/CommandRouter.h"
#include "app/sitetree/SiteTree.h"
#include "app/toolkit/WxTreeView.h"
#include "transfer/sites/RemoteSiteList.h"

class CInstance;

// The login of a site the user adds.
struct AddedSite {
  CString address;
  int port = 0;
  CString user;
  CString password;
};

// What the site tree reaches outside itself: the task list (null until it exists), the status bar's
// speed pane and the add-site dialog (nothing when cancelled).
struct SiteTreeViewLinks {
  std::function<ITaskListPane*()> task_list;
  std::function<void(const CString&)> set_status_text;
  std::function<std::optional<AddedSite>()> run_add_site_dialog;
};

// The left pane of the main window: the site tree over its tree control. It keeps the user-added
// sites and runs the refresh tick of the whole window; its commands act on the selected item.
class CSiteTreeView : public wxTreeCtrl, public CCommandTarget, private ISiteTreeHost {
 public:
  CSiteTreeView(wxWindow* parent, CInstance& instance, SiteTreeViewLinks links);
  // Stops the tick, and the settling of ended tasks, before anything they reach goes away; cancels the
  // browses in flight and leaves their workers to end on their own.
  ~CSiteTreeView() override;

  // Builds the tree on the first call; starts the refresh timer on every call. From then on a task
  // worker that ends has the ended tasks settled at once on the UI thread, not at the next tick.
  void OnInitialUpdate();

  CSiteTree& GetSiteTree() { return m_siteTree; }
  wxTimer& GetRefreshTimer() { return m_timer; }
  // Settles the ended tasks of both managers as the tick does, with the task list as it is shown.
  void SettleEndedTasks();

 private:
  ITaskListPane* GetTaskList() override;
  void SetStatusText(const CString& text) override;
  void BeginBusy() override;
  void EndBusy() override;
  void RunInBackground(std::function<void()> work, std::function<void()> done) override;
  bool AskYesNo(const CString& question) override;

  ITreeView::Handle Selected() const;
  void OnActivated(wxTreeEvent& event);
  void OnSelChanged(wxTreeEvent& event);
  void OnItemExpanded(wxTreeEvent& event);
  void OnRightClick(wxTreeEvent& event);
  void OnPopupUpdate(wxUpdateUIEvent& event);
  void OnTimer(wxTimerEvent& event);

  CInstance& m_instance;
  SiteTreeViewLinks m_links;
  WxTreeView m_tree;
  CRemoteSiteList m_remoteSites;
  CSiteTree m_siteTree;
  wxTimer m_timer;
  // The enable mask of the context menu while it is up.
  std::optional<uint8_t> m_popupMask;
  // Shared with the workers of the background jobs, which are never waited for: while it is open, a
  // worker that ends hands its completion to the UI thread. The view closes it as it goes, so that a
  // worker still waiting on the network (a name lookup cannot be ended) touches nothing of the program
  // once its work returns.
  struct CompletionGate {
    std::mutex mutex;
    bool open = true;
  };
  std::shared_ptr<CompletionGate> m_gate = std::make_shared<CompletionGate>();
};
