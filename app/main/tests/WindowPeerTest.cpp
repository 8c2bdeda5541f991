// The real main window over a real instance core, against a zelvano-node on another host: the node
// runs in a network namespace of its own, joined to this process's namespace by a veth pair. The
// executable itself runs in a fresh network namespace (see CMakeLists.txt), so the discovery
// broadcast, both share services and every transfer stay inside the two namespaces.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <wx/statusbr.h>
#include <wx/treectrl.h>

#include "app/dialogs/TaskPropertySheet.h"
#include "app/main/CommandIds.h"
#include "app/main/MainFrame.h"
#include "app/main/MainMenu.h"
#include "app/main/ProgramPanes.h"
#include "app/sitetree/LockedLanSiteList.h"
#include "app/sitetree/SiteTreeNodes.h"
#include "app/sitetree/SiteTreeView.h"
#include "app/tasklist/TaskListView.h"
#include "app/toolkit/Pickers.h"
#include "app/toolkit/WxText.h"
#include "app/toolkit/WxTreeView.h"
#include "app/toolkit/tests/support/ModalAnswer.h"
#include "app/toolkit/tests/support/PumpEvents.h"
#include "common/tasks/TaskTypes.h"
#include "instance/Instance.h"
#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/InstanceDir.h"
#include "tests/support/TempDir.h"
#include "transfer/discovery/LanSearchClient.h"
#include "transfer/tasks/TaskInfo.h"
#include "transfer/tasks/TaskTick.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"

// Test failures show wx texts as text.
void PrintTo(const wxString& text, std::ostream* out) { *out << '"' << text.utf8_str() << '"'; }

namespace {

using namespace std::chrono_literals;
using zelvano::testing::ChildProcess;
using zelvano::testing::InstanceDir;
using zelvano::testing::InstanceOptions;
using zelvano::testing::ModalAnswer;
using zelvano::testing::PumpEventsUntil;
using zelvano::testing::ReadHostFile;
using zelvano::testing::ReadHostTree;
using zelvano::testing::WriteHostFile;
namespace fs = std::filesystem;

constexpr char kOurAddress[] = "10.79.7.2";
constexpr char kPeerAddress[] = "10.79.7.1";
constexpr const char* kPassword = zelvano::testing::kInstancePassword;
// What the peer sends goes through a token bucket of this rate, so that a file of a few hundred
// kilobytes takes several ticks and a file of several megabytes is still running seconds later.
constexpr char kPeerRate[] = "8mbit";
constexpr size_t kMovingSize = 600 * 1024;
constexpr size_t kLargeSize = 24 * 1024 * 1024;
// The refresh tick of the window in these tests.
constexpr int kTickMs = 100;

std::string Pattern(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(generator());
  return bytes;
}

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The peer's host: a named network namespace with lo up, joined to this process's namespace by a veth
// pair, this end kOurAddress and the peer's kPeerAddress. Deleting the namespace removes the pair.
class PeerHost {
 public:
  PeerHost() : name_("zvwin-" + std::to_string(getpid())) {
    ok_ = Shell("ip netns add " + name_) && Shell("ip link add zvwin0 type veth peer name zvwin1 netns " + name_) &&
          Shell("ip -n " + name_ + " link set lo up") &&
          Shell("ip addr add " + std::string(kOurAddress) + "/24 dev zvwin0") && Shell("ip link set zvwin0 up") &&
          Shell("ip -n " + name_ + " addr add " + kPeerAddress + "/24 dev zvwin1") &&
          Shell("ip -n " + name_ + " link set zvwin1 up");
  }
  ~PeerHost() { Shell("ip netns del " + name_); }
  PeerHost(const PeerHost&) = delete;
  PeerHost& operator=(const PeerHost&) = delete;

  bool ok() const { return ok_; }
  // Limits what the peer sends to `rate`; an empty rate lifts the limit.
  bool LimitPeerRate(const std::string& rate) const { return LimitRate("tc -n " + name_ + " qdisc ", "zvwin1", rate); }
  // The same for what this end sends.
  bool LimitOurRate(const std::string& rate) const { return LimitRate("tc qdisc ", "zvwin0", rate); }
  // The words that run a program inside the peer's namespace; it is killed when this process ends, so
  // that a crashed test leaves no node behind.
  std::vector<std::string> Exec() const {
    return {"--pdeathsig", "KILL", "--", "/usr/sbin/ip", "netns", "exec", name_};
  }

 private:
  static bool LimitRate(const std::string& tc, const std::string& device, const std::string& rate) {
    if (rate.empty()) return Shell(tc + "del dev " + device + " root");
    return Shell(tc + "replace dev " + device + " root tbf rate " + rate + " burst 32kb latency 2s");
  }

  std::string name_;
  bool ok_ = false;
};

// The options of a program directory in these tests: the share service on TCP port 8088, the discovery
// responder on UDP 9000.
InstanceOptions DirOptions(bool start_service, const char16_t* site_name) {
  return {.start_service = start_service,
          .server_port = 8088,
          .udp_port = 9000,
          .site_name = site_name,
          .link = 5,
          .data = 5};
}

// The peer: a zelvano-node serving its share in its own namespace on TCP port 8088, its discovery
// responder on UDP 9000.
class Peer {
 public:
  explicit Peer(const PeerHost& host) : host_(host), dir_(DirOptions(true, u"节点")) {
    MakeShare();
    Start();
  }

  bool ready() const { return ready_; }
  const std::string& output() const { return process_->output(); }
  const InstanceDir& dir() const { return dir_; }
  // The share's directory tree "tree": a small file, an empty one, one of several pages, and a
  // subdirectory with a file that takes several ticks to arrive.
  const std::map<std::string, std::string>& tree() const { return tree_; }
  const std::string& large() const { return large_; }

 private:
  void MakeShare() {
    tree_ = {{"tree/a.txt", "abc"},
             {"tree/empty.txt", ""},
             {"tree/pages.bin", Pattern(5 * 4096 + 77, 1)},
             {"tree/sub", "/"},
             {"tree/sub/moving.bin", Pattern(kMovingSize, 2)}};
    EXPECT_EQ(mkdir(dir_.Host("share/tree").c_str(), 0755), 0);
    for (const auto& [path, bytes] : tree_) {
      if (bytes == "/") {
        EXPECT_EQ(mkdir(dir_.Host("share/" + path).c_str(), 0755), 0);
      } else {
        WriteHostFile(dir_.Host("share/" + path), bytes);
      }
    }
    large_ = Pattern(kLargeSize, 3);
    WriteHostFile(dir_.Host("share/large.bin"), large_);
  }

  bool Start() {
    std::vector<std::string> args = host_.Exec();
    args.insert(args.end(), {ZELVANO_NODE_PATH, dir_.path(), "--address", kPeerAddress, "--tick-ms", "20"});
    process_ = std::make_unique<ChildProcess>();
    ready_ = process_->Start("/usr/bin/setpriv", args, 20s);
    return ready_;
  }

  const PeerHost& host_;
  InstanceDir dir_;
  std::map<std::string, std::string> tree_;
  std::string large_;
  std::unique_ptr<ChildProcess> process_;
  bool ready_ = false;
};

// The text of the peer's share in the site tree: its path as the share service lists it.
wxString ShareText(const Peer& peer) { return ToWx(peer.dir().Win("share") + u"\\"); }

// The application's own commands; the tests send none of them.
class TestApp : public CCommandTarget {
 public:
  TestApp() : CCommandTarget("CZelvanoApp") {}
};

// One run of the program in this process: the instance core over a program directory and the main
// window made as the program makes it; closing it shuts the instance down as the program's exit does.
class ProgramRun {
 public:
  ProgramRun(const InstanceDir& dir, bool start_service) {
    SetModuleDirectoryForTesting(HostToWindowsPath(dir.path()));
    // The real discovery, waiting less for late replies than the program does.
    CLockedLanSiteList::Instance().SetSearchFunction([](int port, std::vector<SiteRecord>& found) {
      CLanSearchClient(LanSearchLimits{300ms, 5000ms, 256}).Search(port, found);
    });
    // Rows show figures from the first tick of a task on, not only after a second.
    GetTaskTimeLimits().speed_min_elapsed_ms = kTickMs;
    instance_ = std::make_unique<CInstance>();
    instance_->LoadDocuments();
    if (start_service) ports_ = instance_->StartService(CString::FromUtf8(kOurAddress));
    ProgramPanes panes = CreateProgramPanes(*instance_);
    frame_ = new CMainFrame(&app_, std::move(panes.site_tree), std::move(panes.task_list));
    if (!frame_->LoadFrame()) {
      frame_ = nullptr;
      return;
    }
    tree_ = dynamic_cast<CSiteTreeView*>(frame_->GetPane(0).window);
    list_ = dynamic_cast<CTaskListView*>(frame_->GetPane(1).window);
    frame_->Show();
    tree_->GetRefreshTimer().Start(kTickMs);
  }
  ~ProgramRun() { Close(); }

  bool ok() const { return frame_ != nullptr; }
  CInstance& instance() { return *instance_; }
  CSiteTreeView& tree() { return *tree_; }
  CTaskListView& list() { return *list_; }
  const ServicePorts& ports() const { return ports_; }

  // Closes the window and runs the program's shut-down.
  void Close() {
    if (frame_ != nullptr) {
      bool destroyed = false;
      frame_->Bind(wxEVT_DESTROY, [&destroyed, this](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame_) destroyed = true;
        event.Skip();
      });
      frame_->Close(true);
      EXPECT_TRUE(PumpEventsUntil([&] { return destroyed; }, 10s));
      frame_ = nullptr;
      tree_ = nullptr;
      list_ = nullptr;
    }
    if (instance_) {
      instance_->Shutdown();
      instance_.reset();
    }
    CLockedLanSiteList::Instance().SetSearchFunction(nullptr);
  }

  // Sends a command of the menu, the toolbar or a context menu through the frame's route.
  void Command(int id) {
    wxCommandEvent event(wxEVT_MENU, ToWxCommandId(id));
    event.SetEventObject(frame_);
    frame_->GetEventHandler()->ProcessEvent(event);
  }

  // The child of `parent` with that text; an invalid id when there is none.
  wxTreeItemId Child(const wxTreeItemId& parent, const wxString& text) const {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree_->GetFirstChild(parent, cookie); item.IsOk();
         item = tree_->GetNextChild(parent, cookie)) {
      if (tree_->GetItemText(item) == text) return item;
    }
    return wxTreeItemId();
  }
  wxTreeItemId TopLevel(const wxString& text) const { return Child(tree_->GetRootItem(), text); }
  std::set<wxString> ChildTexts(const wxTreeItemId& parent) const {
    std::set<wxString> texts;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree_->GetFirstChild(parent, cookie); item.IsOk();
         item = tree_->GetNextChild(parent, cookie)) {
      texts.insert(tree_->GetItemText(item));
    }
    return texts;
  }
  // A double-click on the item; a browse it starts has put its listing into the tree on return.
  void Activate(const wxTreeItemId& item) {
    wxTreeEvent event(wxEVT_TREE_ITEM_ACTIVATED, tree_, item);
    tree_->GetEventHandler()->ProcessEvent(event);
    PumpEventsUntil([this] { return !tree_->GetSiteTree().IsBrowsing(); }, 90s);
  }
  // Browses the item as a double-click does, unless its children are there already.
  void Browse(const wxTreeItemId& item) {
    if (item.IsOk() && tree_->GetChildrenCount(item, false) == 0) Activate(item);
  }
  // The peer's item under "本地服务站点", browsed; invalid when discovery did not find it.
  wxTreeItemId PeerSite() {
    const wxTreeItemId site = Child(TopLevel(ToWx(u"本地服务站点")), kPeerAddress);
    Browse(site);
    return site;
  }
  // The item of the peer's share, browsed.
  wxTreeItemId PeerShare(const Peer& peer) {
    const wxTreeItemId site = PeerSite();
    if (!site.IsOk()) return site;
    const wxTreeItemId share = Child(site, ShareText(peer));
    Browse(share);
    return share;
  }
  // Selects the item and sends the command, as its context menu does.
  void ItemCommand(const wxTreeItemId& item, int id) {
    tree_->SelectItem(item);
    Command(id);
  }
  // The first item below `parent` with that item data, depth first.
  wxTreeItemId FindNode(const wxTreeItemId& parent, uintptr_t data) const {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = tree_->GetFirstChild(parent, cookie); item.IsOk();
         item = tree_->GetNextChild(parent, cookie)) {
      if (GetTreeItemValue(*tree_, item) == data) return item;
      const wxTreeItemId below = FindNode(item, data);
      if (below.IsOk()) return below;
    }
    return wxTreeItemId();
  }
  // Clicks the tree's node with that item data: the task list shows its list.
  void ShowNode(uintptr_t data) {
    const wxTreeItemId item = FindNode(tree_->GetRootItem(), data);
    ASSERT_TRUE(item.IsOk()) << data;
    if (tree_->GetSelection() == item) tree_->Unselect();
    tree_->SelectItem(item);
  }
  // The texts of one column of the task list, row by row.
  std::vector<wxString> Column(int column) const {
    std::vector<wxString> texts;
    for (int row = 0; row < list_->GetItemCount(); ++row) texts.push_back(list_->GetItemText(row, column));
    return texts;
  }
  // The row whose column holds that text; -1 when there is none.
  int RowOf(int column, const wxString& text) const {
    for (int row = 0; row < list_->GetItemCount(); ++row) {
      if (list_->GetItemText(row, column) == text) return row;
    }
    return -1;
  }
  // Makes that row the only selected one and the list the active pane, as a click on it does.
  void SelectRow(int row) {
    frame_->ActivatePane(1);
    for (int at = 0; at < list_->GetItemCount(); ++at) list_->SetItemState(at, 0, wxLIST_STATE_SELECTED);
    list_->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  }
  wxString SpeedText() const { return frame_->GetStatusBar()->GetStatusText(kSpeedPane); }
  int RowImage(int row) const {
    wxListItem item;
    item.SetId(row);
    item.SetMask(wxLIST_MASK_IMAGE);
    return list_->GetItem(item) ? item.GetImage() : -1;
  }

 private:
  TestApp app_;
  std::unique_ptr<CInstance> instance_;
  ServicePorts ports_;
  CMainFrame* frame_ = nullptr;
  CSiteTreeView* tree_ = nullptr;
  CTaskListView* list_ = nullptr;
};

bool Downloaded(const char16_t* site, const CString& path) {
  CDownloadedFiles& files = CDownloadedFiles::Instance();
  files.Lock();
  const bool listed = files.Contains(site, path);
  files.Unlock();
  return listed;
}

// The window with its own share service, against the peer.
class WindowPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new PeerHost;
    if (!host_->ok() || !host_->LimitPeerRate(kPeerRate)) {
      setup_error_ = "no namespace or no rate limit for the peer";
      return;
    }
    peer_ = new Peer(*host_);
    if (!peer_->ready()) {
      setup_error_ = "the peer did not start: " + peer_->output();
      return;
    }
    ours_ = new InstanceDir(DirOptions(true, u"窗口"));
    WriteHostFile(ours_->Host("outgoing.bin"), Pattern(3 * 4096 + 5, 4));
    run_ = new ProgramRun(*ours_, true);
  }
  static void TearDownTestSuite() {
    delete run_;
    delete ours_;
    delete peer_;
    delete host_;
  }
  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    ASSERT_TRUE(run_->ok());
  }

  CString PeerPath(const std::string& relative) const { return peer_->dir().Win("share/" + relative); }

  static std::string setup_error_;
  static PeerHost* host_;
  static Peer* peer_;
  static InstanceDir* ours_;
  static ProgramRun* run_;
};

std::string WindowPeerTest::setup_error_;
PeerHost* WindowPeerTest::host_ = nullptr;
Peer* WindowPeerTest::peer_ = nullptr;
InstanceDir* WindowPeerTest::ours_ = nullptr;
ProgramRun* WindowPeerTest::run_ = nullptr;

TEST_F(WindowPeerTest, DiscoveredPeerListsItsShares) {
  ASSERT_NE(run_->ports().tcp, 0);
  const wxTreeItemId lan = run_->TopLevel(ToWx(u"本地服务站点"));
  ASSERT_TRUE(lan.IsOk());
  const wxTreeItemId site = run_->PeerSite();
  ASSERT_TRUE(site.IsOk()) << "found: " << ::testing::PrintToString(run_->ChildTexts(lan));
  EXPECT_EQ(std::set<wxString>{ShareText(*peer_)}, run_->ChildTexts(site));
  const wxTreeItemId share = run_->PeerShare(*peer_);
  EXPECT_EQ((std::set<wxString>{"large.bin", "tree"}), run_->ChildTexts(share));
  run_->Activate(run_->Child(share, "tree"));
  EXPECT_EQ((std::set<wxString>{"a.txt", "empty.txt", "pages.bin", "sub"}),
            run_->ChildTexts(run_->Child(share, "tree")));
}

TEST_F(WindowPeerTest, DownloadedTreeShowsMovingProgressAndEndsByteIdenticalAndListed) {
  const wxTreeItemId share = run_->PeerShare(*peer_);
  ASSERT_TRUE(share.IsOk());
  const wxTreeItemId tree = run_->Child(share, "tree");
  ASSERT_TRUE(tree.IsOk());
  run_->Browse(tree);
  run_->ShowNode(NODE_DOWNLOAD_TASKS);
  run_->ItemCommand(tree, ID_SITE_DOWNLOAD_DIR);
  EXPECT_EQ(LIST_MODE_DOWNLOAD_TASKS, run_->list().GetTaskList().GetMode());

  std::map<std::string, std::string> expected = peer_->tree();
  expected["tree"] = "/";
  // The rows seen, what the row of the file that takes several ticks shows as done, tick by tick, and
  // the status bar's speed pane.
  std::set<wxString> rows;
  std::set<wxString> moving_done;
  bool speed_shown = false;
  // A small file's task leaves as soon as it ends, maybe between two looks: its row counts when it goes.
  const auto row_going = [&](wxListEvent& event) {
    rows.insert(run_->list().GetItemText(event.GetIndex(), 1));
    event.Skip();
  };
  run_->list().Bind(wxEVT_LIST_DELETE_ITEM, row_going);
  EXPECT_TRUE(PumpEventsUntil(
      [&] {
        for (const wxString& name : run_->Column(1)) rows.insert(name);
        speed_shown = speed_shown || run_->SpeedText().StartsWith(ToWx(u"下载 "));
        const int row = run_->RowOf(1, "moving.bin");
        if (row >= 0 && !run_->list().GetItemText(row, 3).empty()) moving_done.insert(run_->list().GetItemText(row, 3));
        return ReadHostTree(ours_->Host("download")) == expected;
      },
      30s));
  run_->list().Unbind(wxEVT_LIST_DELETE_ITEM, row_going);
  for (const char* name : {"a.txt", "empty.txt", "pages.bin", "moving.bin"}) {
    EXPECT_EQ(1u, rows.count(name)) << name << " had no row in " << ::testing::PrintToString(rows);
  }
  EXPECT_GE(moving_done.size(), 2u) << ::testing::PrintToString(moving_done);
  EXPECT_TRUE(speed_shown);
  // Finished tasks leave the list.
  EXPECT_TRUE(PumpEventsUntil([&] { return run_->list().GetItemCount() == 0; }, 10s));
  EXPECT_EQ(0, run_->instance().GetDownloadManager().GetTaskCount());

  run_->ShowNode(NODE_DOWNLOADED_FILES);
  EXPECT_EQ(LIST_MODE_DOWNLOADED_FILES, run_->list().GetTaskList().GetMode());
  const std::vector<wxString> local_names = run_->Column(1);
  for (const char* file : {"tree/a.txt", "tree/empty.txt", "tree/pages.bin", "tree/sub/moving.bin"}) {
    EXPECT_TRUE(Downloaded(u"10.79.7.1", PeerPath(file))) << file;
    EXPECT_NE(std::find(local_names.begin(), local_names.end(), ToWx(ours_->Win(std::string("download/") + file))),
              local_names.end())
        << file << " not in " << ::testing::PrintToString(local_names);
  }
}

// With the refresh tick stopped: the added task starts at once, and once its workers end it leaves
// without waiting for a tick.
TEST_F(WindowPeerTest, UploadedFileReachesPeersUploadDirectoryAndLeavesWithoutATick) {
  const wxTreeItemId site = run_->PeerSite();
  ASSERT_TRUE(site.IsOk());
  run_->tree().GetRefreshTimer().Stop();
  SetPickerAnswer([this](const PickerRequest& request) -> std::optional<std::string> {
    EXPECT_EQ(PickerRequest::Kind::OpenFile, request.kind);
    return ours_->Host("outgoing.bin");
  });
  run_->ItemCommand(site, ID_SITE_UPLOAD_FILE);
  SetPickerAnswer(nullptr);
  const std::string sent = ReadHostFile(ours_->Host("outgoing.bin"));
  EXPECT_TRUE(PumpEventsUntil([&] { return ReadHostFile(peer_->dir().Host("upload/outgoing.bin")) == sent; }, 30s));
  EXPECT_TRUE(PumpEventsUntil([&] { return run_->instance().GetUploadManager().GetTaskCount() == 0; }, 10s));
  run_->tree().GetRefreshTimer().Start(kTickMs);
}

// Answers the task sheet as a user would: checks what it shows, types `password` and presses OK.
int AnswerTaskSheet(wxDialog* dialog, const CString& source, const wxString& password) {
  auto* sheet = dynamic_cast<CTaskPropertySheet*>(dialog);
  EXPECT_NE(sheet, nullptr);
  if (sheet == nullptr) return wxID_CANCEL;
  sheet->InitDialog();
  CPropPageTaskInfo& page = sheet->Page();
  EXPECT_EQ(source, page.m_sourceFile);
  EXPECT_EQ(CString(u"10.79.7.1"), page.m_server);
  auto* edit = dynamic_cast<wxTextCtrl*>(page.FindWindow(CPropPageTaskInfo::IDC_TASK_PASSWORD));
  EXPECT_NE(edit, nullptr);
  if (edit == nullptr) return wxID_CANCEL;
  edit->ChangeValue(password);
  return page.OnOK() ? wxID_OK : wxID_CANCEL;
}

TEST_F(WindowPeerTest, StartPausePropertiesAndDeleteActOnARunningTask) {
  const wxTreeItemId share = run_->PeerShare(*peer_);
  ASSERT_TRUE(share.IsOk());
  run_->ShowNode(NODE_DOWNLOAD_TASKS);
  run_->ItemCommand(run_->Child(share, "large.bin"), ID_SITE_DOWNLOAD_FILE);
  CDownloadTaskManager& downloads = run_->instance().GetDownloadManager();
  ASSERT_EQ(1, downloads.GetTaskCount());
  CDownloadTask* task = downloads.GetTask(0);
  // The peer's rate keeps this file running for many seconds.
  ASSERT_TRUE(PumpEventsUntil([&] { return run_->RowOf(1, "large.bin") >= 0 && task->GetBytesDone() > 0; }, 10s));
  run_->SelectRow(run_->RowOf(1, "large.bin"));
  const auto moves = [&](std::chrono::milliseconds within) {
    const uint32_t before = task->GetBytesDone();
    return PumpEventsUntil([&] { return task->GetBytesDone() > before; }, within);
  };

  // A running task is not deleted: it stays with its row.
  run_->Command(ID_TASK_DELETE);
  ASSERT_TRUE(downloads.Contains(task));
  EXPECT_EQ(TASK_STATE_RUNNING, task->GetState());
  EXPECT_GE(run_->RowOf(1, "large.bin"), 0);
  EXPECT_FALSE(
      PumpEventsUntil([&] { return run_->RowOf(1, "large.bin") < 0; }, 3 * std::chrono::milliseconds(kTickMs)));

  // A password changed on the sheet is the one the task's next connection uses: the peer refuses it.
  {
    ModalAnswer answer([&](wxDialog* dialog) { return AnswerTaskSheet(dialog, PeerPath("large.bin"), "wrong"); });
    run_->Command(ID_TASK_PROPERTIES);
    EXPECT_EQ(1, answer.dialogs());
  }
  EXPECT_EQ(CString(u"wrong"), task->GetInfo()->password);

  run_->Command(ID_TASK_PAUSE);
  EXPECT_EQ(TASK_STATE_PAUSED, task->GetState());
  EXPECT_TRUE(PumpEventsUntil(
      [&] { return run_->RowImage(run_->RowOf(1, "large.bin")) == TaskStateIcon(TASK_STATE_PAUSED); }, 5s));
  // The workers end after the pages they already asked for; nothing moves after that.
  ASSERT_TRUE(PumpEventsUntil([&] { return task->AreWorkersIdle(); }, 10s));
  EXPECT_FALSE(moves(10 * std::chrono::milliseconds(kTickMs)));
  run_->Command(ID_TASK_START);
  EXPECT_FALSE(moves(10 * std::chrono::milliseconds(kTickMs))) << "the refused login moved data";

  {
    ModalAnswer answer([&](wxDialog* dialog) { return AnswerTaskSheet(dialog, PeerPath("large.bin"), kPassword); });
    run_->Command(ID_TASK_PROPERTIES);
  }
  run_->Command(ID_TASK_PAUSE);
  run_->Command(ID_TASK_START);
  EXPECT_TRUE(moves(10s)) << "state " << task->GetState();

  // Paused, it is deleted: the row, the task and its record go.
  run_->Command(ID_TASK_PAUSE);
  ASSERT_EQ(TASK_STATE_PAUSED, task->GetState());
  run_->Command(ID_TASK_DELETE);
  EXPECT_FALSE(downloads.Contains(task));
  EXPECT_EQ(-1, run_->RowOf(1, "large.bin"));
  EXPECT_TRUE(PumpEventsUntil([&] { return !ours_->StoredWriteCount("large.bin"); }, 5s));
}

TEST_F(WindowPeerTest, OperationLogShowsTheServicesLines) {
  run_->ShowNode(NODE_OPERATION_LOG);
  EXPECT_EQ(LIST_MODE_OPERATION_LOG, run_->list().GetTaskList().GetMode());
  const std::vector<wxString> lines = run_->Column(2);
  const auto has = [&](const wxString& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const wxString& line) { return line.StartsWith(start); });
  };
  EXPECT_TRUE(has(ToWx(u"应用程序启动")));
  EXPECT_TRUE(has(ToWx(u"网络服务线程启动于 10.79.7.2:8088")));
  EXPECT_TRUE(has(ToWx(u"网络发现服务线程启动于: UDP 10.79.7.2:9000")));
  // The discovery of this window reached its own responder too.
  EXPECT_TRUE(has(ToWx(u"收到搜索请求: 10.79.7.2:"))) << ::testing::PrintToString(lines);
}

// The window without a share service of its own: closing it while a download and an upload run stores
// both tasks' progress, and the next start over the same program directory restores them; started
// again, they go on from there and finish.
TEST(WindowRestoreTest, ClosingStoresProgressAndNextStartFinishesTheTasks) {
  PeerHost host;
  ASSERT_TRUE(host.ok());
  ASSERT_TRUE(host.LimitPeerRate(kPeerRate));
  ASSERT_TRUE(host.LimitOurRate(kPeerRate));
  Peer peer(host);
  ASSERT_TRUE(peer.ready()) << peer.output();
  InstanceDir ours(DirOptions(false, u"窗口"));
  const std::string outgoing = Pattern(kLargeSize, 5);
  WriteHostFile(ours.Host("outgoing.bin"), outgoing);
  const std::string saved = ours.Host("download/share/large.bin");
  const std::string received = peer.dir().Host("upload/outgoing.bin");
  {
    ProgramRun run(ours, false);
    ASSERT_TRUE(run.ok());
    const wxTreeItemId site = run.PeerSite();
    ASSERT_TRUE(site.IsOk());
    const wxTreeItemId share = run.PeerShare(peer);
    ASSERT_TRUE(share.IsOk());
    run.ItemCommand(run.Child(share, "large.bin"), ID_SITE_DOWNLOAD_FILE);
    SetPickerAnswer([&](const PickerRequest&) -> std::optional<std::string> { return ours.Host("outgoing.bin"); });
    run.ItemCommand(site, ID_SITE_UPLOAD_FILE);
    SetPickerAnswer(nullptr);
    CDownloadTaskManager& downloads = run.instance().GetDownloadManager();
    CUploadTaskManager& uploads = run.instance().GetUploadManager();
    ASSERT_EQ(1, downloads.GetTaskCount());
    ASSERT_EQ(1, uploads.GetTaskCount());
    // Both ends have written a part of their files.
    ASSERT_TRUE(PumpEventsUntil(
        [&] {
          std::error_code error;
          return downloads.GetTask(0)->GetBytesWritten() > 0 && fs::file_size(received, error) > 0 && !error;
        },
        20s));
    run.Close();
  }
  const std::optional<uint32_t> stored = ours.StoredWriteCount("large.bin");
  ASSERT_TRUE(stored);
  ASSERT_GT(*stored, 0u);
  ASSERT_LT(*stored, kLargeSize);
  EXPECT_EQ(*stored, fs::file_size(saved));
  EXPECT_FALSE(Downloaded(u"10.79.7.1", peer.dir().Win("share/large.bin")));
  // An upload goes on from what the peer holds; its record keeps the task.
  EXPECT_TRUE(ours.StoredWriteCount("outgoing.bin", "upload_task"));
  std::error_code error;
  const uintmax_t sent = fs::file_size(received, error);
  ASSERT_GT(sent, 0u);
  ASSERT_LT(sent, kLargeSize);

  // The bytes before the resume points change at their sources: resumed tasks do not move them again,
  // tasks started over would.
  std::string changed = peer.large();
  for (size_t i = 0; i < *stored; ++i) changed[i] = static_cast<char>(~changed[i]);
  WriteHostFile(peer.dir().Host("share/large.bin"), changed);
  changed = outgoing;
  for (size_t i = 0; i < sent; ++i) changed[i] = static_cast<char>(~changed[i]);
  WriteHostFile(ours.Host("outgoing.bin"), changed);
  ASSERT_TRUE(host.LimitPeerRate(""));
  ASSERT_TRUE(host.LimitOurRate(""));
  // The peer keeps running: its receiving connection of the upload, whose streams all ended, gives way
  // to a new one that resumes from what reached its file.
  {
    ProgramRun run(ours, false);
    ASSERT_TRUE(run.ok());
    CDownloadTaskManager& downloads = run.instance().GetDownloadManager();
    CUploadTaskManager& uploads = run.instance().GetUploadManager();
    ASSERT_EQ(1, downloads.GetTaskCount());
    ASSERT_EQ(1, uploads.GetTaskCount());
    // Stopped by the close, the tasks come back paused with their stored progress.
    EXPECT_EQ(TASK_STATE_PAUSED, downloads.GetTask(0)->GetState());
    EXPECT_EQ(*stored, downloads.GetTask(0)->GetInfo()->write_count);
    EXPECT_EQ(TASK_STATE_PAUSED, uploads.GetTask(0)->GetState());
    for (const auto& [node, name] :
         {std::pair{NODE_DOWNLOAD_TASKS, "large.bin"}, std::pair{NODE_UPLOAD_TASKS, "outgoing.bin"}}) {
      run.ShowNode(node);
      ASSERT_TRUE(PumpEventsUntil([&] { return run.RowOf(1, name) >= 0; }, 5s)) << name;
      run.SelectRow(run.RowOf(1, name));
      run.Command(ID_TASK_START);
    }
    EXPECT_TRUE(PumpEventsUntil([&] { return downloads.GetTaskCount() + uploads.GetTaskCount() == 0; }, 30s));
    EXPECT_TRUE(ReadHostFile(saved) == peer.large());
    EXPECT_TRUE(Downloaded(u"10.79.7.1", peer.dir().Win("share/large.bin")));
    EXPECT_TRUE(ReadHostFile(received) == outgoing);
    run.Close();
  }
  const std::string records = ReadHostFile(ours.Host("task/client_task.xml"));
  EXPECT_FALSE(ours.StoredWriteCount("large.bin")) << records;
  EXPECT_FALSE(ours.StoredWriteCount("outgoing.bin", "upload_task")) << records;
}

}  // namespace
