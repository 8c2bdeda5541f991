/*
 * Tests CSiteTree against a fake tree view, a fake host and site lists that record each browse
 * instead of reaching a peer. Message boxes go through a hook into g_messages. The host either
 * runs background work at once or holds it until Finish, which lets a test look at the tree while
 * a browse is in flight. Task managers, configuration and the task and downloaded-file records are
 * real objects shared across the program. SiteTreeDownloadTest adds one remote site with two
 * directories and deletes every task and its records after each test, so no test sees another's.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/main/MainMenu.h"
#include "app/sitetree/LockedLanSiteList.h"
#include "app/sitetree/SiteTree.h"
#include "app/sitetree/SiteTreeNodes.h"
#include "common/paths/FileHelpers.h"
#include "common/tasks/TaskTypes.h"
#include "platform/fs/WindowsPath.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/FakeTreeView.h"
#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "transfer/sites/LanSiteList.h"
#include "transfer/sites/RemoteSiteList.h"
#include "transfer/tasks/tests/TestPeer.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

using zelvano::testing::FakeTreeView;
using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;
using Handle = ITreeView::Handle;

// Every text shown through the message-box hook, in order. SetUp clears it.
std::vector<CString> g_messages;
// What happens while a box is up, if anything.
std::function<void()> g_while_shown;
// The hook records the text and then runs g_while_shown, which stands for events that arrive while
// a modal box is open.
void RecordMessage(const CString& text) {
  g_messages.push_back(text);
  if (g_while_shown) g_while_shown();
}

// The busy field holds the host's busy count at the moment of the browse, which shows whether the
// browse ran under the busy cursor.
struct BrowseCall {
  CString site;
  CString path;
  int busy;
};

// Asks no peer: browses every site, records what it was asked and answers each path with the
// entries set up for it (none: an empty listing), or fails the paths set up to fail.
template <class Base>
class RecordingSiteList : public Base {
 public:
  using Base::Base;
  using Job = CRemoteSiteList::BrowseJob;
  // The login is built from the site item's text with port 1, so a failed browse reports port 1,
  // as the failure-message test expects. The item kinds are chosen by Base: LAN kinds for
  // CLanSiteList, remote kinds otherwise.
  std::optional<Job> PrepareBrowse(const ITreeView& tree, ITreeView::Handle site_item,
                                   const CString& path) const override {
    Job job;
    job.login = SiteLogin{tree.GetItemText(site_item), 1, u"u", u""};
    job.path = path;
    job.items =
        std::is_same_v<Base, CLanSiteList>
            ? CRemoteSiteList::ListingItems{NODE_LAN_SITE, NODE_LAN_DIR, NODE_LAN_FILE, NODE_LAN_EMPTY}
            : CRemoteSiteList::ListingItems{NODE_REMOTE_SITE, NODE_REMOTE_DIR, NODE_REMOTE_FILE, NODE_REMOTE_EMPTY};
    return job;
  }
  // The fetch ignores the client and answers in whatever thread runs the work; FakeHost runs it on
  // the caller's thread.
  CRemoteSiteList::Fetch ListingFetch() const override {
    return [this](Job& job, CBrowseClient&) { Answer(job); };
  }
  // The call is recorded before the failure check, so failed browses still count in calls. A
  // failing path leaves answered false; a path with no entry set up is answered with no names,
  // that is, an empty listing.
  void Answer(Job& job) const {
    calls.push_back({job.login.address, job.path, *busy});
    if (failing.count(job.path.ToUtf8()) != 0) return;
    job.answered = true;
    auto it = listings.find(job.path.ToUtf8());
    if (it == listings.end()) return;
    for (const auto& [name, data] : it->second) {
      job.names.push_back(CString::FromUtf8(name));
      // Only the two file kinds count as files; every other item data makes a directory. Every
      // size is 0, which is why the expected task strings end in size 0.
      job.is_file.push_back(data == NODE_REMOTE_FILE || data == NODE_LAN_FILE ? 1 : 0);
      job.sizes.push_back(0);
    }
  }
  // Mutable because Answer and ListingFetch are const overrides.
  mutable std::vector<BrowseCall> calls;
  std::map<std::string, std::vector<std::pair<std::string, uintptr_t>>> listings;
  std::set<std::string> failing;
  // Points at host_.busy; SetUp wires it, and the fixtures that build their own lists leave it
  // null.
  const int* busy = nullptr;
};

// Records each call on the pane as a short string, so a test can compare the exact sequence a
// selection caused. It has no list view.
class FakeTaskList : public ITaskListPane {
 public:
  int GetMode() const override { return mode; }
  void SetMode(int m) override {
    mode = m;
    calls.push_back("mode " + std::to_string(m));
  }
  void SetTaskManagers(CDownloadTaskManager* d, CUploadTaskManager* u) override {
    downloads = d;
    uploads = u;
    calls.push_back("managers");
  }
  void ListDirectory(const CString& directory) override { calls.push_back("list " + directory.ToUtf8()); }
  void FillDownloadedFiles() override { calls.push_back("downloaded"); }
  void FillOperationLog() override { calls.push_back("log"); }
  IListView* GetListView() override { return nullptr; }

  // Starts in mode 1, the same mode the download-tasks node selects.
  int mode = 1;
  std::vector<std::string> calls;
  CDownloadTaskManager* downloads = nullptr;
  CUploadTaskManager* uploads = nullptr;
};

class FakeHost : public ISiteTreeHost {
 public:
  ITaskListPane* GetTaskList() override { return list; }
  void SetStatusText(const CString& text) override { status.push_back(text); }
  void BeginBusy() override { ++busy; }
  void EndBusy() override { --busy; }
  // At once, unless deferred: then on Finish.
  void RunInBackground(std::function<void()> work, std::function<void()> done) override {
    pending.emplace_back(std::move(work), std::move(done));
    if (!defer) Finish();
  }
  bool AskYesNo(const CString& question) override {
    questions.push_back(question);
    return answer;
  }
  // FIFO, and it loops until the queue is empty, so work that a completion queues (a command that
  // was waiting on a browse) also runs in the same Finish. Each pair is moved out and erased
  // before it runs, so appends made meanwhile do not disturb the loop.
  void Finish() {
    while (!pending.empty()) {
      auto [work, done] = std::move(pending.front());
      pending.erase(pending.begin());
      work();
      done();
    }
  }

  // Null until a test sets it, like the view's link before the task list exists.
  ITaskListPane* list = nullptr;
  std::vector<CString> status;
  int busy = 0;
  bool defer = false;
  std::vector<std::pair<std::function<void()>, std::function<void()>>> pending;
  std::vector<CString> questions;
  // Yes by default: questions are accepted unless a test says otherwise.
  bool answer = true;
};

class SiteTreeTest : public ::testing::Test {
 protected:
  // tree_ is declared after every member it references, so they are built before it.
  SiteTreeTest()
      : tree_(tree_view_, host_,
              SiteTreeParts{downloads_, uploads_, remote_, lan_, [this] { OnRestore(); },
                            [this](ITaskListPane* list) { return OnTick(list); }}) {}

  // Each test starts with the message hook installed, the default configuration, no service, no
  // shares, and an empty download directory under the temp dir (a Windows path ending in a
  // backslash). The LAN search records the port and the busy count it ran with, and answers with
  // lan_answer_.
  void SetUp() override {
    g_messages.clear();
    previous_hook_ = SetMessageBoxHook(&RecordMessage);
    CAppConfigDocument::Instance().BuildDefaults();
    SetStartService(0);
    ClearShareDirs();
    SetDownloadDir(HostToWindowsPath(temp_.Join("download")) + u"\\");
    mkdir(temp_.Join("download").c_str(), 0755);
    sites_.BuildDefaults();
    remote_.busy = &host_.busy;
    lan_.busy = &host_.busy;
    lan_.SetSearchFunction([this](int port, std::vector<SiteRecord>& found) {
      search_ports_.push_back(port);
      search_busy_.push_back(host_.busy);
      found.insert(found.end(), lan_answer_.begin(), lan_answer_.end());
    });
  }
  // The previous hook is restored, and g_while_shown is cleared so that no callback outlives its
  // test.
  void TearDown() override {
    g_while_shown = nullptr;
    SetMessageBoxHook(previous_hook_);
  }

  // Records which section roots already exist when the restore callback runs; TasksAreRestored...
  // checks that order.
  void OnRestore() {
    // The tasks come back after the remote sites and before the LAN sites.
    restore_saw_remote_ = Find(NODE_REMOTE_SITES) != 0;
    restore_saw_lan_ = Find(NODE_LAN_SITES) != 0;
    ++restores_;
  }
  // With no list, the tick gives no text. With a list, it gives a fixed speed text, which the tick
  // test expects to reach the status bar.
  std::optional<CString> OnTick(ITaskListPane* list) {
    ticks_.push_back(list);
    if (list == nullptr) return std::nullopt;
    return CString(u"下载 1.50 KB/s");
  }

  static SiteRecord Lan(const char16_t* address, uint32_t port) {
    SiteRecord record;
    record.address = address;
    record.tcp_port = port;
    record.user = u"guest";
    record.password = u"pw";
    return record;
  }

  // The first live item with that item data, or 0.
  Handle Find(uintptr_t data) const {
    for (Handle h = 1; h <= tree_view_.items.size(); ++h) {
      if (tree_view_.Live(h) && tree_view_.At(h).data == data) return h;
    }
    return 0;
  }
  Handle Child(Handle parent, const char16_t* text) const {
    for (Handle h : tree_view_.Children(parent)) {
      if (tree_view_.At(h).text == text) return h;
    }
    return 0;
  }
  // Every item added by hand gets image 6 for both states.
  Handle Add(Handle parent, const char16_t* text, uintptr_t data) {
    return tree_view_.InsertItem(parent, text, 6, 6, data);
  }
  CString DownloadDir() const { return GetDownloadDir(); }

  TempDir temp_;
  FakeTreeView tree_view_;
  FakeHost host_;
  CSiteDocument sites_;
  CDownloadTaskManager downloads_;
  CUploadTaskManager uploads_;
  RecordingSiteList<CRemoteSiteList> remote_{&sites_};
  RecordingSiteList<CLanSiteList> lan_{LanSearchLimits{}, &sites_};
  std::vector<SiteRecord> lan_answer_;
  std::vector<int> search_ports_;
  std::vector<int> search_busy_;
  std::vector<ITaskListPane*> ticks_;
  int restores_ = 0;
  bool restore_saw_remote_ = false;
  bool restore_saw_lan_ = false;
  CSiteTree tree_;
  MessageBoxHook previous_hook_ = nullptr;
};

// Each tree line is printed as two spaces per depth, then the text, the image and selected image,
// the item data, and " +" if the item was expanded.
TEST_F(SiteTreeTest, TreeShapeFollowsTheOptionsTheSitesAndTheLanSearch) {
  struct Case {
    const char* name;
    int start_service;
    bool share;
    int lan_sites;
    std::vector<std::string> shape;
  };
  const std::vector<Case> cases = {
      {"bare",
       0,
       false,
       0,
       {"Zelvano 0/0 0 +", "  客户端任务 6/6 0 +", "    正在下载的任务 1/1 100", "    正在上传的任务 4/4 200",
        "  我的共享文件 2/2 300", "  已经下载的文件 6/6 500", "  操作日志 6/6 700", "  远程站点 3/3 400 +",
        "    10.0.0.1 (u) 6/6 401", "  本地服务站点 3/3 800"}},
      {"service, share, two LAN sites",
       1,
       true,
       2,
       {"Zelvano 0/0 0 +", "  客户端任务 6/6 0 +", "    正在下载的任务 1/1 100", "    正在上传的任务 4/4 200",
        "  我的共享服务 6/6 0 +", "    正在下载的连接 1/1 601", "    正在上传的连接 1/1 602",
        "  我的共享文件 2/2 300 +", "    SHARE 6/6 301", "      Alpha 6/6 301", "      beta 6/6 301",
        "  已经下载的文件 6/6 500", "  操作日志 6/6 700", "  远程站点 3/3 400 +", "    10.0.0.1 (u) 6/6 401",
        "  本地服务站点 3/3 800 +", "    127.0.0.7 6/6 801", "    127.0.0.5 6/6 801"}},
  };
  // Alpha has a subfolder that must not show: share folders are listed only one level ahead of
  // expansion.
  mkdir(temp_.Join("share").c_str(), 0755);
  mkdir(temp_.Join("share/beta").c_str(), 0755);
  mkdir(temp_.Join("share/Alpha").c_str(), 0755);
  mkdir(temp_.Join("share/Alpha/deep").c_str(), 0755);
  WriteHostFile(temp_.Join("share/file.txt"), "x");  // files are not listed
  const CString share = HostToWindowsPath(temp_.Join("share")) + u"\\";
  sites_.AddRemoteSite(u"10.0.0.1", 8000, u"u", u"p");
  // Each case builds its own view, host and lists; only sites_, the managers and the configuration
  // are shared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTreeView view;
    FakeHost host;
    CRemoteSiteList remote(&sites_);
    CLanSiteList lan({}, &sites_);
    // The LAN search is asked on port 9000, and the second case answers with two sites.
    lan.SetSearchFunction([&](int port, std::vector<SiteRecord>& found) {
      EXPECT_EQ(9000, port);
      if (c.lan_sites == 2) found = {Lan(u"127.0.0.7", 9100), Lan(u"127.0.0.5", 9100)};
    });
    SetStartService(c.start_service);
    ClearShareDirs();
    if (c.share) AddShareDir(share, share);
    // No restore or tick callbacks are given: building needs neither.
    CSiteTree tree(view, host, SiteTreeParts{downloads_, uploads_, remote, lan, nullptr, nullptr});
    tree.OnInitialUpdate();
    // A second call adds nothing; the check for one top-level item proves it.
    tree.OnInitialUpdate();  // builds once
    std::vector<std::string> lines;
    struct Walk {
      static void Run(const FakeTreeView& v, Handle h, int depth, std::vector<std::string>& out) {
        const auto& it = v.At(h);
        bool expanded = false;
        for (Handle e : v.expanded) expanded = expanded || e == h;
        out.push_back(std::string(depth * 2, ' ') + it.text.ToUtf8() + " " + std::to_string(it.image) + "/" +
                      std::to_string(it.selected_image) + " " + std::to_string(it.data) + (expanded ? " +" : ""));
        for (Handle child : v.Children(h)) Run(v, child, depth + 1, out);
      }
    };
    Walk::Run(view, tree.GetRoot(), 0, lines);
    std::vector<std::string> expected = c.shape;
    // The SHARE placeholder stands for the share's Windows path, which changes with the temp dir.
    for (std::string& line : expected) {
      const size_t at = line.find("SHARE");
      if (at != std::string::npos) line.replace(at, 5, share.ToUtf8());
    }
    EXPECT_EQ(expected, lines);
    EXPECT_EQ(1u, view.Children(0).size());
  }
}

TEST_F(SiteTreeTest, TasksAreRestoredAfterTheRemoteSitesAndBeforeTheLanSearch) {
  lan_answer_ = {Lan(u"127.0.0.5", 9100)};
  // The answered LAN site is added by the search after the restore, which is why restore_saw_lan_
  // is false.
  tree_.OnInitialUpdate();
  EXPECT_EQ(1, restores_);
  EXPECT_TRUE(restore_saw_remote_);
  EXPECT_FALSE(restore_saw_lan_);
  EXPECT_EQ(std::vector<int>{9000}, search_ports_);
  EXPECT_EQ(std::vector<int>{1}, search_busy_);  // the search runs under the busy cursor
  EXPECT_EQ(0, host_.busy);
  EXPECT_TRUE(ticks_.empty());  // building needs no task list
}

// Item data flags matter: NODE_LISTED_EMPTY does not change a site's mask, and kinds with no menu
// give nullopt.
TEST_F(SiteTreeTest, ContextMenuMaskByItemData) {
  const std::vector<std::pair<uintptr_t, std::optional<uint8_t>>> cases = {
      {NODE_REMOTE_SITE, 0x67},
      {NODE_REMOTE_SITE | NODE_LISTED_EMPTY, 0x67},
      {NODE_REMOTE_DIR, 0x6C},
      {NODE_REMOTE_FILE, 0x70},
      {NODE_LAN_SITES, 0x80},
      {NODE_LAN_SITE, 0x65},
      {NODE_LAN_SITE | NODE_LISTED_EMPTY, 0x65},
      {NODE_LAN_DIR, 0x68},
      {NODE_LAN_FILE, 0x70},
      {NODE_REMOTE_SITES, {}},
      {NODE_REMOTE_EMPTY, {}},
      {NODE_LAN_EMPTY, {}},
      {NODE_DOWNLOAD_TASKS, {}},
      {NODE_SHARE_DIR, {}},
      {0, {}},
  };
  // The data is streamed with each failure so that the case can be told apart.
  for (const auto& [data, mask] : cases) EXPECT_EQ(mask, SiteMenuMask(data)) << data;

  // The bits do not follow the menu order: 上传目录 (sixth) is bit 6, 上传文件 (seventh) bit 5.
  std::vector<std::pair<int, int>> order;
  // The command ids and their bits are taken straight from the table, in table order.
  for (const SiteMenuCommand& item : kSiteMenuCommands) order.push_back({item.command, item.mask_bit});
  EXPECT_EQ((std::vector<std::pair<int, int>>{
                {32785, 0}, {32798, 1}, {32778, 2}, {32784, 3}, {32779, 4}, {32806, 6}, {32780, 5}, {32808, 7}}),
            order);
  // The menu resource lists the same commands in the same order.
  const std::vector<MenuPopupEntry>* menu = GetMenuResource(kSiteMenuResource);
  ASSERT_NE(menu, nullptr);
  std::vector<int> menu_order;
  // Only the first popup of the menu resource is compared.
  for (const MenuItemEntry& item : menu->at(0).items) menu_order.push_back(item.id);
  std::vector<int> mask_order;
  for (const auto& [command, bit] : order) mask_order.push_back(command);
  EXPECT_EQ(mask_order, menu_order);
  // Index 5 is the sixth item, the one whose bit is 6.
  EXPECT_EQ(CString(u"上传目录(&N)"), CString(menu->at(0).items[5].label));
}

// GetNodePath ends every share path in a backslash, but adds none to text that already ends in
// one. A child joins its parent's path, so docs under the music share becomes that share's text
// plus docs and a backslash; the share root gives an empty path.
TEST_F(SiteTreeTest, NodePathOfShareItems) {
  CShareTreeBuilder& shares = tree_.GetShareBuilder();
  shares.InsertShares(tree_view_, 0);
  const Handle root = shares.GetShareRoot();
  const Handle music = Add(root, u"D:\\\\music\\", NODE_SHARE_DIR);
  const Handle docs = Add(music, u"docs", NODE_SHARE_DIR);
  const Handle drive = Add(root, u"D:\\\\", NODE_SHARE_DIR);
  const Handle by_hand = Add(root, u"D:\\music", NODE_SHARE_DIR_EXPANDED);
  const Handle deeper = Add(by_hand, u"a", NODE_SHARE_DIR);
  const std::vector<std::pair<Handle, const char16_t*>> cases = {
      {music, u"D:\\\\music\\"}, {docs, u"D:\\\\music\\docs\\"}, {drive, u"D:\\\\"},
      {by_hand, u"D:\\music\\"}, {deeper, u"D:\\music\\a\\"},    {root, u""},
  };
  for (const auto& [item, path] : cases) EXPECT_EQ(CString(path), shares.GetNodePath(tree_view_, item));
}

TEST_F(SiteTreeTest, ShareDirectoriesAreListedOneLevelAheadOfExpansion) {
  for (const char* dir : {"s", "s/b", "s/A", "s/A/deep", "s/A/deep/deeper", "s/b/x"}) {
    mkdir(temp_.Join(dir).c_str(), 0755);
  }
  const CString share = HostToWindowsPath(temp_.Join("s"));
  AddShareDir(share, share);
  tree_.OnInitialUpdate();
  const Handle item = Child(tree_.GetShareBuilder().GetShareRoot(), share.GetString());
  ASSERT_NE(0u, item);
  const Handle a = Child(item, u"A");
  const Handle b = Child(item, u"b");
  // Only the share's direct children are listed when the tree is built; A has no children yet.
  ASSERT_EQ((std::vector<Handle>{a, b}), tree_view_.Children(item));
  EXPECT_TRUE(tree_view_.Children(a).empty());

  // Expanding marks the item expanded and lists the next level below it: deep under A and x under
  // b, but nothing under deep.
  tree_.OnItemExpanded(item);
  EXPECT_EQ(NODE_SHARE_DIR_EXPANDED, tree_view_.At(item).data);
  const Handle deep = Child(a, u"deep");
  ASSERT_NE(0u, deep);
  EXPECT_NE(0u, Child(b, u"x"));
  EXPECT_TRUE(tree_view_.Children(deep).empty());
  // The item count shows that expanding an expanded share, the share root or the root adds no
  // items.
  const size_t count = tree_view_.items.size();
  tree_.OnItemExpanded(item);  // listed once only
  tree_.OnItemExpanded(tree_.GetShareBuilder().GetShareRoot());
  tree_.OnItemExpanded(tree_.GetRoot());
  EXPECT_EQ(count, tree_view_.items.size());

  // Expanding A lists one level further, under deep.
  tree_.OnItemExpanded(a);
  EXPECT_NE(0u, Child(deep, u"deeper"));
}

TEST_F(SiteTreeTest, SelectionSwitchesTheListModeAndFillsTheListsFilledOnce) {
  sites_.AddRemoteSite(u"10.0.0.1", 8000, u"u", u"p");
  const CString share = HostToWindowsPath(temp_.Join("download"));
  AddShareDir(share, share);
  tree_.OnInitialUpdate();
  // With no task list pane, a selection changes nothing and does not fail.
  tree_.OnSelChanged(Find(NODE_OPERATION_LOG));  // no task list yet: nothing
  FakeTaskList list;
  host_.list = &list;
  const Handle share_item = tree_view_.GetFirstChild(tree_.GetShareBuilder().GetShareRoot());
  // A share folder keeps the share mode and lists its directory with a backslash added. The
  // downloaded-files and log nodes fill their lists each time they are selected. Site and root
  // items call nothing, not even SetMode.
  const std::vector<std::pair<Handle, std::vector<std::string>>> cases = {
      {Find(NODE_DOWNLOAD_TASKS), {"mode 1"}},
      {Find(NODE_UPLOAD_TASKS), {"mode 2"}},
      {Find(NODE_MY_SHARES), {"mode 3"}},
      {share_item, {"mode 3", "list " + share.ToUtf8() + "\\"}},
      {Find(NODE_DOWNLOADED_FILES), {"mode 4", "downloaded"}},
      {Find(NODE_OPERATION_LOG), {"mode 7", "log"}},
      {Find(NODE_REMOTE_SITES), {}},
      {Find(NODE_REMOTE_SITE), {}},
      {Find(NODE_LAN_SITES), {}},
      {tree_.GetRoot(), {}},
  };
  for (const auto& [item, calls] : cases) {
    ASSERT_NE(0u, item);
    list.calls.clear();
    tree_.OnSelChanged(item);
    EXPECT_EQ(calls, list.calls) << tree_view_.At(item).text.ToUtf8();
  }
  // The service nodes are added by hand, since start service is 0; only their item data decides
  // the mode.
  const Handle service = Add(tree_.GetRoot(), u"svc", 0);
  list.calls.clear();
  tree_.OnSelChanged(Add(service, u"d", NODE_DOWNLOADING_CONNECTIONS));
  tree_.OnSelChanged(Add(service, u"u", NODE_UPLOADING_CONNECTIONS));
  EXPECT_EQ((std::vector<std::string>{"mode 5", "mode 6"}), list.calls);
}

// Item paths join the texts below the site with backslashes; a directory whose text already ends
// in a backslash gets none added. The site text comes from the site ancestor, and a remote item
// has no LAN site text.
TEST_F(SiteTreeTest, ItemPathsAndSitesBelowRemoteAndLanSites) {
  sites_.AddRemoteSite(u"10.0.0.1", 8000, u"u", u"p");
  remote_.InsertTreeItems(tree_view_, 0);
  const Handle site = tree_view_.GetFirstChild(remote_.GetRoot());
  const Handle share = Add(site, u"D:\\music", NODE_REMOTE_DIR);
  const Handle docs = Add(share, u"docs", NODE_REMOTE_DIR);
  const Handle song = Add(docs, u"song.mp3", NODE_REMOTE_FILE);
  const Handle ended = Add(site, u"E:\\\\films\\", NODE_REMOTE_DIR);
  const Handle clip = Add(ended, u"a.avi", NODE_REMOTE_FILE);
  EXPECT_EQ(CString(u"D:\\music\\docs\\song.mp3"), tree_.GetRemoteItemPath(song));
  EXPECT_EQ(CString(u"D:\\music\\docs"), tree_.GetRemoteItemPath(docs));
  EXPECT_EQ(CString(u"E:\\\\films\\a.avi"), tree_.GetRemoteItemPath(clip));
  EXPECT_EQ(CString(u"10.0.0.1"), tree_.GetRemoteSiteText(song));
  EXPECT_EQ(CString(u"10.0.0.1"), tree_.GetRemoteSiteText(site));
  EXPECT_EQ(CString(), tree_.GetLanSiteText(song));

  const Handle lan = Add(0, u"127.0.0.5", NODE_LAN_SITE | NODE_LISTED_EMPTY);
  const Handle lan_dir = Add(lan, u"C:\\pub", NODE_LAN_DIR);
  const Handle lan_file = Add(lan_dir, u"x.txt", NODE_LAN_FILE);
  EXPECT_EQ(CString(u"C:\\pub\\x.txt"), tree_.GetLanItemPath(lan_file));
  EXPECT_EQ(CString(u"127.0.0.5"), tree_.GetLanSiteText(lan_file));
}

// A site with no children is browsed with an empty path (its share list), under the busy cursor. A
// directory is browsed with a backslash added. Items that have children, files and empty
// placeholders are not browsed.
TEST_F(SiteTreeTest, DoubleClickBrowsesOnlyItemsWithoutChildren) {
  const Handle site = Add(0, u"10.0.0.1", NODE_REMOTE_SITE);
  remote_.listings["D:\\music\\"] = {{"docs", NODE_REMOTE_DIR}};
  tree_.OnDblClk(site);
  ASSERT_EQ(1u, remote_.calls.size());
  EXPECT_EQ(CString(u""), remote_.calls[0].path);
  EXPECT_EQ(1, remote_.calls[0].busy);
  const Handle share = Add(site, u"D:\\music", NODE_REMOTE_DIR);
  tree_.OnDblClk(site);  // listed before: the tree only opens it
  EXPECT_EQ(1u, remote_.calls.size());
  tree_.OnDblClk(share);
  ASSERT_EQ(2u, remote_.calls.size());
  EXPECT_EQ(CString(u"10.0.0.1"), remote_.calls[1].site);
  EXPECT_EQ(CString(u"D:\\music\\"), remote_.calls[1].path);
  tree_.OnDblClk(share);
  tree_.OnDblClk(Add(share, u"f", NODE_REMOTE_FILE));
  tree_.OnDblClk(Add(site, u"empty", NODE_REMOTE_EMPTY));
  EXPECT_EQ(2u, remote_.calls.size());

  const Handle lan = Add(0, u"127.0.0.5", NODE_LAN_SITE);
  const Handle lan_dir = Add(lan, u"C:\\pub", NODE_LAN_DIR);
  tree_.OnDblClk(lan_dir);
  ASSERT_EQ(1u, lan_.calls.size());
  EXPECT_EQ(CString(u"127.0.0.5"), lan_.calls[0].site);
  EXPECT_EQ(CString(u"C:\\pub\\"), lan_.calls[0].path);
  EXPECT_EQ(0, host_.busy);
}

// A site marked as listed empty is browsed on double-click as if it had never been listed, and its
// mark comes off first.
TEST_F(SiteTreeTest, SiteListedEmptyCanBeBrowsedRefreshedAndDeletedAgain) {
  sites_.AddRemoteSite(u"10.0.0.1", 8000, u"u", u"p");
  tree_.OnInitialUpdate();
  const Handle site = Find(NODE_REMOTE_SITE);
  tree_view_.SetItemData(site, NODE_REMOTE_SITE | NODE_LISTED_EMPTY);

  remote_.listings[""] = {{"D:\\music\\", NODE_REMOTE_DIR}};
  tree_.OnDblClk(site);  // browsed again, with the mark taken off first
  ASSERT_EQ(1u, remote_.calls.size());
  EXPECT_EQ(NODE_REMOTE_SITE, tree_view_.At(site).data);
  EXPECT_EQ(1u, tree_view_.Children(site).size());

  tree_view_.SetItemData(site, NODE_REMOTE_SITE | NODE_LISTED_EMPTY);
  // The mark lets a refresh run although the site has no children.
  tree_.OnRefreshDirectory(site);
  EXPECT_EQ(2u, remote_.calls.size());
  EXPECT_EQ(1u, tree_view_.Children(site).size());
  tree_.OnRefreshDirectory(site);  // a refresh replaces the children
  EXPECT_EQ(3u, remote_.calls.size());
  EXPECT_EQ(1u, tree_view_.Children(site).size());

  tree_view_.SetItemData(site, NODE_REMOTE_SITE | NODE_LISTED_EMPTY);
  // A marked site is still deleted, with its record in the site document.
  tree_.OnDeleteSite(site);
  EXPECT_FALSE(tree_view_.Live(site));
  EXPECT_TRUE(sites_.GetRemoteSites().empty());
}

// A refresh needs an item that has children, or carries the listed-empty mark, and is of a kind
// that can be listed.
TEST_F(SiteTreeTest, RefreshDirectoryNeedsChildrenAndAKnownKind) {
  const Handle site = Add(0, u"10.0.0.1", NODE_REMOTE_SITE);
  tree_.OnRefreshDirectory(site);  // never listed: no children
  const Handle dir = Add(site, u"D:\\music", NODE_REMOTE_DIR);
  tree_.OnRefreshDirectory(dir);
  tree_.OnRefreshDirectory(Add(site, u"e", NODE_REMOTE_EMPTY));
  EXPECT_TRUE(remote_.calls.empty());
  Add(dir, u"a", NODE_REMOTE_FILE);
  Add(dir, u"b", NODE_REMOTE_FILE);
  tree_.OnRefreshDirectory(dir);
  ASSERT_EQ(1u, remote_.calls.size());
  EXPECT_EQ(CString(u"D:\\music\\"), remote_.calls[0].path);
  // With no listing set up, the answer is empty, and it replaces both files.
  EXPECT_TRUE(tree_view_.Children(dir).empty());

  // A LAN site is refreshed with an empty path: its share list is asked again.
  const Handle lan = Add(0, u"127.0.0.5", NODE_LAN_SITE);
  const Handle lan_dir = Add(lan, u"C:\\pub", NODE_LAN_DIR);
  Add(lan_dir, u"x", NODE_LAN_FILE);
  tree_.OnRefreshDirectory(lan);
  ASSERT_EQ(1u, lan_.calls.size());
  EXPECT_EQ(CString(u""), lan_.calls[0].path);
}

// Refreshing sites from the remote sites root runs no search; the first search came from building.
TEST_F(SiteTreeTest, RefreshSitesSearchesAgainUnderTheLanNodeOnly) {
  lan_answer_ = {Lan(u"127.0.0.5", 9100)};
  tree_.OnInitialUpdate();
  const Handle lan = Find(NODE_LAN_SITES);
  ASSERT_EQ(1u, tree_view_.Children(lan).size());
  lan_answer_ = {Lan(u"127.0.0.8", 9100), Lan(u"127.0.0.9", 9100)};
  tree_.OnRefreshSites(Find(NODE_REMOTE_SITES));
  EXPECT_EQ(1u, search_ports_.size());
  // The search runs in the background: the old sites are gone at once, the new ones come with it. A
  // search asked for meanwhile runs after it.
  host_.defer = true;
  tree_.OnRefreshSites(lan);
  EXPECT_TRUE(tree_view_.Children(lan).empty());
  EXPECT_TRUE(tree_.IsBrowsing());
  // The second refresh, asked while the first is in flight, does not queue another job at once; it
  // runs once the first is done, which gives three searches in all.
  tree_.OnRefreshSites(lan);
  EXPECT_EQ(1u, host_.pending.size());
  host_.Finish();
  EXPECT_FALSE(tree_.IsBrowsing());
  EXPECT_EQ(0, host_.busy);
  EXPECT_EQ(3u, search_ports_.size());
  const std::vector<Handle> children = tree_view_.Children(lan);
  ASSERT_EQ(2u, children.size());
  EXPECT_EQ(CString(u"127.0.0.8"), tree_view_.At(children[0]).text);
  EXPECT_EQ(NODE_LAN_SITE, tree_view_.At(children[1]).data);
  EXPECT_EQ((std::vector<int>{1, 1, 1}), search_busy_);
}

// Adds a remote site on port 8123 with a share, in Windows form, and a docs directory below it,
// all unlisted.
class SiteTreeDownloadTest : public SiteTreeTest {
 protected:
  void SetUp() override {
    SiteTreeTest::SetUp();
    sites_.AddRemoteSite(u"127.0.0.1", 8123, u"u", u"p");
    remote_.InsertTreeItems(tree_view_, 0);
    site_ = tree_view_.GetFirstChild(remote_.GetRoot());
    share_ = Add(site_, u"D:\\\\music\\", NODE_REMOTE_DIR);
    docs_ = Add(share_, u"docs", NODE_REMOTE_DIR);
  }
  // The download tasks as "type remote -> save size".
  std::vector<std::string> Tasks() const {
    std::vector<std::string> out;
    for (int i = 0; i < downloads_.GetTaskCount(); ++i) {
      TaskInfo* info = downloads_.GetTask(i)->GetInfo();
      const CString save = info->save_pathname;
      const CString dir = DownloadDir();
      out.push_back(std::to_string(info->task_type) + " " + info->source_file.ToUtf8() + " -> " +
                    (save.Left(dir.GetLength()) == dir ? "DL\\" + save.Mid(dir.GetLength()).ToUtf8() : save.ToUtf8()) +
                    " " + std::to_string(info->filesize) + " " + info->server_ip.ToUtf8() + ":" +
                    std::to_string(info->server_port));
    }
    return out;
  }
  void TearDown() override {
    DeleteTasks();
    SiteTreeTest::TearDown();
  }
  // Deletes the tasks with their records, so that no test sees another's.
  void DeleteTasks() {
    CTaskDocument& doc = CTaskDocument::Instance();
    doc.Lock();
    while (downloads_.GetTaskCount() > 0) {
      const TaskInfo info = *downloads_.GetTask(0)->GetInfo();
      downloads_.RemoveTask(downloads_.GetTask(0));
      // Each loop removes records until none is left, in case one task was recorded more than
      // once.
      while (doc.RemoveDownloadTask(info.server_ip, info.filename, info.source_file)) {
      }
      // A task of an empty file finished at once, and was registered as downloaded when it went.
      CDownloadedFiles& done = CDownloadedFiles::Instance();
      done.Lock();
      while (done.Remove(info.filename, info.save_pathname)) {
      }
      done.Unlock();
    }
    while (uploads_.GetTaskCount() > 0) {
      const TaskInfo info = *uploads_.GetTask(0)->GetInfo();
      uploads_.RemoveTask(uploads_.GetTask(0));
      while (doc.RemoveUploadTask(info.server_ip, info.filename)) {
      }
    }
    doc.Unlock();
  }

  Handle site_ = 0;
  Handle share_ = 0;
  Handle docs_ = 0;
};

TEST_F(SiteTreeDownloadTest, DownloadDirectoryNeverOpenedIsListedInTheBackgroundFirst) {
  remote_.listings["D:\\\\music\\docs\\"] = {{"listed.txt", NODE_REMOTE_FILE}, {"deeper", NODE_REMOTE_DIR}};
  host_.defer = true;
  // docs has no children, so it is browsed first; tasks are made only once the listing comes in.
  tree_.OnDownloadDirectory(docs_);
  EXPECT_TRUE(tree_.IsBrowsing());
  EXPECT_EQ(1, host_.busy);
  EXPECT_TRUE(Tasks().empty());
  host_.Finish();
  EXPECT_FALSE(tree_.IsBrowsing());
  EXPECT_EQ(0, host_.busy);
  ASSERT_EQ(1u, remote_.calls.size());
  EXPECT_EQ(CString(u"D:\\\\music\\docs\\"), remote_.calls[0].path);
  EXPECT_EQ((std::vector<std::string>{
                "403 D:\\\\music\\docs\\listed.txt -> DL\\docs\\listed.txt 0 127.0.0.1:8123",
                "402 D:\\\\music\\docs\\deeper -> DL\\docs\\deeper 0 127.0.0.1:8123",
            }),
            Tasks());
  // The listing also fills the tree, so docs shows both entries afterwards.
  EXPECT_EQ(2u, tree_view_.Children(docs_).size());
}

TEST_F(SiteTreeDownloadTest, CommandsOnASiteBeingBrowsedWaitForItAndThenRunInOrder) {
  remote_.listings["D:\\\\music\\docs\\"] = {{"queued.txt", NODE_REMOTE_FILE}};
  remote_.listings["D:\\\\music\\other\\"] = {{"o.txt", NODE_REMOTE_FILE}};
  const Handle other = Add(share_, u"other", NODE_REMOTE_DIR);
  host_.defer = true;
  // The first download starts a browse of docs. While that browse is out, later commands on the
  // same site are queued, not run.
  tree_.OnDownloadDirectory(docs_);
  // While docs is listed: a second download of it, a double-click on another directory of the site and
  // a refresh of docs wait, in this order.
  tree_.OnDownloadDirectory(docs_);
  tree_.OnDblClk(other);
  tree_.OnRefreshDirectory(docs_);
  EXPECT_EQ(1u, host_.pending.size());
  EXPECT_TRUE(Tasks().empty());

  host_.Finish();
  EXPECT_FALSE(tree_.IsBrowsing());
  EXPECT_EQ(0, host_.busy);
  std::vector<std::string> paths;
  for (const BrowseCall& call : remote_.calls) paths.push_back(call.path.ToUtf8());
  // The queued commands run in the order given: the double-click browses other, then the refresh
  // browses docs again.
  EXPECT_EQ((std::vector<std::string>{"D:\\\\music\\docs\\", "D:\\\\music\\other\\", "D:\\\\music\\docs\\"}), paths);
  // The second download found the file in the task list already.
  EXPECT_EQ(1u, Tasks().size());
  // The second download ran after the first had made queued.txt's task, so it refused that file
  // with one message.
  EXPECT_EQ(std::vector<CString>{CString(u"下载任务 127.0.0.1 D:\\\\music\\docs\\queued.txt 已经在下载任务列表中了.")},
            g_messages);
  EXPECT_EQ(1u, tree_view_.Children(other).size());
  EXPECT_EQ(1u, tree_view_.Children(docs_).size());
}

TEST_F(SiteTreeDownloadTest, CommandsWaitingOnItemsThatGoAwayAreForgotten) {
  remote_.listings["D:\\\\music\\"] = {{"docs", NODE_REMOTE_DIR}};
  Add(docs_, u"a.txt", NODE_REMOTE_FILE);
  const Handle other = Add(share_, u"other", NODE_REMOTE_DIR);
  host_.defer = true;
  // The double-click of other is in flight; a refresh of the share then waits, and so do the
  // double-click of docs and its download.
  tree_.OnDblClk(other);
  // The refresh of the share replaces docs: the double-click and the download waiting on it go with it.
  tree_.OnRefreshDirectory(share_);
  tree_.OnDblClk(docs_);
  tree_.OnDownloadDirectory(docs_);
  // The share refresh removes docs, so the two commands queued on docs are dropped instead of
  // running on a dead item.
  host_.Finish();
  ASSERT_EQ(2u, remote_.calls.size());
  EXPECT_EQ(CString(u"D:\\\\music\\"), remote_.calls[1].path);
  EXPECT_FALSE(tree_view_.Live(docs_));
  EXPECT_TRUE(Tasks().empty());
  EXPECT_EQ(0, host_.busy);
}

TEST_F(SiteTreeDownloadTest, DeletingASiteCancelsItsBrowseAndWhatWaitsOnIt) {
  host_.defer = true;
  tree_.OnDblClk(docs_);
  tree_.OnRefreshDirectory(share_);
  // Deleting the site drops its browse in flight and the refresh queued behind it.
  tree_.OnDeleteSite(site_);
  EXPECT_FALSE(tree_view_.Live(site_));
  EXPECT_TRUE(sites_.GetRemoteSites().empty());
  EXPECT_FALSE(tree_.IsBrowsing());
  // The busy cursor ends with the cancel, not when the worker comes back.
  EXPECT_EQ(0, host_.busy);
  // The browse's work still runs when the host finishes, but its completion makes no change.
  host_.Finish();  // the cancelled browse's answer is dropped
  EXPECT_EQ(1u, remote_.calls.size());
  EXPECT_TRUE(g_messages.empty());
  EXPECT_TRUE(Tasks().empty());
  EXPECT_EQ(0, host_.busy);
}

TEST_F(SiteTreeDownloadTest, ARefreshKeepsTheChildrenUntilTheListingIsInAndAFailedOneKeepsThemForGood) {
  const Handle file = Add(docs_, u"a.txt", NODE_REMOTE_FILE);
  remote_.failing = {"D:\\\\music\\docs\\"};
  host_.defer = true;
  // During the refresh, the old children stay until the answer comes.
  tree_.OnRefreshDirectory(docs_);
  EXPECT_EQ((std::vector<Handle>{file}), tree_view_.Children(docs_));
  host_.Finish();
  // Told as a connection failure; the directory shows what it showed, and can be refreshed again.
  EXPECT_EQ(std::vector<CString>{CString().Format(u"连接服务器 %s %d 失败!", tree_view_.At(site_).text, 1)},
            g_messages);
  EXPECT_EQ((std::vector<Handle>{file}), tree_view_.Children(docs_));
  EXPECT_EQ(NODE_REMOTE_DIR, tree_view_.At(docs_).data);
  EXPECT_FALSE(tree_.IsBrowsing());
  EXPECT_EQ(0, host_.busy);

  remote_.failing.clear();
  remote_.listings["D:\\\\music\\docs\\"] = {{"b.txt", NODE_REMOTE_FILE}};
  // After the failed refresh, the directory can be refreshed again; the old file stays live until
  // this answer arrives.
  tree_.OnRefreshDirectory(docs_);
  EXPECT_TRUE(tree_view_.Live(file));
  host_.Finish();
  EXPECT_FALSE(tree_view_.Live(file));
  ASSERT_EQ(1u, tree_view_.Children(docs_).size());
  EXPECT_EQ(CString(u"b.txt"), tree_view_.At(tree_view_.GetFirstChild(docs_)).text);
  EXPECT_EQ(2u, remote_.calls.size());
}

TEST_F(SiteTreeTest, AFailedBrowseOfASiteListedEmptyKeepsItsMark) {
  sites_.AddRemoteSite(u"10.0.0.1", 8000, u"u", u"p");
  tree_.OnInitialUpdate();
  const Handle site = Find(NODE_REMOTE_SITE);
  tree_view_.SetItemData(site, NODE_REMOTE_SITE | NODE_LISTED_EMPTY);
  // The empty path, the site's share list, fails for both commands.
  remote_.failing = {""};
  for (const auto& command :
       std::vector<std::function<void()>>{[&] { tree_.OnRefreshDirectory(site); }, [&] { tree_.OnDblClk(site); }}) {
    command();
    EXPECT_EQ(NODE_REMOTE_SITE | NODE_LISTED_EMPTY, tree_view_.At(site).data);
  }
  EXPECT_EQ(2u, remote_.calls.size());
  // Each failure shows its own message.
  EXPECT_EQ(2u, g_messages.size());
}

TEST_F(SiteTreeTest, ClosingCancelsEveryBrowseAndEndsItsBusyCursorAtOnce) {
  sites_.AddRemoteSite(u"10.0.0.1", 8000, u"u1", u"p");
  sites_.AddRemoteSite(u"10.0.0.2", 8000, u"u2", u"p");
  tree_.OnInitialUpdate();
  const std::vector<Handle> remote = tree_view_.Children(Find(NODE_REMOTE_SITES));
  ASSERT_EQ(2u, remote.size());
  remote_.listings[""] = {{"D:\\\\music\\", NODE_REMOTE_DIR}};
  host_.defer = true;
  tree_.OnDblClk(remote[0]);
  tree_.OnDblClk(remote[1]);
  tree_.OnRefreshSites(Find(NODE_LAN_SITES));
  // Two browses and a LAN search are in flight, each holding one busy count.
  EXPECT_EQ(3, host_.busy);
  tree_.CancelBrowses();
  EXPECT_EQ(0, host_.busy);
  EXPECT_FALSE(tree_.IsBrowsing());
  // Their answers, when they come, are dropped.
  host_.Finish();
  EXPECT_EQ(0, host_.busy);
  // Only the two remote browses reach the recording list; the search does not. Their dropped
  // answers leave both sites without children.
  EXPECT_EQ(2u, remote_.calls.size());
  EXPECT_TRUE(tree_view_.Children(remote[0]).empty());
  EXPECT_TRUE(tree_view_.Children(remote[1]).empty());
}

TEST_F(SiteTreeTest, SitesBrowseWithoutWaitingOnEachOther) {
  sites_.AddRemoteSite(u"10.0.0.1", 8000, u"u1", u"p");
  // Both entries share an address and port and differ in user; each one is still browsed on its
  // own.
  sites_.AddRemoteSite(u"10.0.0.1", 8000, u"u2", u"p");
  lan_answer_ = {Lan(u"127.0.0.5", 9100)};
  tree_.OnInitialUpdate();
  const std::vector<Handle> remote = tree_view_.Children(Find(NODE_REMOTE_SITES));
  ASSERT_EQ(2u, remote.size());
  const Handle lan_sites = Find(NODE_LAN_SITES);
  const Handle lan = tree_view_.GetFirstChild(lan_sites);
  host_.defer = true;
  // Two entries of one address are two sites; a LAN search goes on beside them.
  tree_.OnDblClk(remote[0]);
  tree_.OnDblClk(remote[1]);
  tree_.OnDblClk(lan);
  // Three jobs are queued at once, so no browse waited on another.
  EXPECT_EQ(3u, host_.pending.size());
  EXPECT_EQ(3, host_.busy);
  // A search again drops the LAN site and its browse, and waits for no other site.
  tree_.OnRefreshSites(lan_sites);
  EXPECT_EQ(4u, host_.pending.size());
  EXPECT_FALSE(tree_view_.Live(lan));
  host_.Finish();
  EXPECT_EQ(0, host_.busy);
  EXPECT_EQ(2u, remote_.calls.size());
  EXPECT_EQ(1u, tree_view_.Children(lan_sites).size());
}

TEST_F(SiteTreeTest, DoubleClickedItemOpensOnceItsListingIsIn) {
  sites_.AddRemoteSite(u"10.0.0.1", 8000, u"u", u"p");
  tree_.OnInitialUpdate();
  const Handle site = tree_view_.GetFirstChild(Find(NODE_REMOTE_SITES));
  remote_.listings[""] = {{"D:\\\\music\\", NODE_REMOTE_DIR}};
  // Counts how many times an item was expanded.
  const auto opened = [&](Handle item) {
    return std::count(tree_view_.expanded.begin(), tree_view_.expanded.end(), item);
  };
  host_.defer = true;
  tree_.OnDblClk(site);
  EXPECT_EQ(0, opened(site));
  host_.Finish();
  EXPECT_EQ(1, opened(site));
  // An empty directory has nothing to open.
  const Handle music = tree_view_.GetFirstChild(site);
  tree_.OnDblClk(music);
  host_.Finish();
  // The directory's empty answer turns it into the empty-placeholder kind, and it is not opened.
  EXPECT_EQ(NODE_REMOTE_EMPTY, tree_view_.At(music).data);
  EXPECT_EQ(0, opened(music));
}

TEST_F(SiteTreeDownloadTest, DownloadDirectoryMakesOneTaskPerChildInsideTheDownloadDirectory) {
  Add(docs_, u"a.txt", NODE_REMOTE_FILE);
  Add(docs_, u"sub", NODE_REMOTE_DIR);
  // The placeholder entry still becomes a task of the same type as sub, and the file named .. is
  // refused.
  Add(docs_, u"emptied", NODE_REMOTE_EMPTY);
  Add(docs_, u"..", NODE_REMOTE_FILE);
  Add(docs_, u"b.txt", NODE_REMOTE_FILE);
  tree_.OnDownloadDirectory(docs_);
  EXPECT_EQ((std::vector<std::string>{
                "403 D:\\\\music\\docs\\a.txt -> DL\\docs\\a.txt 0 127.0.0.1:8123",
                "402 D:\\\\music\\docs\\sub -> DL\\docs\\sub 0 127.0.0.1:8123",
                "402 D:\\\\music\\docs\\emptied -> DL\\docs\\emptied 0 127.0.0.1:8123",
                "403 D:\\\\music\\docs\\b.txt -> DL\\docs\\b.txt 0 127.0.0.1:8123",
            }),
            Tasks());
  // The docs folder is made in the download directory before any task is added.
  EXPECT_TRUE(FileExists(DownloadDir() + u"docs"));
  ASSERT_EQ(1u, g_messages.size());  // the name ".." is refused, the rest goes on
  EXPECT_EQ(CString(u"“D:\\\\music\\docs\\..”不能保存到下载目录中，没有下载。"), g_messages[0]);

  // Again: files already in the task list are refused, told once for both, directories are added
  // without a check.
  g_messages.clear();
  tree_.OnDownloadDirectory(docs_);
  // The second run adds the two directories again and refuses both files, so 4 + 2 = 6 tasks.
  EXPECT_EQ(6u, Tasks().size());
  EXPECT_EQ(g_messages, (std::vector<CString>{
                            u"下载任务 127.0.0.1 D:\\\\music\\docs\\a.txt 已经在下载任务列表中了. 等 2 个文件",
                            u"“D:\\\\music\\docs\\..”不能保存到下载目录中，没有下载。",
                        }));
}

// A download command tells each kind of message once, for the first file, with the number of files of
// that kind, and then adds the tasks it can. While its boxes are up, no tick asks a question over them.
TEST_F(SiteTreeDownloadTest, ADownloadCommandTellsEachKindOfMessageOnce) {
  // With no task allowed to run, tasks stay queued and make no files.
  SetMaxMission(0);
  // An earlier command's question is due once its sub-folder's listing has ended (no peer answers).
  const Handle other = Add(share_, u"other", NODE_REMOTE_DIR);
  Add(other, u"mine.txt", NODE_REMOTE_FILE);
  Add(other, u"sub", NODE_REMOTE_DIR);
  std::filesystem::create_directories(temp_.Join("download/other"));
  WriteHostFile(temp_.Join("download/other/mine.txt"), "mine");
  host_.answer = false;
  // Listing sub must end before that command's overwrite question about mine.txt can be asked, and
  // the question is answered No.
  tree_.OnDownloadDirectory(other);
  // The listing ends because no peer answers. Settling is polled until no listing is left.
  ASSERT_TRUE(zelvano::testing::WaitUntil([&] {
    downloads_.SettleEndedTasks(nullptr);
    return !downloads_.HasListings();
  }));
  // No tick has run yet, so the question is still held.
  ASSERT_TRUE(host_.questions.empty());

  CDownloadedFiles& done = CDownloadedFiles::Instance();
  done.Lock();
  // Three files are recorded as downloaded and two are already tasks, alongside a refused name and
  // one new file: a message of each kind.
  for (const char16_t* name : {u"d1.txt", u"d2.txt", u"d3.txt"}) {
    Add(docs_, name, NODE_REMOTE_FILE);
    done.Add(name, DownloadDir() + name, 5, u"127.0.0.1", CString(u"D:\\\\music\\docs\\") + name, u"");
  }
  done.Unlock();
  for (const char16_t* name : {u"q1.txt", u"q2.txt"}) {
    downloads_.AddTask(u"127.0.0.1", 8123, u"u", u"p", CString(u"D:\\\\music\\docs\\") + name, TASK_DOWNLOAD_FILE, 5,
                       DownloadDir() + u"elsewhere\\" + name);
    Add(docs_, name, NODE_REMOTE_FILE);
  }
  Add(docs_, u"..", NODE_REMOTE_FILE);
  Add(docs_, u"new.txt", NODE_REMOTE_FILE);
  size_t asked_over_a_box = 0;
  // Each box shown runs a tick and counts the questions asked while it is up.
  g_while_shown = [&] {
    tree_.OnTimer(TIMER_REFRESH);
    asked_over_a_box += host_.questions.size();
  };
  tree_.OnDownloadDirectory(docs_);
  g_while_shown = nullptr;
  EXPECT_EQ(g_messages, (std::vector<CString>{
                            u"下载任务 127.0.0.1 D:\\\\music\\docs\\d1.txt 已经在下载过了. 等 3 个文件",
                            u"下载任务 127.0.0.1 D:\\\\music\\docs\\q1.txt 已经在下载任务列表中了. 等 2 个文件",
                            u"“D:\\\\music\\docs\\..”不能保存到下载目录中，没有下载。",
                        }));
  // The held question of the earlier command is not asked over these boxes.
  EXPECT_EQ(asked_over_a_box, 0u);
  const std::vector<std::string> tasks = Tasks();
  EXPECT_EQ(
      std::count(tasks.begin(), tasks.end(), "403 D:\\\\music\\docs\\new.txt -> DL\\docs\\new.txt 0 127.0.0.1:8123"),
      1);
  // The earlier command's question comes at the next tick.
  tree_.OnTimer(TIMER_REFRESH);
  EXPECT_EQ(host_.questions,
            std::vector<CString>{CString(u"1 个文件已经存在, 是否覆盖?\n") + DownloadDir() + u"other\\mine.txt"});
}

TEST_F(SiteTreeDownloadTest, DownloadFileChecksDuplicatesAndTheDownloadDirectory) {
  // A file directly under a drive root is saved at the download directory's top level.
  const Handle top = Add(Add(site_, u"D:\\", NODE_REMOTE_DIR), u"top.bin", NODE_REMOTE_FILE);
  const Handle file = Add(docs_, u"a.txt", NODE_REMOTE_FILE);
  tree_.OnDownloadFile(top);    // in a drive's root: straight into the download directory
  tree_.OnDownloadFile(docs_);  // not a file
  EXPECT_EQ((std::vector<std::string>{"403 D:\\top.bin -> DL\\top.bin 0 127.0.0.1:8123"}), Tasks());

  CDownloadedFiles& done = CDownloadedFiles::Instance();
  done.Lock();
  done.Add(u"a.txt", u"c:\\x\\a.txt", 5, u"127.0.0.1", u"D:\\\\music\\docs\\a.txt", u"");
  done.Unlock();
  tree_.OnDownloadFile(file);
  ASSERT_EQ(1u, g_messages.size());
  EXPECT_EQ(CString(u"下载任务 127.0.0.1 D:\\\\music\\docs\\a.txt 已经在下载过了."), g_messages[0]);
  done.Lock();
  done.Remove(u"a.txt", u"c:\\x\\a.txt");
  done.Unlock();

  g_messages.clear();
  SetDownloadDir(u"");
  tree_.OnDownloadFile(file);
  EXPECT_EQ(std::vector<CString>{CString(u"没有设置下载目录，不能下载。")}, g_messages);

  g_messages.clear();
  // plain is a file, so the folder below it cannot be made.
  WriteHostFile(temp_.Join("plain"), "x");
  SetDownloadDir(HostToWindowsPath(temp_.Join("plain/download")) + u"\\");
  Add(docs_, u"c.txt", NODE_REMOTE_FILE);
  tree_.OnDownloadDirectory(docs_);  // the folder cannot be made: the command stops at once
  EXPECT_EQ(std::vector<CString>{CString(u"Create Download Directory Failed!")}, g_messages);
  // The failed directory command added no task; the one task is top.bin's.
  EXPECT_EQ(1u, Tasks().size());

  // A download directory that does not exist yet is made, then the level below it.
  g_messages.clear();
  SetDownloadDir(HostToWindowsPath(temp_.Join("fresh")) + u"\\");
  tree_.OnDownloadFile(file);
  EXPECT_TRUE(g_messages.empty()) << (g_messages.empty() ? std::string() : g_messages[0].ToUtf8());
  // The fresh download directory is made, then docs inside it.
  EXPECT_TRUE(FileExists(HostToWindowsPath(temp_.Join("fresh")) + u"\\docs"));
  ASSERT_EQ(2u, Tasks().size());
  // The second task is removed so that the next count checks only that no task was added.
  downloads_.RemoveTask(downloads_.GetTask(1));

  // An item of no known site is not downloaded, with a word.
  g_messages.clear();
  SetDownloadDir(HostToWindowsPath(temp_.Join("download")) + u"\\");
  // This site is not in the site document, so its file cannot be downloaded.
  const Handle gone =
      Add(Add(Add(0, u"10.9.9.9", NODE_REMOTE_SITE), u"D:\\d", NODE_REMOTE_DIR), u"f", NODE_REMOTE_FILE);
  tree_.OnDownloadFile(gone);
  EXPECT_EQ(1u, Tasks().size());
  EXPECT_EQ(std::vector<CString>{CString(u"找不到站点，D:\\d\\f 没有下载。")}, g_messages);
}

// Files of the user where a download would write are named in one question; on 否 their tasks are left
// out and the files stay as they are, on 是 everything is downloaded. Directories that exist are no
// question, nor is the file that a task of the list writes. With a sub-folder among the entries, the one
// question comes once the folders are listed, at a tick.
TEST_F(SiteTreeDownloadTest, DownloadOntoExistingFilesAsksOnceAndNoLeavesThemOut) {
  // No task runs: the tasks of empty files would make their files at once.
  SetMaxMission(0);
  // Two of the three files already exist where they would be saved; the sub folder that also
  // exists raises no question.
  for (const char16_t* name : {u"own-a.txt", u"new-b.txt", u"own-c.txt"}) Add(docs_, name, NODE_REMOTE_FILE);
  std::filesystem::create_directories(temp_.Join("download/docs/sub"));
  WriteHostFile(temp_.Join("download/docs/own-a.txt"), "mine a");
  WriteHostFile(temp_.Join("download/docs/own-c.txt"), "mine c");
  const CString question = CString(u"2 个文件已经存在, 是否覆盖?\n") + DownloadDir() + u"docs\\own-a.txt\n" +
                           DownloadDir() + u"docs\\own-c.txt";
  const struct {
    bool answer;
    std::vector<std::string> tasks;
  } cases[] = {
      {false, {"403 D:\\\\music\\docs\\new-b.txt -> DL\\docs\\new-b.txt 0 127.0.0.1:8123"}},
      {true,
       {"403 D:\\\\music\\docs\\own-a.txt -> DL\\docs\\own-a.txt 0 127.0.0.1:8123",
        "403 D:\\\\music\\docs\\new-b.txt -> DL\\docs\\new-b.txt 0 127.0.0.1:8123",
        "403 D:\\\\music\\docs\\own-c.txt -> DL\\docs\\own-c.txt 0 127.0.0.1:8123"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    host_.questions.clear();
    host_.answer = c.answer;
    tree_.OnDownloadDirectory(docs_);
    EXPECT_EQ(host_.questions, std::vector<CString>{question});
    EXPECT_EQ(Tasks(), c.tasks);
    // The user's file keeps its content after either answer, since no task runs.
    EXPECT_EQ(ReadHostFile(temp_.Join("download/docs/own-a.txt")), "mine a");
    // The tasks are deleted between cases, so the second case asks the same question again.
    DeleteTasks();
  }

  // With a sub-folder: its listing comes later (here it fails: no peer answers), so the question waits
  // for it, the files of the user held as failed tasks; then one question, once.
  Add(docs_, u"sub", NODE_REMOTE_DIR);
  host_.questions.clear();
  host_.answer = false;
  tree_.OnDownloadDirectory(docs_);
  EXPECT_TRUE(host_.questions.empty());
  // Three file tasks and the sub task are made; own-a's task is held as failed until the question
  // is answered.
  EXPECT_EQ(downloads_.GetTaskCount(), 4);
  EXPECT_EQ(downloads_.GetTask(0)->GetState(), TASK_STATE_FAILED);
  ASSERT_TRUE(zelvano::testing::WaitUntil([&] {
    downloads_.SettleEndedTasks(nullptr);
    return !downloads_.HasListings();
  }));
  // Two ticks give a single question: it is asked once.
  tree_.OnTimer(TIMER_REFRESH);
  tree_.OnTimer(TIMER_REFRESH);
  EXPECT_EQ(host_.questions, std::vector<CString>{question});
  EXPECT_EQ(Tasks(),
            (std::vector<std::string>{"403 D:\\\\music\\docs\\new-b.txt -> DL\\docs\\new-b.txt 0 127.0.0.1:8123",
                                      "402 D:\\\\music\\docs\\sub -> DL\\docs\\sub 0 127.0.0.1:8123"}));
  EXPECT_EQ(ReadHostFile(temp_.Join("download/docs/own-c.txt")), "mine c");
  DeleteTasks();

  // 下载文件 asks the same way; a file that a task of the list writes is that task's own.
  host_.questions.clear();
  host_.answer = false;
  // The first child of docs is own-a.txt.
  const Handle a = tree_view_.Children(docs_)[0];
  tree_.OnDownloadFile(a);
  EXPECT_EQ(host_.questions,
            std::vector<CString>{CString(u"1 个文件已经存在, 是否覆盖?\n") + DownloadDir() + u"docs\\own-a.txt"});
  EXPECT_TRUE(Tasks().empty());
  // A task of the list now writes own-a's save path from another source. The file there then
  // belongs to that task, so no question is asked and a second task is added.
  downloads_.AddTask(u"127.0.0.1", 8123, u"u", u"p", u"D:\\other\\own-a.txt", TASK_DOWNLOAD_FILE, 6,
                     DownloadDir() + u"docs\\own-a.txt");
  host_.questions.clear();
  tree_.OnDownloadFile(a);
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_EQ(Tasks().size(), 2u);
}

// A symbolic link where a downloaded file would go is asked about as a file of the user is, whether it
// leads to a file or to a folder (here inside the download directory: a link that leads out of it, or
// nowhere, is no target at all, with a word); on 否 no task is made and the link stays.
TEST_F(SiteTreeDownloadTest, DownloadOntoASymbolicLinkAsksAsOntoAFileOfTheUser) {
  namespace fs = std::filesystem;
  SetMaxMission(0);
  fs::create_directories(temp_.Join("download/docs"));
  fs::create_directories(temp_.Join("download/elsewhere"));
  WriteHostFile(temp_.Join("download/elsewhere/file"), "x");
  const struct {
    const char16_t* name;
    const char* leads_to;  // under download/elsewhere
    bool asked;            // else refused with a message
  } cases[] = {{u"to-file.txt", "file", true}, {u"to-folder.txt", "", true}, {u"dangling.txt", "none", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(CString(c.name).ToUtf8());
    const std::string link = temp_.Join("download/docs/" + CString(c.name).ToUtf8());
    // An empty target makes the link lead to the elsewhere folder itself, and none leads to a path
    // that does not exist.
    fs::create_symlink(temp_.Join(std::string("download/elsewhere/") + c.leads_to), link);
    host_.questions.clear();
    g_messages.clear();
    host_.answer = false;
    tree_.OnDownloadFile(Add(docs_, c.name, NODE_REMOTE_FILE));
    const CString remote = CString(u"D:\\\\music\\docs\\") + c.name;
    if (c.asked) {
      EXPECT_EQ(host_.questions,
                std::vector<CString>{CString(u"1 个文件已经存在, 是否覆盖?\n") + DownloadDir() + u"docs\\" + c.name});
    } else {
      EXPECT_EQ(g_messages, std::vector<CString>{CString().Format(u"“%s”不能保存到下载目录中，没有下载。", remote)});
    }
    EXPECT_TRUE(Tasks().empty());
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

// A folder restored at the start asks about the files of the user in its way as a download command
// does: in one question once it is listed; on 否 they are left out and stay as they are.
TEST_F(SiteTreeDownloadTest, RestoredFolderAsksAboutTheFilesOfTheUser) {
  SetMaxMission(0);
  // A real test peer answers this listing, unlike the other tests, where no peer answers.
  zelvano::testing::TestPeer peer;
  peer.AddListing(u"C:\\share\\kept\\",
                  {zelvano::testing::Entry(u"mine.txt", true, 5), zelvano::testing::Entry(u"new.txt", true, 5)});
  std::filesystem::create_directories(temp_.Join("restored"));
  WriteHostFile(temp_.Join("restored/mine.txt"), "mine!");
  const CString local = HostToWindowsPath(temp_.Join("restored"));
  FakeTreeView view;
  CRemoteSiteList remote(&sites_);
  CLanSiteList lan({}, &sites_);
  lan.SetSearchFunction([](int, std::vector<SiteRecord>&) {});
  // The restore callback brings back a folder task whose local folder already holds mine.txt.
  CSiteTree tree(
      view, host_,
      SiteTreeParts{
          downloads_, uploads_, remote, lan,
          [&] { downloads_.RestoreDirectoryTask(u"127.0.0.1", peer.port(), u"u", u"p", u"C:\\share\\kept", local); },
          nullptr});
  host_.questions.clear();
  host_.answer = false;
  tree.OnInitialUpdate();
  // Waiting tasks are started so the restored folder is listed.
  downloads_.StartWaitingFileTasks(nullptr);
  ASSERT_TRUE(zelvano::testing::WaitUntil([&] {
    downloads_.SettleEndedTasks(nullptr);
    return !downloads_.HasListings();
  }));
  // One tick after the listing, the question is asked; the answer is No.
  tree.OnTimer(TIMER_REFRESH);
  EXPECT_EQ(host_.questions, std::vector<CString>{CString(u"1 个文件已经存在, 是否覆盖?\n") + local + u"\\mine.txt"});
  // Only new.txt gets a task; its size, 5, comes from the peer's listing.
  EXPECT_EQ(Tasks(), std::vector<std::string>{"403 C:\\share\\kept\\new.txt -> " + local.ToUtf8() +
                                              "\\new.txt 5 127.0.0.1:" + std::to_string(peer.port())});
  EXPECT_EQ(ReadHostFile(temp_.Join("restored/mine.txt")), "mine!");
}

TEST(OverwriteQuestionTest, NamesTheFirstFiveAndTheCount) {
  std::vector<CString> paths;
  for (int i = 1; i <= 7; ++i) paths.push_back(FormatText(u"C:\\dl\\f%d", i));
  // Seven paths give a count of 7, the first five paths, and an ellipsis line for the rest.
  EXPECT_EQ(OverwriteQuestion(paths),
            CString(u"7 个文件已经存在, 是否覆盖?\nC:\\dl\\f1\nC:\\dl\\f2\nC:\\dl\\f3\nC:\\dl\\f4\nC:\\dl\\f5\n……"));
}

TEST_F(SiteTreeDownloadTest, UploadsGoToTheSelectedSite) {
  const CString file = HostToWindowsPath(temp_.Join("up.txt"));
  WriteHostFile(temp_.Join("up.txt"), "12345");
  mkdir(temp_.Join("updir").c_str(), 0755);
  const CString dir = HostToWindowsPath(temp_.Join("updir"));

  // None of these adds a task: an empty path, a path that does not exist, no item, an item under
  // no site, no folder chosen, and a whole drive. Only the drive gets a message.
  tree_.OnUploadFile(docs_, u"");
  tree_.OnUploadFile(docs_, file + u".missing");
  tree_.OnUploadFile(0, file);
  tree_.OnUploadFile(Add(0, u"x", NODE_REMOTE_SITES), file);
  tree_.OnUploadDirectory(docs_, u"");
  tree_.OnUploadDirectory(docs_, u"C:\\");
  EXPECT_EQ(0, uploads_.GetTaskCount());
  EXPECT_EQ(std::vector<CString>{CString(u"不能上传整个磁盘 C:\\。")}, g_messages);

  tree_.OnUploadFile(docs_, file);
  // The folder's trailing backslash is dropped: the source is the folder path, and the task is
  // named after its last part.
  tree_.OnUploadDirectory(site_, dir + u"\\");
  ASSERT_EQ(2, uploads_.GetTaskCount());
  const TaskInfo* one = uploads_.GetTask(0)->GetInfo();
  EXPECT_EQ(TASK_UPLOAD_FILE, one->task_type);
  EXPECT_EQ(CString(u"up.txt"), one->filename);
  EXPECT_EQ(file, one->source_file);
  EXPECT_EQ(5u, one->filesize);
  EXPECT_EQ(8123, one->server_port);
  const TaskInfo* two = uploads_.GetTask(1)->GetInfo();
  EXPECT_EQ(TASK_UPLOAD_DIR, two->task_type);
  EXPECT_EQ(CString(u"updir"), two->filename);
  EXPECT_EQ(dir, two->source_file);

  // 4 GiB cannot be described by the peer records.
  g_messages.clear();
  const std::string big = temp_.Join("big.bin");
  WriteHostFile(big, "");
  // 4294967296 bytes is 2 to the power 32, one more than the largest 32-bit value, 4294967295.
  ASSERT_EQ(0, truncate(big.c_str(), 4294967296LL));
  tree_.OnUploadFile(site_, HostToWindowsPath(big));
  EXPECT_EQ(2, uploads_.GetTaskCount());
  ASSERT_EQ(1u, g_messages.size());
  EXPECT_EQ(CString(u"文件 ") + HostToWindowsPath(big) + u" 大于 4 GB，不能上传。", g_messages[0]);
}

TEST_F(SiteTreeTest, TickGivesTheManagersToTheListAndWritesTheSpeed) {
  // An id other than the refresh timer's is not handled and does not tick.
  EXPECT_FALSE(tree_.OnTimer(1));
  EXPECT_TRUE(ticks_.empty());
  EXPECT_TRUE(tree_.OnTimer(TIMER_REFRESH));  // no task list yet
  EXPECT_TRUE(host_.status.empty());
  FakeTaskList list;
  host_.list = &list;
  EXPECT_TRUE(tree_.OnTimer(TIMER_REFRESH));
  // The first tick ran with no list and gave no text; the second gave the list both managers and
  // its text reached the status bar.
  EXPECT_EQ((std::vector<ITaskListPane*>{nullptr, &list}), ticks_);
  EXPECT_EQ(&downloads_, list.downloads);
  EXPECT_EQ(&uploads_, list.uploads);
  EXPECT_EQ(std::vector<CString>{CString(u"下载 1.50 KB/s")}, host_.status);
}

TEST(LockedLanSiteListTest, OneListForTheProgram) {
  EXPECT_EQ(&CLockedLanSiteList::Instance(), &CLockedLanSiteList::Instance());
  // The shared list holds no sites in a fresh test process.
  EXPECT_EQ(0, CLockedLanSiteList::Instance().GetCount());
}

}  // namespace
