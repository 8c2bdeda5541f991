#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/sitetree/CommandMessages.h"
#include "app/sitetree/ShareTreeBuilder.h"
#include "app/tasklist/TaskListPane.h"
#include "platform/text/CString.h"
#include "platform/ui/TreeView.h"
#include "transfer/sites/RemoteSiteList.h"

class CDownloadTaskManager;
class CUploadTaskManager;
class CBrowseClient;
class CLanSiteList;

// The refresh timer of the site tree.
constexpr int TIMER_REFRESH = 768;
constexpr int kRefreshIntervalMs = 1200;
// LAN discovery always asks UDP port 9000, whatever the options say.
constexpr int kLanSearchPort = 9000;

// The site context menu (menu resource 160): its eight commands in menu order, each with the bit of
// the enable mask that governs it.
struct SiteMenuCommand {
  int command;
  int mask_bit;
};
extern const std::array<SiteMenuCommand, 8> kSiteMenuCommands;
// The enable mask of the context menu of an item with that item data; nothing: no menu at all.
std::optional<uint8_t> SiteMenuMask(uintptr_t data);
// The list mode a selected item with that item data switches the task list to; nothing: unchanged.
std::optional<int> ListModeForNode(uintptr_t data);

// What the site tree needs of the window around it.
class ISiteTreeHost {
 public:
  virtual ~ISiteTreeHost() = default;
  // The task list; null until it exists.
  virtual ITaskListPane* GetTaskList() = 0;
  // Writes the speed pane of the status bar (nothing while there is no main window).
  virtual void SetStatusText(const CString& text) = 0;
  // The busy cursor, up while the UI thread waits on the network or for a worker; the calls nest.
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
  // Runs `work` off the UI thread, then `done` on the UI thread, unless the host is gone by then. Each
  // call has a thread of its own, which the host never waits for: `work` must keep alive what it uses.
  virtual void RunInBackground(std::function<void()> work, std::function<void()> done) = 0;
  // A Yes/No question whose default button is No, so that Enter writes over nothing; true for Yes.
  virtual bool AskYesNo(const CString& question) = 0;
};

// How many of the files that a download command would write over are named in its question.
constexpr size_t kOverwriteNamesShown = 5;
// The question asked before a download writes over `paths`, files that exist and that no task made:
// their count and the first kOverwriteNamesShown of them, one a line.
CString OverwriteQuestion(const std::vector<CString>& paths);

// What the site tree works on. The managers belong to the instance; restore_tasks re-creates the
// unfinished tasks into them, and tick runs one refresh tick with the task list (null when it does not
// exist yet), giving the status bar's speed text when there is one to show.
struct SiteTreeParts {
  CDownloadTaskManager& downloads;
  CUploadTaskManager& uploads;
  CRemoteSiteList& remote_sites;
  CLanSiteList& lan_sites;
  std::function<void()> restore_tasks;
  std::function<std::optional<CString>(ITaskListPane* task_list)> tick;
};

// The site tree without its window: the items and their item data, and what selecting, opening,
// expanding and the commands of the context menu do to them. Every item handle is of `tree`; a
// command's item is the tree's selected item (0: none, and the command does nothing). UI thread only.
// Each site browses in the background on its own, under the busy cursor, and so does a search of the
// LAN sites: a command on another site runs at once, while a command that browses a site being
// browsed waits for that browse and then runs. Deleting a site cancels its browse.
class CSiteTree {
 public:
  CSiteTree(ITreeView& tree, ISiteTreeHost& host, SiteTreeParts parts);

  // Builds the tree on the first call and expands its root; later calls do nothing.
  void OnInitialUpdate();
  // Inserts every top-level node and its first children, restores the tasks and searches the LAN.
  void BuildTree();
  ITreeView::Handle GetRoot() const { return root_; }
  CShareTreeBuilder& GetShareBuilder() { return shares_; }

  void OnAddRemoteSite(const CString& address, int port, const CString& user, const CString& password);
  // A double-click: lists a site or directory item that has no children yet, and opens it once its
  // listing is in.
  void OnDblClk(ITreeView::Handle item);
  // True while a browse or a search waits for the network.
  bool IsBrowsing() const { return !browses_.empty(); }
  // Ends every browse and search under way at once, as the window closes; their answers are not put
  // into the tree.
  void CancelBrowses();
  void OnSelChanged(ITreeView::Handle item);
  void OnItemExpanded(ITreeView::Handle item);
  void OnRefreshDirectory(ITreeView::Handle item);
  void OnDeleteSite(ITreeView::Handle item);
  void OnRefreshSites(ITreeView::Handle item);
  void OnDownloadDirectory(ITreeView::Handle item);
  void OnDownloadFile(ITreeView::Handle item);
  // `folder` and `file` are the pickers' answers (empty: cancelled).
  void OnUploadDirectory(ITreeView::Handle item, const CString& folder);
  void OnUploadFile(ITreeView::Handle item, const CString& file);
  // The refresh tick, then the overwrite questions that are due; false for any other timer.
  bool OnTimer(int timer_id);

  // The path of an item on its remote (LAN) site: the texts from below the site item down to the
  // item, each directory's followed by a backslash unless it ends with one.
  CString GetRemoteItemPath(ITreeView::Handle item) const;
  CString GetLanItemPath(ITreeView::Handle item) const;
  // The address of the remote (LAN) site at or above the item; empty when there is none.
  CString GetRemoteSiteText(ITreeView::Handle item) const;
  CString GetLanSiteText(ITreeView::Handle item) const;
  // True, with the message for the user noted in `messages`, when the file is an unfinished download or
  // was downloaded before.
  bool IsDuplicateDownload(const CString& site, const CString& path, CCommandMessages& messages) const;

 private:
  enum class TargetResult { Ok, Skip, Stop };
  // A download task that a command is about to add.
  struct PlannedDownload {
    SiteLogin login;
    CString remote_path;
    int task_type = 0;
    uint32_t size = 0;
    CString save_path;
  };
  class BusyScope;
  class BoxScope;
  // A browse or search under way; the key of browses_ is the site item (the LAN-sites item for a
  // search).
  struct Browse {
    uint64_t id = 0;
    std::function<void()> cancel;  // ends its wait on the network at once (any thread)
  };
  // A command on a site being browsed, waiting for the browse to end.
  struct Waiting {
    ITreeView::Handle site;
    ITreeView::Handle item;
    std::function<void()> run;
  };

  ITreeView::Handle InsertNode(ITreeView::Handle parent, const CString& text, int image, uintptr_t data);
  // The task list's rows while it shows list mode `mode`, else null: where tasks started at once get
  // their rows.
  IListView* ShownTaskRows(int mode);
  // Inserts an item for each site of the LAN-site list below `parent`, and opens it when there is one.
  void InsertLanSites(ITreeView::Handle parent);
  bool HasChildren(ITreeView::Handle item) const;
  // True when `item` is `top` or lies below it.
  bool IsWithin(ITreeView::Handle item, ITreeView::Handle top) const;
  // Before the children of `item` (and `item` itself when `with_item`) go: cancels the browses of the
  // sites among them and forgets the commands that wait on them.
  void Forget(ITreeView::Handle item, bool with_item);
  // Deletes the children of `item`, after Forget.
  void DeleteChildren(ITreeView::Handle item);
  // Runs `command` at once, unless `site` is being browsed: then once its browse has ended.
  void RunOnSite(ITreeView::Handle site, ITreeView::Handle item, std::function<void()> command);
  // Runs the commands that wait on `site`, in order, until one browses it again.
  void RunWaiting(ITreeView::Handle site);
  // Runs `work` in the background as the browse of `site`, under the busy cursor, which `cancel` ends
  // early; `done` then runs on the UI thread unless the browse was cancelled, followed by the commands
  // that waited on the site.
  // Cancels `browse` and ends its busy cursor.
  void EndBrowse(Browse& browse);
  void StartBrowse(ITreeView::Handle site, std::function<void()> cancel, std::function<void()> work,
                   std::function<void()> done);
  // Browses the site or directory item (its kind decides remote or LAN) in the background; once the
  // peer answered, the listing replaces the item's children (a site item loses its listed-empty mark, an
  // empty directory becomes a directory again), and `then` runs. A failed browse leaves the item as it
  // was.
  void BrowseItem(ITreeView::Handle item, std::function<void()> then = {});
  void DblClkNow(ITreeView::Handle item);
  void RefreshDirectoryNow(ITreeView::Handle item);
  void RefreshSitesNow(ITreeView::Handle item);
  void DownloadDirectoryNow(ITreeView::Handle item);
  // Adds a download task for each child of a listed directory.
  void DownloadChildren(ITreeView::Handle item, bool lan);
  CString ItemPath(ITreeView::Handle item, uintptr_t site_kind) const;
  // The site item (of kind `site_kind`) at or above `item`; 0 when none.
  ITreeView::Handle SiteItem(ITreeView::Handle item, uintptr_t site_kind) const;
  // The site item of a remote or LAN item; 0 for any other item.
  ITreeView::Handle SiteItemOf(ITreeView::Handle item) const;
  // The site of a remote or LAN item and its login; nothing for any other item.
  std::optional<SiteLogin> SiteOf(ITreeView::Handle item) const;
  // The local save path of the remote entry `remote_path` shown as `item`; what stops it goes to `messages`.
  TargetResult DownloadTarget(const CString& remote_path, const CString& name, CString& save_path,
                              CCommandMessages& messages) const;
  // Works out the download task of a file or directory item below a remote site (a LAN site when
  // `lan`) into `planned`: Ok when it is to be added, Skip when this item is not downloaded, Stop when
  // the command must end. What the user is told goes to `messages`.
  TargetResult PlanDownload(ITreeView::Handle item, bool lan, PlannedDownload& planned,
                            CCommandMessages& messages) const;
  // Ends a download command: shows its messages, then adds and starts the planned tasks.
  void AddDownloads(const std::vector<PlannedDownload>& planned, CCommandMessages& messages);
  // Adds the planned tasks. Files that exist where a file task would write, and that no task of the
  // list writes, are named in one question; on No their tasks are left out. The question comes at once,
  // or, when directory tasks are among them, once those and the folders below them are listed, naming
  // the files of those folders too.
  void AddTasks(const std::vector<PlannedDownload>& planned);
  // Asks the overwrite questions whose directories are all listed, and starts what the answers let go.
  void AskOverwriteQuestions();

  ITreeView& tree_;
  ISiteTreeHost& host_;
  SiteTreeParts parts_;
  CShareTreeBuilder shares_;
  ITreeView::Handle root_ = 0;
  std::map<ITreeView::Handle, Browse> browses_;
  std::deque<Waiting> waiting_;
  uint64_t next_browse_id_ = 1;
  // A box of a command or a question is up.
  bool showing_box_ = false;
};
