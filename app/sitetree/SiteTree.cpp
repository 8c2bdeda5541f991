/*
 * Runs the site tree panel. BuildTree lays out the fixed nodes, shares, remote and LAN sites at
 * start, and the handlers respond to the user's commands and to the refresh timer. Each item's
 * data holds a node kind, read through NodeKind. Listings run in the background, with at most one
 * per site in browses_; commands aimed at a busy site wait in waiting_ and run in order once it
 * ends, while Forget and CancelBrowses drop both. A download command plans each item, collects its
 * messages into one CCommandMessages, then adds tasks and either asks about overwrites at once or
 * leaves that to AskOverwriteQuestions on the timer.
 */
#include "app/sitetree/SiteTree.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/main/CommandIds.h"
#include "app/sitetree/SiteTreeNodes.h"
#include "common/paths/FileHelpers.h"
#include "common/paths/PathHelpers.h"
#include "common/tasks/TaskTypes.h"
#include "platform/fs/FileAttributes.h"
#include "platform/fs/WindowsPath.h"
#include "platform/ui/MessageBox.h"
#include "transfer/browse/BrowseClient.h"
#include "transfer/browse/BrowseNames.h"
#include "transfer/sites/LanSiteList.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

// The largest size that fits the uint32_t size that OnUploadFile passes to an upload task.
constexpr uint64_t kLargestSentFile = 0xFFFFFFFFull;

// These range tests rely on each family's kinds lying between its site kind and its last kind.
bool IsRemoteKind(uintptr_t kind) { return kind >= NODE_REMOTE_SITE && kind <= NODE_REMOTE_EMPTY; }
bool IsLanKind(uintptr_t kind) { return kind >= NODE_LAN_SITE && kind <= NODE_LAN_EMPTY; }
bool IsDirectoryKind(uintptr_t kind) {
  return kind == NODE_REMOTE_DIR || kind == NODE_REMOTE_EMPTY || kind == NODE_LAN_DIR || kind == NODE_LAN_EMPTY;
}
bool IsSiteKind(uintptr_t kind) { return kind == NODE_REMOTE_SITE || kind == NODE_LAN_SITE; }
// The site items, directories and files that the upload commands take as their site.
bool IsUploadTargetKind(uintptr_t kind) {
  return (kind >= NODE_REMOTE_SITE && kind <= NODE_REMOTE_FILE) || (kind >= NODE_LAN_SITE && kind <= NODE_LAN_FILE);
}

}  // namespace

const std::array<SiteMenuCommand, 8> kSiteMenuCommands = {{
    {ID_SITE_PROPERTIES, 0},
    {ID_SITE_DELETE, 1},
    {ID_SITE_REFRESH_DIR, 2},
    {ID_SITE_DOWNLOAD_DIR, 3},
    {ID_SITE_DOWNLOAD_FILE, 4},
    {ID_SITE_UPLOAD_DIR, 6},
    {ID_SITE_UPLOAD_FILE, 5},
    {ID_SITE_REFRESH_SITES, 7},
}};

// NodeKind is applied first, so extra bits in the item data do not change the mask; kinds not
// listed here have no site menu.
std::optional<uint8_t> SiteMenuMask(uintptr_t data) {
  switch (NodeKind(data)) {
    case NODE_REMOTE_SITE: return 0x67;
    case NODE_REMOTE_DIR: return 0x6C;
    case NODE_REMOTE_FILE: return 0x70;
    case NODE_LAN_SITES: return 0x80;
    case NODE_LAN_SITE: return 0x65;
    case NODE_LAN_DIR: return 0x68;
    case NODE_LAN_FILE: return 0x70;
    default: return std::nullopt;
  }
}

// A nullopt result leaves the task list as it is (see OnSelChanged).
std::optional<int> ListModeForNode(uintptr_t data) {
  switch (NodeKind(data)) {
    case NODE_DOWNLOAD_TASKS: return LIST_MODE_DOWNLOAD_TASKS;
    case NODE_UPLOAD_TASKS: return LIST_MODE_UPLOAD_TASKS;
    case NODE_MY_SHARES:
    case NODE_SHARE_DIR:
    case NODE_SHARE_DIR_EXPANDED: return LIST_MODE_SHARE_FILES;
    case NODE_DOWNLOADED_FILES: return LIST_MODE_DOWNLOADED_FILES;
    case NODE_DOWNLOADING_CONNECTIONS: return LIST_MODE_DOWNLOADING_CONNECTIONS;
    case NODE_UPLOADING_CONNECTIONS: return LIST_MODE_UPLOADING_CONNECTIONS;
    case NODE_OPERATION_LOG: return LIST_MODE_OPERATION_LOG;
    default: return std::nullopt;
  }
}

class CSiteTree::BusyScope {
 public:
  // Begin and end are paired by scope, so the busy cursor ends on every way out of the block.
  explicit BusyScope(ISiteTreeHost& host) : host_(host) { host_.BeginBusy(); }
  ~BusyScope() { host_.EndBusy(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  ISiteTreeHost& host_;
};

// Marks a box of the tree as up while it lives.
class CSiteTree::BoxScope {
 public:
  // The earlier state is kept and restored, so nested scopes leave the flag up until the outermost
  // one ends.
  explicit BoxScope(bool& up) : up_(up), was_up_(std::exchange(up, true)) {}
  ~BoxScope() { up_ = was_up_; }
  BoxScope(const BoxScope&) = delete;
  BoxScope& operator=(const BoxScope&) = delete;

 private:
  bool& up_;
  bool was_up_;
};

CSiteTree::CSiteTree(ITreeView& tree, ISiteTreeHost& host, SiteTreeParts parts)
    : tree_(tree), host_(host), parts_(std::move(parts)) {}

void CSiteTree::OnInitialUpdate() {
  // A second call does nothing, so the tree is never built twice.
  if (root_ != 0) return;
  BuildTree();
  tree_.Expand(root_);
}

ITreeView::Handle CSiteTree::InsertNode(ITreeView::Handle parent, const CString& text, int image, uintptr_t data) {
  const ITreeView::Handle item = tree_.InsertItem(parent, text, image, image, 0);
  // Data 0 is never set, so items without a kind keep the view's default data.
  if (item != 0 && data != 0) tree_.SetItemData(item, data);
  return item;
}

void CSiteTree::BuildTree() {
  root_ = InsertNode(0, CSiteDocument::Instance().GetRoot().GetElementName(), SITE_IMAGE_ROOT, 0);
  const ITreeView::Handle client = InsertNode(root_, u"客户端任务", SITE_IMAGE_OTHER, 0);
  parts_.downloads.InsertTreeItem(&tree_, client);
  parts_.uploads.InsertTreeItem(&tree_, client);
  tree_.Expand(client);
  // The service node and its connection items appear only when the options start the service.
  if (GetStartService() != 0) {
    const ITreeView::Handle service = InsertNode(root_, u"我的共享服务", SITE_IMAGE_OTHER, 0);
    if (service != 0) CConnectionRegistry::InsertTreeItems(tree_, service);
  }
  shares_.InsertShares(tree_, root_);
  CDownloadedFileList::AddTreeNode(tree_, root_);
  InsertNode(root_, u"操作日志", SITE_IMAGE_OTHER, NODE_OPERATION_LOG);
  parts_.remote_sites.InsertTreeItems(tree_, root_);
  if (parts_.restore_tasks) {
    parts_.restore_tasks();
    // Files of the user that the restored folders would write over are asked about as a command's
    // are: in one question, once the folders are listed.
    CDownloadTaskManager& downloads = parts_.downloads;
    // Every restored directory task joins the same question, so its existing files are asked about
    // together.
    const uint64_t question = downloads.NewOverwriteQuestion();
    for (int i = 0; i < downloads.GetTaskCount(); ++i) {
      CDownloadTask* task = downloads.GetTask(i);
      if (task->GetInfo()->task_type == TASK_DOWNLOAD_DIR) downloads.JoinOverwriteQuestion(question, task);
    }
  }
  const ITreeView::Handle lan = InsertNode(root_, u"本地服务站点", SITE_IMAGE_SITES, NODE_LAN_SITES);
  {
    // Before the window shows: the search runs here.
    BusyScope busy(host_);
    // The search runs synchronously here, under the busy cursor, before the LAN sites are inserted
    // below.
    parts_.lan_sites.Search(kLanSearchPort);
  }
  InsertLanSites(lan);
}

void CSiteTree::InsertLanSites(ITreeView::Handle parent) {
  const int count = parts_.lan_sites.GetCount();
  // With no sites found, the LAN node is left unexpanded.
  if (count == 0) return;
  for (int i = 0; i < count; ++i) {
    if (auto site = parts_.lan_sites.GetAt(i)) InsertNode(parent, site->address, SITE_IMAGE_OTHER, NODE_LAN_SITE);
  }
  tree_.Expand(parent);
}

bool CSiteTree::HasChildren(ITreeView::Handle item) const { return tree_.GetFirstChild(item) != 0; }

void CSiteTree::OnAddRemoteSite(const CString& address, int port, const CString& user, const CString& password) {
  parts_.remote_sites.AddSite(tree_, address, port, user, password);
}

// The item itself counts as within.
bool CSiteTree::IsWithin(ITreeView::Handle item, ITreeView::Handle top) const {
  for (ITreeView::Handle at = item; at != 0; at = tree_.GetParentItem(at)) {
    if (at == top) return true;
  }
  return false;
}

void CSiteTree::Forget(ITreeView::Handle item, bool with_item) {
  // With with_item false, the item's own browse and waiting commands survive; DeleteChildren needs
  // this because the item stays. Dropped browses end their busy cursor here, so their later
  // completion finds no entry and returns.
  const auto gone = [&](ITreeView::Handle h) { return IsWithin(h, item) && (with_item || h != item); };
  for (auto it = browses_.begin(); it != browses_.end();) {
    if (gone(it->first)) {
      EndBrowse(it->second);
      it = browses_.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(waiting_, [&](const Waiting& w) { return gone(w.site) || gone(w.item); });
}

void CSiteTree::DeleteChildren(ITreeView::Handle item) {
  Forget(item, false);
  // Deleting the first child each time avoids walking siblings of an item that has already been
  // deleted.
  for (ITreeView::Handle child = tree_.GetFirstChild(item); child != 0; child = tree_.GetFirstChild(item)) {
    tree_.DeleteItem(child);
  }
}

void CSiteTree::EndBrowse(Browse& browse) {
  browse.cancel();
  // This pairs with the BeginBusy in StartBrowse; the completion handler does not end it again,
  // because the entry is gone.
  host_.EndBusy();
}

void CSiteTree::CancelBrowses() {
  for (auto& [site, browse] : browses_) EndBrowse(browse);
  browses_.clear();
  // Waiting commands are dropped, never run.
  waiting_.clear();
}

void CSiteTree::RunOnSite(ITreeView::Handle site, ITreeView::Handle item, std::function<void()> command) {
  // A site with a listing under way queues the command; otherwise it runs at once.
  if (browses_.count(site) != 0) {
    waiting_.push_back(Waiting{site, item, std::move(command)});
    return;
  }
  command();
}

void CSiteTree::RunWaiting(ITreeView::Handle site) {
  // A command run here may start a new browse on the site, and the commands left then wait for
  // that browse. They are taken in the order they were queued.
  while (browses_.count(site) == 0) {
    auto it = std::find_if(waiting_.begin(), waiting_.end(), [site](const Waiting& w) { return w.site == site; });
    if (it == waiting_.end()) return;
    std::function<void()> run = std::move(it->run);
    waiting_.erase(it);
    run();
  }
}

void CSiteTree::StartBrowse(ITreeView::Handle site, std::function<void()> cancel, std::function<void()> work,
                            std::function<void()> done) {
  // The id tells a browse from a later one on the same site. If browse 3 is cancelled and browse 4
  // starts on the site, browse 3's completion finds id 4 and returns.
  const uint64_t id = next_browse_id_++;
  browses_[site] = Browse{id, std::move(cancel)};
  host_.BeginBusy();
  host_.RunInBackground(std::move(work), [this, site, id, done = std::move(done)] {
    auto it = browses_.find(site);
    // Cancelled: the site's items are gone, or the window is closing; its busy cursor ended then.
    if (it == browses_.end() || it->second.id != id) return;
    // The entry is erased before done runs, so done and the waiting commands can start another
    // browse on the site.
    browses_.erase(it);
    host_.EndBusy();
    done();
    RunWaiting(site);
  });
}

void CSiteTree::BrowseItem(ITreeView::Handle item, std::function<void()> then) {
  const uintptr_t kind = NodeKind(tree_.GetItemData(item));
  const bool lan = IsLanKind(kind);
  // The LAN list is used through its CRemoteSiteList base, so the same browse code serves both
  // families.
  CRemoteSiteList& list = lan ? static_cast<CRemoteSiteList&>(parts_.lan_sites) : parts_.remote_sites;
  const uintptr_t site_kind = lan ? NODE_LAN_SITE : NODE_REMOTE_SITE;
  const ITreeView::Handle site = SiteItem(item, site_kind);
  // A site item is listed with an empty path; any other item uses its path below the site, ending
  // in a backslash.
  const CString path = IsSiteKind(kind) ? CString() : AddTrailingBackslash(ItemPath(item, site_kind));
  std::optional<CRemoteSiteList::BrowseJob> prepared = list.PrepareBrowse(tree_, site, path);
  // Without a prepared job nothing runs, and `then` is never called.
  if (!prepared) return;
  // Job and client are shared, so they live as long as the cancel, work and done functions that
  // hold them.
  auto job = std::make_shared<CRemoteSiteList::BrowseJob>(std::move(*prepared));
  auto client = std::make_shared<CBrowseClient>();
  StartBrowse(
      site, [client] { client->Cancel(); }, [fetch = list.ListingFetch(), job, client] { fetch(*job, *client); },
      [this, &list, item, kind, job, then = std::move(then)] {
        // The item shows what it held until the new listing is in; a failed browse leaves it as it was.
        if (job->answered) {
          // Setting the bare kind clears extra bits such as NODE_LISTED_EMPTY, and an emptied
          // remote directory becomes a directory again. ApplyListing runs whether or not the peer
          // answered.
          DeleteChildren(item);
          if (IsSiteKind(kind)) tree_.SetItemData(item, kind);
          if (kind == NODE_REMOTE_EMPTY) tree_.SetItemData(item, NODE_REMOTE_DIR);
        }
        list.ApplyListing(tree_, item, *job);
        if (then) then();
      });
}

void CSiteTree::OnDblClk(ITreeView::Handle item) {
  if (item == 0) return;
  const uintptr_t kind = NodeKind(tree_.GetItemData(item));
  // Empty directories and files do not open on a double-click.
  if (kind != NODE_REMOTE_SITE && kind != NODE_REMOTE_DIR && kind != NODE_LAN_SITE && kind != NODE_LAN_DIR) return;
  RunOnSite(SiteItemOf(item), item, [this, item] { DblClkNow(item); });
}

void CSiteTree::DblClkNow(ITreeView::Handle item) {
  // An item that already has children is expanded by the tree itself, so no listing is fetched.
  if (HasChildren(item)) return;
  // The tree opened nothing on the double-click: the item opens once its listing is in.
  BrowseItem(item, [this, item] {
    if (HasChildren(item)) tree_.Expand(item);
  });
}

void CSiteTree::OnSelChanged(ITreeView::Handle item) {
  if (item == 0) return;
  ITaskListPane* list = host_.GetTaskList();
  const uintptr_t kind = NodeKind(tree_.GetItemData(item));
  const std::optional<int> mode = ListModeForNode(kind);
  // Kinds without a list mode, or a host with no list, change nothing.
  if (list == nullptr || !mode) return;
  list->SetMode(*mode);
  if (kind == NODE_SHARE_DIR || kind == NODE_SHARE_DIR_EXPANDED) {
    const CString path = shares_.GetNodePath(tree_, item);
    if (!path.IsEmpty()) list->ListDirectory(path);
  } else if (kind == NODE_DOWNLOADED_FILES) {
    list->FillDownloadedFiles();
  } else if (kind == NODE_OPERATION_LOG) {
    list->FillOperationLog();
  }
}

void CSiteTree::OnItemExpanded(ITreeView::Handle item) {
  // Only exact NODE_SHARE_DIR data qualifies. After the grandchildren are listed, the item is
  // marked expanded, because RefreshNode appends and a second expansion would list them twice.
  if (item == 0 || item == root_ || tree_.GetItemData(item) != NODE_SHARE_DIR) return;
  for (ITreeView::Handle child = tree_.GetFirstChild(item); child != 0; child = tree_.GetNextSibling(child)) {
    shares_.RefreshNode(tree_, child);
  }
  tree_.SetItemData(item, NODE_SHARE_DIR_EXPANDED);
}

void CSiteTree::OnRefreshDirectory(ITreeView::Handle item) {
  if (item == 0) return;
  const uintptr_t kind = NodeKind(tree_.GetItemData(item));
  // NODE_REMOTE_EMPTY can be refreshed here, but NODE_LAN_EMPTY cannot.
  if (kind != NODE_REMOTE_SITE && kind != NODE_REMOTE_DIR && kind != NODE_REMOTE_EMPTY && kind != NODE_LAN_SITE &&
      kind != NODE_LAN_DIR) {
    return;
  }
  RunOnSite(SiteItemOf(item), item, [this, item] { RefreshDirectoryNow(item); });
}

void CSiteTree::RefreshDirectoryNow(ITreeView::Handle item) {
  const uintptr_t data = tree_.GetItemData(item);
  // A site whose listing came back empty has no children and is listed again.
  if (!HasChildren(item) && (data & NODE_LISTED_EMPTY) == 0) return;
  // An item never listed has no children and no flag, so it is not listed by refresh; a
  // double-click lists it.
  BrowseItem(item);
}

void CSiteTree::OnDeleteSite(ITreeView::Handle item) {
  if (item == 0 || NodeKind(tree_.GetItemData(item)) != NODE_REMOTE_SITE) return;
  // Its browse under way, and what waits on it, end with it.
  Forget(item, true);
  parts_.remote_sites.RemoveSite(tree_, item);
}

void CSiteTree::OnRefreshSites(ITreeView::Handle item) {
  if (item == 0 || tree_.GetItemData(item) != NODE_LAN_SITES) return;
  // The LAN sites node serves as its own key in browses_, so a second refresh waits for the first
  // to finish.
  RunOnSite(item, item, [this, item] { RefreshSitesNow(item); });
}

void CSiteTree::RefreshSitesNow(ITreeView::Handle item) {
  // Deleting the children first also ends any browse of a LAN site below the node.
  DeleteChildren(item);
  CLanSiteList& lan = parts_.lan_sites;
  auto found = std::make_shared<std::vector<SiteRecord>>();
  std::shared_ptr<CLanSearchClient> search = lan.NewSearch();
  StartBrowse(
      item, [search] { search->Cancel(); }, [find = lan.SiteFinder(search), found] { find(kLanSearchPort, *found); },
      [this, &lan, item, found] {
        // The found sites replace the list as a whole before they are inserted.
        lan.SetSites(std::move(*found));
        InsertLanSites(item);
      });
}

// The path is the texts from the item up to the site item, excluding both the site item and
// anything above it. Directories get a trailing backslash and other kinds are used as they are:
// site > "Music" > "a.mp3" gives "Music\a.mp3".
CString CSiteTree::ItemPath(ITreeView::Handle item, uintptr_t site_kind) const {
  CString path = tree_.GetItemText(item);
  for (ITreeView::Handle at = tree_.GetParentItem(item); at != 0; at = tree_.GetParentItem(at)) {
    const uintptr_t kind = NodeKind(tree_.GetItemData(at));
    if (kind == site_kind) break;
    const CString text = tree_.GetItemText(at);
    path = (IsDirectoryKind(kind) ? AddTrailingBackslash(text) : text) + path;
  }
  return path;
}

// Returns 0 when no item of the kind encloses `item`.
ITreeView::Handle CSiteTree::SiteItem(ITreeView::Handle item, uintptr_t site_kind) const {
  for (ITreeView::Handle at = item; at != 0; at = tree_.GetParentItem(at)) {
    if (NodeKind(tree_.GetItemData(at)) == site_kind) return at;
  }
  return 0;
}

ITreeView::Handle CSiteTree::SiteItemOf(ITreeView::Handle item) const {
  const uintptr_t kind = NodeKind(tree_.GetItemData(item));
  if (IsRemoteKind(kind)) return SiteItem(item, NODE_REMOTE_SITE);
  if (IsLanKind(kind)) return SiteItem(item, NODE_LAN_SITE);
  return 0;
}

CString CSiteTree::GetRemoteItemPath(ITreeView::Handle item) const { return ItemPath(item, NODE_REMOTE_SITE); }
CString CSiteTree::GetLanItemPath(ITreeView::Handle item) const { return ItemPath(item, NODE_LAN_SITE); }

CString CSiteTree::GetRemoteSiteText(ITreeView::Handle item) const {
  const std::optional<SiteLogin> login = parts_.remote_sites.LoginOf(tree_, SiteItem(item, NODE_REMOTE_SITE));
  // A site without a login gives empty text.
  return login ? login->address : CString();
}

CString CSiteTree::GetLanSiteText(ITreeView::Handle item) const {
  return tree_.GetItemText(SiteItem(item, NODE_LAN_SITE));
}

std::optional<SiteLogin> CSiteTree::SiteOf(ITreeView::Handle item) const {
  const uintptr_t kind = NodeKind(tree_.GetItemData(item));
  if (IsRemoteKind(kind)) return parts_.remote_sites.LoginOf(tree_, SiteItem(item, NODE_REMOTE_SITE));
  if (IsLanKind(kind)) return parts_.lan_sites.LoginOf(tree_, SiteItem(item, NODE_LAN_SITE));
  return std::nullopt;
}

namespace {

// The messages of a download command, one kind each.
constexpr char16_t kQueuedMessage[] = u"下载任务 %s %s 已经在下载任务列表中了.";
// Each constant serves both as a format and as a kind key in CCommandMessages, which matches by
// pointer, so each constant is one kind.
constexpr char16_t kDownloadedMessage[] = u"下载任务 %s %s 已经在下载过了.";
constexpr char16_t kNoDownloadDirMessage[] = u"没有设置下载目录，不能下载。";
constexpr char16_t kNotSavableMessage[] = u"“%s”不能保存到下载目录中，没有下载。";
constexpr char16_t kDirectoryFailedMessage[] = u"Create Download Directory Failed!";
constexpr char16_t kNoSiteMessage[] = u"找不到站点，%s 没有下载。";

}  // namespace

// Queued tasks are checked before finished downloads, and each document is locked only around its
// own lookup.
bool CSiteTree::IsDuplicateDownload(const CString& site, const CString& path, CCommandMessages& messages) const {
  CTaskDocument& tasks = CTaskDocument::Instance();
  tasks.Lock();
  const bool listed = tasks.FindDownloadTaskBySource(site, path);
  tasks.Unlock();
  if (listed) {
    messages.Add(kQueuedMessage, FormatText(kQueuedMessage, site, path));
    return true;
  }
  CDownloadedFiles& downloaded = CDownloadedFiles::Instance();
  downloaded.Lock();
  const bool done = downloaded.Contains(site, path);
  downloaded.Unlock();
  if (done) {
    messages.Add(kDownloadedMessage, FormatText(kDownloadedMessage, site, path));
    return true;
  }
  return false;
}

// Stop ends the whole command, while Skip drops only this entry. The file goes to the download
// directory, under one folder named for the remote parent unless that parent is empty or a drive
// root.
CSiteTree::TargetResult CSiteTree::DownloadTarget(const CString& remote_path, const CString& name, CString& save_path,
                                                  CCommandMessages& messages) const {
  const CString download_dir = GetDownloadDir();
  if (download_dir.IsEmpty()) {
    messages.Add(kNoDownloadDirMessage, kNoDownloadDirMessage);
    return TargetResult::Stop;
  }
  // Names come from the peer: each must stay one component of a path below the download directory.
  const CString folder = GetParentFolderName(remote_path);
  // A drive-root parent has no usable folder name, so its files go straight into the download
  // directory.
  const bool in_drive_root = folder.IsEmpty() || IsDriveRoot(folder);
  if (!IsTransferableName(name.view()) || (!in_drive_root && !IsTransferableName(folder.view()))) {
    messages.Add(kNotSavableMessage, FormatText(kNotSavableMessage, remote_path));
    return TargetResult::Skip;
  }
  // On a fresh machine the download directory itself does not exist yet.
  if (!EnsureDirectory(download_dir)) {
    messages.Add(kDirectoryFailedMessage, kDirectoryFailedMessage);
    return TargetResult::Stop;
  }
  CString target = download_dir;
  if (!in_drive_root) {
    target = AddTrailingBackslash(download_dir) + folder;
    // Only that one level is created; the download directory itself was ensured above.
    if (!FileExists(target) && !CreateDirectoryW(target)) {
      messages.Add(kDirectoryFailedMessage, kDirectoryFailedMessage);
      return TargetResult::Stop;
    }
  }
  save_path = AddTrailingBackslash(target) + name;
  // Checks the joined path as well, after the name and folder checks above.
  if (!IsPathInside(download_dir, save_path)) {
    messages.Add(kNotSavableMessage, FormatText(kNotSavableMessage, remote_path));
    return TargetResult::Skip;
  }
  return TargetResult::Ok;
}

IListView* CSiteTree::ShownTaskRows(int mode) {
  ITaskListPane* list = host_.GetTaskList();
  // Rows are given only while the list shows that mode; otherwise nullptr.
  return list != nullptr && list->GetMode() == mode ? list->GetListView() : nullptr;
}

CSiteTree::TargetResult CSiteTree::PlanDownload(ITreeView::Handle item, bool lan, PlannedDownload& planned,
                                                CCommandMessages& messages) const {
  // Sizes come from the list the item belongs to, LAN or remote.
  const CRemoteSiteList& sizes = lan ? static_cast<const CRemoteSiteList&>(parts_.lan_sites) : parts_.remote_sites;
  const CString path = lan ? GetLanItemPath(item) : GetRemoteItemPath(item);
  const std::optional<SiteLogin> login = SiteOf(item);
  if (!login) {
    messages.Add(kNoSiteMessage, FormatText(kNoSiteMessage, path));
    return TargetResult::Skip;
  }
  CString save_path;
  const TargetResult target = DownloadTarget(path, tree_.GetItemText(item), save_path, messages);
  if (target != TargetResult::Ok) return target;
  // The plan defaults to a directory task with size 0; file kinds overwrite both below.
  planned = PlannedDownload{*login, path, TASK_DOWNLOAD_DIR, 0, save_path};
  // An emptied directory is still a directory.
  if (IsDirectoryKind(NodeKind(tree_.GetItemData(item)))) return TargetResult::Ok;
  // Directories are not checked for duplicates; only files are.
  if (IsDuplicateDownload(login->address, path, messages)) return TargetResult::Skip;
  planned.task_type = TASK_DOWNLOAD_FILE;
  planned.size = sizes.Lookup(*login, path);
  return TargetResult::Ok;
}

void CSiteTree::AddDownloads(const std::vector<PlannedDownload>& planned, CCommandMessages& messages) {
  // The command's boxes are modal: no tick asks a question over them.
  const BoxScope box(showing_box_);
  // The flag stays up while the boxes show, so a timer tick's AskOverwriteQuestions returns at
  // once.
  messages.Show();
  // With nothing planned, only the messages are shown.
  if (planned.empty()) return;
  AddTasks(planned);
  parts_.downloads.StartWaitingFileTasks(ShownTaskRows(LIST_MODE_DOWNLOAD_TASKS));
}

void CSiteTree::AddTasks(const std::vector<PlannedDownload>& planned) {
  CDownloadTaskManager& downloads = parts_.downloads;
  std::vector<bool> overwrites(planned.size(), false);
  std::vector<CString> existing;
  for (size_t i = 0; i < planned.size(); ++i) {
    const PlannedDownload& task = planned[i];
    // Only file tasks are checked, and only those whose target no other task already holds.
    if (task.task_type != TASK_DOWNLOAD_FILE || downloads.HoldsLocalFile(task.save_path)) continue;
    // A symbolic link, whatever it leads to (or none), is the user's entry.
    const std::optional<FileInfo> info = GetFileInfo(task.save_path);
    // An existing non-directory, or any symbolic link, counts as a file to overwrite; a missing
    // target or a directory does not.
    if ((!info || info->is_directory) && !IsSymbolicLink(task.save_path).value_or(false)) continue;
    overwrites[i] = true;
    existing.push_back(task.save_path);
  }
  const bool with_directories = std::any_of(
      planned.begin(), planned.end(), [](const PlannedDownload& task) { return task.task_type == TASK_DOWNLOAD_DIR; });
  // With directory tasks present, the question is put off. Existing files are held under it, and
  // directory tasks join it so their files are added once listed.
  if (with_directories) {
    // The files of the sub-folders are known once they are listed: one question then names them all,
    // these too (AskOverwriteQuestions).
    const uint64_t question = downloads.NewOverwriteQuestion();
    for (size_t i = 0; i < planned.size(); ++i) {
      const PlannedDownload& task = planned[i];
      const SiteLogin& login = task.login;
      if (overwrites[i]) {
        downloads.AddHeldTask(question, login.address, login.port, login.user, login.password, task.remote_path,
                              task.size, task.save_path);
        continue;
      }
      CDownloadTask* added = downloads.AddTask(login.address, login.port, login.user, login.password, task.remote_path,
                                               task.task_type, task.size, task.save_path);
      if (task.task_type == TASK_DOWNLOAD_DIR) downloads.JoinOverwriteQuestion(question, added);
    }
    return;
  }
  // Without directories, one question is asked now; a "no" skips only the existing files.
  const bool overwrite = existing.empty() || host_.AskYesNo(OverwriteQuestion(existing));
  for (size_t i = 0; i < planned.size(); ++i) {
    if (overwrites[i] && !overwrite) continue;
    const PlannedDownload& task = planned[i];
    downloads.AddTask(task.login.address, task.login.port, task.login.user, task.login.password, task.remote_path,
                      task.task_type, task.size, task.save_path);
  }
}

void CSiteTree::AskOverwriteQuestions() {
  // A box is modal: the ticks that run while one is up ask nothing more.
  if (showing_box_) return;
  // Scoping the flag here keeps any tick that runs during a question from re-entering.
  const BoxScope box(showing_box_);
  bool answered = false;
  // Questions are taken until none remain; waiting tasks start only if at least one was answered.
  while (std::optional<CDownloadTaskManager::PendingOverwrite> pending = parts_.downloads.TakeOverwriteQuestion()) {
    const bool overwrite = host_.AskYesNo(OverwriteQuestion(pending->paths));
    parts_.downloads.AnswerOverwriteQuestion(pending->question, overwrite, ShownTaskRows(LIST_MODE_DOWNLOAD_TASKS));
    answered = true;
  }
  if (answered) parts_.downloads.StartWaitingFileTasks(ShownTaskRows(LIST_MODE_DOWNLOAD_TASKS));
}

CString OverwriteQuestion(const std::vector<CString>& paths) {
  CString text = FormatText(u"%d 个文件已经存在, 是否覆盖?", static_cast<int>(paths.size()));
  // The count comes first, then at most kOverwriteNamesShown names; with more paths, a final "……"
  // line follows.
  for (size_t i = 0; i < paths.size() && i < kOverwriteNamesShown; ++i) text += u"\n" + DisplayPath(paths[i]);
  if (paths.size() > kOverwriteNamesShown) text += u"\n……";
  return text;
}

void CSiteTree::OnDownloadDirectory(ITreeView::Handle item) {
  if (item == 0) return;
  const uintptr_t kind = NodeKind(tree_.GetItemData(item));
  if (kind != NODE_REMOTE_DIR && kind != NODE_LAN_DIR) return;
  RunOnSite(SiteItemOf(item), item, [this, item] { DownloadDirectoryNow(item); });
}

void CSiteTree::DownloadDirectoryNow(ITreeView::Handle item) {
  const bool lan = NodeKind(tree_.GetItemData(item)) == NODE_LAN_DIR;
  // An item already listed is planned from its children as shown.
  if (HasChildren(item)) {
    DownloadChildren(item, lan);
    return;
  }
  // A directory never opened is listed first, as opening it would.
  BrowseItem(item, [this, item, lan] { DownloadChildren(item, lan); });
}

void CSiteTree::DownloadChildren(ITreeView::Handle item, bool lan) {
  std::vector<PlannedDownload> planned;
  CCommandMessages messages;
  bool stopped = false;
  // The loop stops after the entry that returned Stop.
  for (ITreeView::Handle child = tree_.GetFirstChild(item); child != 0 && !stopped;
       child = tree_.GetNextSibling(child)) {
    PlannedDownload task;
    const TargetResult result = PlanDownload(child, lan, task, messages);
    if (result == TargetResult::Ok) planned.push_back(std::move(task));
    // The entries before the one that stops the command are still downloaded.
    stopped = result == TargetResult::Stop;
  }
  AddDownloads(planned, messages);
}

void CSiteTree::OnDownloadFile(ITreeView::Handle item) {
  if (item == 0) return;
  const uintptr_t kind = NodeKind(tree_.GetItemData(item));
  if (kind != NODE_REMOTE_FILE && kind != NODE_LAN_FILE) return;
  PlannedDownload task;
  CCommandMessages messages;
  std::vector<PlannedDownload> planned;
  // Both Skip and Stop leave the plan empty, but the messages are still shown.
  if (PlanDownload(item, kind == NODE_LAN_FILE, task, messages) == TargetResult::Ok) planned.push_back(task);
  AddDownloads(planned, messages);
}

void CSiteTree::OnUploadDirectory(ITreeView::Handle item, const CString& folder) {
  if (folder.IsEmpty() || item == 0 || !IsUploadTargetKind(NodeKind(tree_.GetItemData(item)))) return;
  if (IsDriveRoot(folder)) {
    AfxMessageBox(CString().Format(u"不能上传整个磁盘 %s。", folder));
    return;
  }
  // The folder picker ends every path but a drive root with a backslash.
  CString local = folder;
  // Without the trailing backslash, the path ends in the folder's own name, which is used as the
  // remote name.
  if (local.Right(1) == u"\\") local = local.Left(local.GetLength() - 1);
  const std::optional<SiteLogin> login = SiteOf(item);
  if (!login) {
    AfxMessageBox(CString().Format(u"找不到站点，%s 没有上传。", local));
    return;
  }
  // A directory upload is only added here; unlike a file upload, it is not started.
  parts_.uploads.AddTask(login->address, login->port, login->user, login->password, GetFileNameFromPath(local), local,
                         TASK_UPLOAD_DIR, 0, local);
}

void CSiteTree::OnUploadFile(ITreeView::Handle item, const CString& file) {
  // A missing file is ignored without a message.
  if (file.IsEmpty() || !FileExists(file)) return;
  if (item == 0 || !IsUploadTargetKind(NodeKind(tree_.GetItemData(item)))) return;
  // An unreadable size counts as 0 and passes the size check.
  const uint64_t size = GetFileSize64ByPath(file).value_or(0);
  if (size > kLargestSentFile) {
    AfxMessageBox(CString().Format(u"文件 %s 大于 4 GB，不能上传。", file));
    return;
  }
  const std::optional<SiteLogin> login = SiteOf(item);
  if (!login) {
    AfxMessageBox(CString().Format(u"找不到站点，%s 没有上传。", file));
    return;
  }
  parts_.uploads.AddTask(login->address, login->port, login->user, login->password, GetFileNameFromPath(file), file,
                         TASK_UPLOAD_FILE, static_cast<uint32_t>(size), file);
  parts_.uploads.StartWaitingFileTasks(ShownTaskRows(LIST_MODE_UPLOAD_TASKS));
}

bool CSiteTree::OnTimer(int timer_id) {
  // Other timers are not handled here and return false.
  if (timer_id != TIMER_REFRESH) return false;
  ITaskListPane* list = host_.GetTaskList();
  // The managers are handed to the list on every tick.
  if (list != nullptr) list->SetTaskManagers(&parts_.downloads, &parts_.uploads);
  if (parts_.tick) {
    // When the tick returns text, it becomes the status text.
    if (std::optional<CString> speed = parts_.tick(list)) host_.SetStatusText(*speed);
  }
  AskOverwriteQuestions();
  return true;
}
