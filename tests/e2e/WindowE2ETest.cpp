// The real program, used as a user uses it: started from its own directory on a desktop of the test's
// own and driven only through X input events, mouse clicks and keys. What it did is read from the
// files it keeps and from the screen. Each test runs in a network namespace of its own (the program
// searches the LAN at start) with a private home directory (its profile and instance lock).

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Stream.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/tasks/TaskTypes.h"
#include "platform/fs/WindowsPath.h"
#include "platform/inet/tests/ScriptServer.h"
#include "tests/e2e/Desktop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HeldPort.h"
#include "tests/support/InstanceDir.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "transfer/discovery/DiscoveryRequest.h"
#include "transfer/protocol/PeerRecords.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/SiteRecord.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tasks/TaskDocument.h"
#include "xmlconfig/update/UpdateConfigDocument.h"

namespace {

using namespace std::chrono_literals;
using zelvano::testing::Desktop;
using zelvano::testing::InstanceDir;
using zelvano::testing::InstanceOptions;
using zelvano::testing::kScreenPoll;
using zelvano::testing::Picture;
using zelvano::testing::Point;
using zelvano::testing::ReadHostFile;
using zelvano::testing::Rect;
using zelvano::testing::TempDir;
using zelvano::testing::WaitUntil;
namespace fs = std::filesystem;

// The program's pictures, from the icon theme its images are made of.
Picture Icon(const std::string& name, int size = 16) {
  return zelvano::testing::ReadPng(std::string(TANGO_DIR) + "/" + std::to_string(size) + "x" + std::to_string(size) +
                                   "/" + name + ".png");
}

class WindowE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!zelvano::testing::CanCreateNetNamespace(&why)) GTEST_SKIP() << why;
  }

  // Runs `body` in a network namespace of its own, with a private home, a desktop and a report to note
  // failures in; the test fails with what the body returns. What the screen showed last is kept beside
  // the program's output. `veths` are made in the namespace; the screen has `screen` pixels.
  void RunOnDesktop(const std::function<std::string(Desktop&, std::ostringstream&)>& body,
                    const std::vector<zelvano::testing::VethPair>& veths = {},
                    const std::string& screen = "1280x1024") {
    const auto run = zelvano::testing::RunInNetNamespace(
        veths,
        [&] {
          const std::string error = zelvano::testing::UsePrivateHome(home_.path());
          if (!error.empty()) return "setup: " + error;
          Desktop desktop;
          std::string why;
          if (!desktop.Start(&why, screen)) return "desktop: " + why;
          std::ostringstream report;
          return body(desktop, report);
        },
        static_cast<unsigned>(
            std::chrono::duration_cast<std::chrono::seconds>(zelvano::testing::Scaled(std::chrono::seconds(240)))
                .count()));
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.output, "") << "program output:\n"
                              << ReadHostFile(output_.Join("out.log")) << "\nlast screen: " << ScreenFile();
  }

  // Where a failed test leaves the screen it saw last.
  static std::string ScreenFile() {
    return ::testing::TempDir() + "zelvano-e2e-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           ".png";
  }

  std::string Log() const { return output_.Join("out.log"); }

  // Installs the program with its libraries into `dir` and starts it from there, its output going to Log().
  pid_t InstallAndStart(const std::string& dir) const {
    zelvano::testing::InstallProgram(dir, ZELVANO_PROGRAM_PATH, {LANPROBE_PATH, FETCHLING_PATH});
    return zelvano::testing::StartProgram(dir, Log());
  }

  TempDir home_;
  TempDir output_;
};

// Waits for `icon` inside `area` of the screen; the place where it shows.
std::optional<Point> WaitForIcon(Desktop& desktop, const Picture& icon, const Rect& area,
                                 std::chrono::milliseconds limit = 20s) {
  std::optional<Point> at;
  WaitUntil([&] { return (at = zelvano::testing::FindPicture(desktop.Grab(), icon, area)).has_value(); }, limit,
            kScreenPoll);
  return at;
}

// Waits until the main window is up and drawn: the site tree's root picture shows.
bool WaitForSiteTree(Desktop& desktop) {
  return WaitForIcon(desktop, Icon("devices/computer"), desktop.Screen()).has_value();
}

bool WaitForIconGone(Desktop& desktop, const Picture& icon, const Rect& area, std::chrono::milliseconds limit = 20s) {
  return WaitUntil([&] { return !zelvano::testing::FindPicture(desktop.Grab(), icon, area).has_value(); }, limit,
                   kScreenPoll);
}

// Answers the box titled `title` with Return, its default button, and waits until the box is gone: a
// box of a program that just ended can stay on the desktop for a moment, and must not be taken for the
// next program's. False when no box came or it stayed.
bool AnswerBoxWithReturn(Desktop& desktop, const std::string& title) {
  if (!WaitUntil([&] { return desktop.FindWindow(title).has_value(); }, 20s, kScreenPoll)) return false;
  if (!WaitUntil([&] { return desktop.IsActive(title); }, 10s, kScreenPoll)) return false;
  desktop.Key(XK_Return);
  return WaitUntil([&] { return !desktop.FindWindow(title).has_value(); }, 10s, kScreenPoll);
}

Point Offset(Point at, int dx, int dy) { return Point{at.x + dx, at.y + dy}; }

// How long an answer the user waits for at once may take.
constexpr std::chrono::milliseconds kPromptAnswer = 2s;

// Right-clicks `at` and waits for the context menu; false when none came.
bool OpenContextMenu(Desktop& desktop, Point at) {
  desktop.Click(at, 3);
  return WaitUntil([&] { return desktop.FindPopup().has_value(); }, 10s, kScreenPoll);
}

bool WaitForNoPopup(Desktop& desktop) {
  return WaitUntil([&] { return !desktop.FindPopup().has_value(); }, 10s, kScreenPoll);
}

// In a test body: on failure, keeps the screen as it is and ends the program.
#define CHECK_OR_RETURN(condition)                            \
  if (!(condition)) {                                         \
    report << "failed: " #condition "\n";                     \
    zelvano::testing::WritePng(desktop.Grab(), ScreenFile()); \
    return Finish(program, report);                           \
  }

// Ends the program as the system does (SIGTERM) and adds to the report how it ended.
std::string Finish(pid_t program, std::ostringstream& report) {
  if (zelvano::testing::IsRunning(program)) {
    kill(program, SIGTERM);
    const int status = zelvano::testing::WaitForExit(program, 30s);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      report << "the program did not end cleanly on SIGTERM (status " << status << ")\n";
    }
  } else {
    const int status = zelvano::testing::WaitForExit(program, 1s);
    report << "the program ended by itself (status " << status << ")\n";
  }
  return report.str();
}

// Two download tasks that wait, paused, for a peer, and three files downloaded before.
void WriteTasks(const InstanceDir& dir) {
  CTaskDocument& tasks = CTaskDocument::Instance();
  for (const char16_t* name : {u"paused-1.bin", u"paused-2.bin"}) {
    TaskRecordValues paused;
    paused.serverIp = u"127.0.0.9";
    paused.serverPort = 8088;
    paused.username = u"full";
    paused.taskType = TASK_DOWNLOAD_FILE;
    paused.filename = name;
    paused.savePathname = dir.Win("download/") + name;
    paused.filesize = 100000;
    paused.sourceFile = CString(u"D:\\pub\\") + name;
    paused.taskState = TASK_STATE_PAUSED;
    tasks.AddDownloadTask(paused);
  }
  tasks.SaveXmlDocument(dir.Win("task/client_task.xml"));
  CDownloadedFileList downloaded;
  for (const char16_t* name : {u"p.txt", u"q.txt", u"r.txt"}) {
    downloaded.Add(name, dir.Win("download/") + name, 3, u"127.0.0.9", CString(u"D:\\pub\\") + name, u"");
  }
  downloaded.Serialize(1, dir.Win("task/downloaded.dat"));
}

bool ProgramRuns(pid_t program) { return zelvano::testing::IsRunning(program); }

TEST_F(WindowE2ETest, DeletesAClickedTaskRowWithTheToolbarAfterTheDownloadedFilesWereDeleted) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    InstanceDir dir(InstanceOptions{.start_service = false});
    fs::create_directories(dir.Host("task"));
    WriteTasks(dir);
    const pid_t program = InstallAndStart(dir.path());
    const Rect screen = desktop.Screen();
    const Picture paused = Icon("actions/media-playback-pause");
    const Picture toolbar_delete = Icon("actions/edit-delete", 24);
    const auto paused_rows = [&] { return zelvano::testing::FindPictures(desktop.Grab(), paused, screen).size(); };

    // The task list of "正在下载的任务" shows the two paused tasks.
    const std::optional<Point> node = WaitForIcon(desktop, Icon("actions/go-down"), screen);
    CHECK_OR_RETURN(node.has_value());
    const Point node_text = Offset(*node, 40, 8);
    desktop.Click(node_text);
    CHECK_OR_RETURN(WaitUntil([&] { return paused_rows() == 2; }, 20s, kScreenPoll));
    const std::vector<Point> icons = zelvano::testing::FindPictures(desktop.Grab(), paused, screen);
    const Point rows[] = {Offset(icons[0], 80, 8), Offset(icons[1], 80, 8)};

    // In "已经下载的文件" (the fourth item from the end of the tree), the first row is selected and
    // deleted from its context menu, until none is left.
    desktop.Key(XK_End);
    for (int i = 0; i < 3; ++i) desktop.Key(XK_Up);
    CHECK_OR_RETURN(WaitUntil([&] { return paused_rows() == 0; }, 20s, kScreenPoll));
    for (int i = 0; i < 3; ++i) {
      desktop.Click(rows[0]);
      CHECK_OR_RETURN(OpenContextMenu(desktop, rows[0]));
      desktop.Key(XK_Down);
      desktop.Key(XK_Return);
      CHECK_OR_RETURN(WaitForNoPopup(desktop));
    }

    // Back to the tasks: a left click on a task row makes the list the active pane, so the toolbar's
    // delete becomes usable; each row's menu shows on a right click.
    desktop.Click(node_text);
    CHECK_OR_RETURN(WaitUntil([&] { return paused_rows() == 2; }, 20s, kScreenPoll));
    CHECK_OR_RETURN(WaitForIconGone(desktop, toolbar_delete, screen));
    desktop.Click(rows[0]);
    std::optional<Point> delete_button = WaitForIcon(desktop, toolbar_delete, screen, 5s);
    CHECK_OR_RETURN(delete_button.has_value());
    for (int row : {0, 1, 0}) {
      desktop.Click(rows[row]);
      CHECK_OR_RETURN(ProgramRuns(program));
      CHECK_OR_RETURN(OpenContextMenu(desktop, rows[row]));
      desktop.Key(XK_Escape);
      CHECK_OR_RETURN(WaitForNoPopup(desktop));
      CHECK_OR_RETURN(ProgramRuns(program));
    }
    desktop.Click(Offset(*delete_button, 12, 12));
    CHECK_OR_RETURN(WaitUntil([&] { return paused_rows() == 1; }, 20s, kScreenPoll));
    CHECK_OR_RETURN(ProgramRuns(program));

    Finish(program, report);
    const std::string saved = ReadHostFile(dir.Host("task/client_task.xml"));
    if (saved.find("paused-1.bin") != std::string::npos) report << "the deleted task is still in client_task.xml\n";
    if (saved.find("paused-2.bin") == std::string::npos) report << "the other task left client_task.xml\n";
    if (ReadHostFile(Log()).find("assertion") != std::string::npos) report << "wx asserted\n";
    return report.str();
  });
}

TEST_F(WindowE2ETest, OptionsConfirmedWithOkAreSavedAtOnce) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    InstanceDir dir(InstanceOptions{.start_service = false});
    const std::string appconfig = dir.Host("config/appconfig.xml");
    const std::string before = ReadHostFile(appconfig);
    const pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));

    // 工具(T), 选项(O): the options sheet opens on its first page, 常规.
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("Zelvano"); }, 10s, kScreenPoll));
    desktop.Key(XK_t, {XK_Alt_L});
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindPopup().has_value(); }, 10s, kScreenPoll));
    desktop.Key(XK_o);
    std::optional<Rect> sheet;
    CHECK_OR_RETURN(WaitUntil([&] { return (sheet = desktop.FindWindow("配置信息")).has_value(); }, 20s, kScreenPoll));
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("配置信息"); }, 10s, kScreenPoll));
    // The focus is on the first check box. The sixth, 数据传输前,对数据进行压缩, is switched on; the days
    // between update checks, the field after the ninth, become 12.
    for (int i = 0; i < 5; ++i) desktop.Key(XK_Tab);
    desktop.Key(XK_space);
    for (int i = 0; i < 4; ++i) desktop.Key(XK_Tab);
    desktop.Key(XK_a, {XK_Control_L});
    desktop.Type("12");
    // 确定, the last button at the sheet's bottom right, where the sheet is now.
    CHECK_OR_RETURN((sheet = desktop.FindWindow("配置信息")).has_value());
    desktop.Click(Point{sheet->x + sheet->width - 60, sheet->y + sheet->height - 24});
    CHECK_OR_RETURN(WaitUntil([&] { return !desktop.FindWindow("配置信息").has_value(); }, 10s, kScreenPoll));

    // The options are on disk while the program goes on.
    const auto saved = [&] {
      const std::string text = ReadHostFile(appconfig);
      return text.find("update_split_date=\"12\"") != std::string::npos &&
             text.find("zip_buf=\"1\"") != std::string::npos;
    };
    CHECK_OR_RETURN(before.find("zip_buf=\"0\"") != std::string::npos);
    CHECK_OR_RETURN(WaitUntil(saved, 10s, kScreenPoll));
    CHECK_OR_RETURN(ProgramRuns(program));
    Finish(program, report);
    if (!saved()) report << "the options were lost at exit\n";
    return report.str();
  });
}

// The folder pictures on the screen, the deepest (the furthest right) last among those of equal depth.
std::vector<Point> Folders(Desktop& desktop) {
  static const Picture folder = Icon("places/folder");
  std::vector<Point> found = zelvano::testing::FindPictures(desktop.Grab(), folder, desktop.Screen());
  std::stable_sort(found.begin(), found.end(), [](Point a, Point b) { return a.x < b.x; });
  return found;
}

// Double-clicks the site furthest down the tree until its share is listed; gives the share's folder, which
// shows further right than every folder before.
std::optional<Point> BrowseLowestSite(Desktop& desktop) {
  std::vector<Point> folders = Folders(desktop);
  if (folders.empty()) return std::nullopt;
  const Point site = *std::max_element(folders.begin(), folders.end(), [](Point a, Point b) { return a.y < b.y; });
  const auto listed = [&] {
    folders = Folders(desktop);
    return folders.back().x > site.x;
  };
  const bool shown = WaitUntil(
      [&] {
        desktop.DoubleClick(Offset(site, 40, 8));
        return WaitUntil(listed, 2s, kScreenPoll);
      },
      30s, kScreenPoll);
  if (!shown) return std::nullopt;
  return folders.back();
}

struct SiteEntry {
  int port;
  std::string user;
  std::string password;
};

// The program's directory with the remote sites `entries`, all at 127.0.0.1, in this order.
std::string WriteSites(const InstanceDir& dir, const std::vector<SiteEntry>& entries) {
  CSiteDocument sites;
  sites.BuildDefaults();
  for (const SiteEntry& entry : entries) {
    sites.AddRemoteSite(u"127.0.0.1", entry.port, CString::FromUtf8(entry.user), CString::FromUtf8(entry.password));
  }
  if (!sites.SaveXmlDocument(dir.Win("config/RemoteSite.xml"))) return "no sites document";
  return "";
}

// A node on 127.0.0.1 sharing "share", which holds `files` and a directory "inner", for the program to browse.
struct SharingPeer {
  InstanceDir dir{InstanceOptions{.start_service = true}};
  zelvano::testing::ChildProcess node;
  int port = 0;

  // Empty when the node runs, else why not.
  std::string Start(const std::map<std::string, std::string>& files) {
    fs::create_directories(dir.Host("share/inner"));
    for (const auto& [path, bytes] : files) zelvano::testing::WriteHostFile(dir.Host("share/" + path), bytes);
    if (!node.Start(ZELVANO_NODE_PATH,
                    {dir.path(), "--address", "127.0.0.1", "--port", "0", "--udp-port", "0", "--tick-ms", "100"},
                    20s)) {
      return "the peer did not start: " + node.output();
    }
    port = node.ReportedNumber("port");
    return "";
  }

  // Makes this peer, with the login it knows, the one remote site of `program`; empty when written.
  std::string WriteSiteInto(const InstanceDir& program) const {
    return WriteSites(program, {{port, zelvano::testing::kInstanceUser, zelvano::testing::kInstancePassword}});
  }
};

// Browses the site furthest down the tree and picks 下载目录(M) in its share's context menu; false when the
// share or the menu did not show.
bool DownloadLowestSitesShare(Desktop& desktop) {
  const std::optional<Point> share = BrowseLowestSite(desktop);
  if (!share || !OpenContextMenu(desktop, Offset(*share, 40, 8))) return false;
  desktop.Key(XK_m);
  return true;
}

TEST_F(WindowE2ETest, DownloadsAPeersDirectoryNeverOpenedFromItsContextMenu) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    // The peer shares a directory with two files and a subdirectory.
    const std::map<std::string, std::string> shared = {
        {"a.txt", "alpha"}, {"b.bin", std::string(9000, 'b')}, {"inner/c.txt", "gamma"}};
    SharingPeer peer;
    const std::string why = peer.Start(shared);
    if (!why.empty()) return why;

    // The program knows the peer as a remote site.
    InstanceDir dir(InstanceOptions{.start_service = false});
    const std::string sites = peer.WriteSiteInto(dir);
    if (!sites.empty()) return sites;
    const pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));

    // The site is the folder furthest down the tree. A double-click browses it; once its share is
    // listed, a double-click opens it and the share shows, further right than every folder before. Its
    // context menu's 下载目录(M) downloads it whole.
    CHECK_OR_RETURN(DownloadLowestSitesShare(desktop));
    CHECK_OR_RETURN(WaitForNoPopup(desktop));
    const auto arrived = [&] {
      for (const auto& [path, bytes] : shared) {
        if (ReadHostFile(dir.Host("download/share/" + path)) != bytes) return false;
      }
      return true;
    };
    CHECK_OR_RETURN(WaitUntil(arrived, 30s, kScreenPoll));
    CHECK_OR_RETURN(ProgramRuns(program));
    return Finish(program, report);
  });
}

// The site items: the lowest `count` folders of the tree (nothing is listed yet), top first.
std::vector<Point> SiteItems(Desktop& desktop, size_t count) {
  std::vector<Point> folders = Folders(desktop);
  std::sort(folders.begin(), folders.end(), [](Point a, Point b) { return a.y < b.y; });
  if (folders.size() < count) return {};
  return std::vector<Point>(folders.end() - static_cast<std::ptrdiff_t>(count), folders.end());
}

// Double-clicks the text of the tree item whose picture is at `item`, then moves the pointer down to
// the tree's empty part, so that no tooltip of the item covers its children.
void OpenItem(Desktop& desktop, Point item) {
  desktop.DoubleClick(Offset(item, 40, 8));
  std::this_thread::sleep_for(300ms);
  const Rect screen = desktop.Screen();
  desktop.MoveTo(Point{item.x, screen.y + screen.height - 150});
}

// A folder drawn further right than `item` and below it, within `rows` rows: a child of the item shows.
bool ChildFolderShows(Desktop& desktop, Point item, int rows = 3) {
  for (Point folder : Folders(desktop)) {
    if (folder.x > item.x && folder.y > item.y && folder.y <= item.y + rows * 24) return true;
  }
  return false;
}

// Two entries of 127.0.0.1, a stranger first and the peer's user second: each browses with its own
// login. One double-click lists and opens a site, and then a directory of it.
TEST_F(WindowE2ETest, TwoEntriesOfOneAddressEachBrowseWithTheirOwnLoginAndOpenOnceListed) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    SharingPeer peer;
    const std::string why = peer.Start({{"a.txt", "alpha"}, {"inner/c.txt", "gamma"}});
    if (!why.empty()) return why;
    InstanceDir dir(InstanceOptions{.start_service = false});
    const std::string written =
        WriteSites(dir, {{peer.port, "stranger", "nope"},
                         {peer.port, zelvano::testing::kInstanceUser, zelvano::testing::kInstancePassword}});
    if (!written.empty()) return written;
    const pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));
    const std::vector<Point> sites = SiteItems(desktop, 2);
    CHECK_OR_RETURN(sites.size() == 2);

    // The second entry lists the peer's share and opens, after one double-click.
    OpenItem(desktop, sites[1]);
    CHECK_OR_RETURN(WaitUntil([&] { return ChildFolderShows(desktop, sites[1]); }, 20s, kScreenPoll));
    std::optional<Point> share;
    for (Point folder : Folders(desktop)) {
      if (folder.x > sites[1].x && folder.y > sites[1].y) share = folder;
    }
    CHECK_OR_RETURN(share.has_value());
    // So does the share: its directory "inner" shows below it.
    OpenItem(desktop, *share);
    CHECK_OR_RETURN(WaitUntil([&] { return ChildFolderShows(desktop, *share); }, 20s, kScreenPoll));

    // The first entry's user is refused: the program says that the site shares nothing or refused the
    // login, and lists nothing below it.
    OpenItem(desktop, sites[0]);
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.CountWindows("Zelvano") == 2; }, 20s, kScreenPoll));
    desktop.Key(XK_Return);
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.CountWindows("Zelvano") == 1; }, 10s, kScreenPoll));
    CHECK_OR_RETURN(!ChildFolderShows(desktop, sites[0], 1));
    CHECK_OR_RETURN(ProgramRuns(program));
    return Finish(program, report);
  });
}

// A browse of a site that never answers holds up neither the browse of another site nor the end of the
// program, which saves its documents.
TEST_F(WindowE2ETest, ASilentSiteDelaysNeitherAnotherSitesBrowseNorTheClose) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    SharingPeer peer;
    const std::string why = peer.Start({{"a.txt", "alpha"}});
    if (!why.empty()) return why;
    // Takes the connection and never answers.
    zelvano::testing::HeldLoopbackPort silent(zelvano::testing::HeldLoopbackPort::Mode::Listening);
    InstanceDir dir(InstanceOptions{.start_service = false});
    const std::string user = zelvano::testing::kInstanceUser;
    const std::string password = zelvano::testing::kInstancePassword;
    const std::string written = WriteSites(dir, {{silent.port(), user, password}, {peer.port, user, password}});
    if (!written.empty()) return written;
    const pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));
    const std::vector<Point> sites = SiteItems(desktop, 2);
    CHECK_OR_RETURN(sites.size() == 2);

    OpenItem(desktop, sites[0]);
    OpenItem(desktop, sites[1]);
    CHECK_OR_RETURN(WaitUntil([&] { return ChildFolderShows(desktop, sites[1]); }, kPromptAnswer, kScreenPoll));
    CHECK_OR_RETURN(!ChildFolderShows(desktop, sites[0], 1));

    // Closing the window (Alt+F4) while the silent site's browse waits.
    const std::string sites_file = dir.Host("config/RemoteSite.xml");
    const auto before = fs::last_write_time(sites_file);
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("Zelvano"); }, 10s, kScreenPoll));
    desktop.Key(XK_F4, {XK_Alt_L});
    const int status = zelvano::testing::WaitForExit(program, zelvano::testing::Scaled(kPromptAnswer));
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      report << "the program did not end at once after its window closed (status " << status << ")\n";
      return report.str();
    }
    if (fs::last_write_time(sites_file) <= before) report << "the sites document was not saved\n";
    const std::string saved = ReadHostFile(sites_file);
    if (saved.find(std::to_string(silent.port())) == std::string::npos ||
        saved.find(std::to_string(peer.port)) == std::string::npos) {
      report << "the saved sites lost an entry: " << saved << "\n";
    }
    return report.str();
  });
}

// A site of the LAN that answers the searches it hears on UDP port 9000 with a stream of replies, one
// every half second, for as long as it is told to: a search of it goes on until its overall limit.
class EndlessLanSite {
 public:
  EndlessLanSite() {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(9000);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (socket_ < 0 || bind(socket_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~EndlessLanSite() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (socket_ >= 0) close(socket_);
  }
  bool ok() const { return thread_.joinable(); }
  // Replies from now on, to the searcher heard last.
  void StartReplying() { replying_ = true; }
  int requests() const { return requests_; }
  int replies() const { return replies_; }

 private:
  void Serve() {
    SiteRecord record;
    record.tag = DISCOVERY_REQUEST;
    record.address = u"10.77.5.9";
    record.tcp_port = 8088;
    record.site_name = u"endless";
    const auto reply = record.Encode();
    sockaddr_in searcher{};
    bool heard = false;
    auto next_reply = std::chrono::steady_clock::now();
    while (!stop_) {
      pollfd wait{socket_, POLLIN, 0};
      if (poll(&wait, 1, 50) == 1) {
        uint8_t request[64];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = recvfrom(socket_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got == static_cast<ssize_t>(DISCOVERY_REQUEST.size())) {
          searcher = from;
          heard = true;
          ++requests_;
        }
      }
      if (replying_ && heard && std::chrono::steady_clock::now() >= next_reply) {
        sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&searcher), sizeof searcher);
        ++replies_;
        next_reply = std::chrono::steady_clock::now() + 500ms;
      }
    }
  }

  int socket_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> replying_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> replies_{0};
  std::thread thread_;
};

// 站点刷新 searches the LAN in the background; closing the window while the search waits for more
// replies ends the program at once, its documents saved.
TEST_F(WindowE2ETest, ClosingDuringASearchOfTheLanEndsAtOnce) {
  RunOnDesktop(
      [&](Desktop& desktop, std::ostringstream& report) {
        EndlessLanSite lan;
        if (!lan.ok()) return std::string("UDP port 9000 is taken");
        InstanceDir dir(InstanceOptions{.start_service = false});
        const pid_t program = InstallAndStart(dir.path());
        CHECK_OR_RETURN(WaitForSiteTree(desktop));
        // The search at the start went unanswered.
        CHECK_OR_RETURN(WaitUntil([&] { return lan.requests() == 1; }, 10s, kScreenPoll));
        // 本地服务站点: the lower of the two site-list items (远程站点 is the other).
        const Picture workgroup = Icon("places/network-workgroup");
        std::vector<Point> lists;
        CHECK_OR_RETURN(WaitUntil(
            [&] {
              return (lists = zelvano::testing::FindPictures(desktop.Grab(), workgroup, desktop.Screen())).size() == 2;
            },
            10s, kScreenPoll));
        const Point* sites = &*std::max_element(lists.begin(), lists.end(), [](Point a, Point b) { return a.y < b.y; });

        lan.StartReplying();
        CHECK_OR_RETURN(OpenContextMenu(desktop, Offset(*sites, 40, 8)));
        desktop.Key(XK_s);
        CHECK_OR_RETURN(WaitForNoPopup(desktop));
        // Under way: the search heard, and answered more than once.
        CHECK_OR_RETURN(WaitUntil([&] { return lan.requests() == 2 && lan.replies() >= 2; }, 10s, kScreenPoll));

        const std::string sites_file = dir.Host("config/RemoteSite.xml");
        const auto before = fs::exists(sites_file) ? fs::last_write_time(sites_file) : fs::file_time_type::min();
        CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("Zelvano"); }, 10s, kScreenPoll));
        desktop.Key(XK_F4, {XK_Alt_L});
        const int status = zelvano::testing::WaitForExit(program, zelvano::testing::Scaled(kPromptAnswer));
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          report << "the program did not end at once after its window closed (status " << status << ", "
                 << lan.replies() << " replies sent)\n";
          zelvano::testing::WritePng(desktop.Grab(), ScreenFile());
          return Finish(program, report);
        }
        if (!fs::exists(sites_file) || fs::last_write_time(sites_file) <= before) {
          report << "the sites document was not saved\n";
        }
        return report.str();
      },
      {zelvano::testing::VethPair{.name = "zv0", .peer = "zv1", .addresses = {"10.77.5.1/24"}, .peer_addresses = {}}});
}

// The cell of a task row's column, from the row's state picture in column 0 (columns 40, 200, then 80
// pixels wide), less a margin on each side.
Rect TaskCell(Point state_icon, int column) {
  const int left = state_icon.x - 2 + (column == 0 ? 0 : 40 + 200 + (column - 2) * 80);
  return Rect{left + 4, state_icon.y, 80 - 12, 16};
}

// True when some pixel of `area` is dark enough to be text.
bool HasText(const Picture& screen, const Rect& area) {
  for (int y = area.y; y < area.y + area.height && y < screen.height; ++y) {
    for (int x = area.x; x < area.x + area.width && x < screen.width; ++x) {
      const uint32_t pixel = screen.At(x, y);
      if (((pixel >> 16) & 0xFF) < 110 && ((pixel >> 8) & 0xFF) < 110 && (pixel & 0xFF) < 110) return true;
    }
  }
  return false;
}

// A download over a slow link shows its speed and time left while it runs, and neither once paused.
TEST_F(WindowE2ETest, APausedTaskShowsNoSpeed) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    // Loopback at 4 Mbit/s: the file takes about 40 seconds.
    if (std::system("ip link set lo mtu 1500 && tc qdisc add dev lo root tbf rate 4mbit burst 64kbit latency 400ms") !=
        0) {
      return std::string("cannot slow the loopback link down");
    }
    SharingPeer peer;
    const std::string why = peer.Start({{"big.bin", std::string(20 << 20, 'z')}});
    if (!why.empty()) return why;
    InstanceDir dir(InstanceOptions{.start_service = false});
    fs::create_directories(dir.Host("task"));
    TaskRecordValues task;
    task.serverIp = u"127.0.0.1";
    task.serverPort = peer.port;
    task.username = CString::FromUtf8(zelvano::testing::kInstanceUser);
    task.password = CString::FromUtf8(zelvano::testing::kInstancePassword);
    task.taskType = TASK_DOWNLOAD_FILE;
    task.filename = u"big.bin";
    task.savePathname = dir.Win("download/big.bin");
    task.filesize = 20 << 20;
    task.sourceFile = peer.dir.Win("share/big.bin");
    task.taskState = TASK_STATE_RESUME;
    CTaskDocument& tasks = CTaskDocument::Instance();
    tasks.AddDownloadTask(task);
    tasks.SaveXmlDocument(dir.Win("task/client_task.xml"));
    const pid_t program = InstallAndStart(dir.path());
    const Rect screen = desktop.Screen();

    // "正在下载的任务" shows the task running, with its speed and time left.
    const std::optional<Point> node = WaitForIcon(desktop, Icon("actions/go-down"), screen);
    CHECK_OR_RETURN(node.has_value());
    desktop.Click(Offset(*node, 40, 8));
    const std::optional<Point> running = WaitForIcon(desktop, Icon("actions/media-playback-start"), screen);
    CHECK_OR_RETURN(running.has_value());
    const Rect speed = TaskCell(*running, 7);
    const Rect left = TaskCell(*running, 6);
    CHECK_OR_RETURN(WaitUntil(
        [&] {
          const Picture shot = desktop.Grab();
          return HasText(shot, speed) && HasText(shot, left);
        },
        20s, kScreenPoll));

    // Paused from the row's menu (暂停任务(&P)): the speed and the time left go.
    desktop.Click(Offset(*running, 80, 8));
    CHECK_OR_RETURN(OpenContextMenu(desktop, Offset(*running, 80, 8)));
    desktop.Key(XK_p);
    CHECK_OR_RETURN(WaitForNoPopup(desktop));
    CHECK_OR_RETURN(WaitForIcon(desktop, Icon("actions/media-playback-pause"), screen).has_value());
    CHECK_OR_RETURN(WaitUntil(
        [&] {
          const Picture shot = desktop.Grab();
          return !HasText(shot, speed) && !HasText(shot, left);
        },
        10s, kScreenPoll));
    CHECK_OR_RETURN(ProgramRuns(program));
    return Finish(program, report);
  });
}

// Every row of 已经下载的文件 selected and deleted right after a 2,000-file folder was downloaded: after
// the program is closed and started again, the list and downloaded.dat hold none of them.
TEST_F(WindowE2ETest, DownloadedRowsDeletedRightAfterALargeFolderStayDeleted) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    constexpr int kFiles = 2000;
    std::map<std::string, std::string> shared;
    for (int i = 0; i < kFiles; ++i) shared["folder/f" + std::to_string(10000 + i) + ".txt"] = std::to_string(i);
    SharingPeer peer;
    fs::create_directories(peer.dir.Host("share/folder"));
    const std::string why = peer.Start(shared);
    if (!why.empty()) return why;
    InstanceDir dir(InstanceOptions{.start_service = false});
    const std::string sites = peer.WriteSiteInto(dir);
    if (!sites.empty()) return sites;
    pid_t program = InstallAndStart(dir.path());
    const Rect screen = desktop.Screen();
    const Picture log_info = Icon("status/dialog-information");

    // 已经下载的文件 stands just above 操作日志, whose list shows the start's entry: Down from
    // 正在下载的任务 until that list shows, then Up. Gives the place of the first row's picture.
    const auto show_downloaded_files = [&]() -> std::optional<Point> {
      const std::optional<Point> node = WaitForIcon(desktop, Icon("actions/go-down"), screen);
      if (!node) return std::nullopt;
      desktop.Click(Offset(*node, 40, 8));
      std::optional<Point> first_row;
      for (int i = 0; i < 8 && !first_row; ++i) {
        desktop.Key(XK_Down);
        first_row = WaitForIcon(desktop, log_info, screen, 3s);
      }
      if (!first_row) {
        report << "no log row\n";
        return std::nullopt;
      }
      desktop.Key(XK_Up);
      if (!WaitForIconGone(desktop, log_info, screen)) {
        report << "the log stays\n";
        return std::nullopt;
      }
      return first_row;
    };

    CHECK_OR_RETURN(WaitForSiteTree(desktop));
    CHECK_OR_RETURN(DownloadLowestSitesShare(desktop));
    CHECK_OR_RETURN(WaitForNoPopup(desktop));
    // Done: every file is there, and no record is left in the task document's file (a record leaves
    // it only once downloaded.dat holds its file).
    const auto done = [&] {
      const std::string tasks = ReadHostFile(dir.Host("task/client_task.xml"));
      if (tasks.empty() || tasks.find("<client_task ") != std::string::npos) return false;
      for (const auto& [path, bytes] : shared) {
        if (ReadHostFile(dir.Host("download/share/" + path)) != bytes) return false;
      }
      return true;
    };
    CHECK_OR_RETURN(WaitUntil(done, 180s, 500ms));

    // Every row selected (a row clicked, Home, Shift+End) and deleted from the context menu's 删除(&D).
    std::optional<Point> first_row = show_downloaded_files();
    CHECK_OR_RETURN(first_row.has_value());
    const Rect first_name{first_row->x + 20, first_row->y, 70, 16};
    CHECK_OR_RETURN(WaitUntil([&] { return HasText(desktop.Grab(), first_name); }, 20s, kScreenPoll));
    desktop.Click(Offset(*first_row, 40, 8));
    desktop.Key(XK_Home);
    desktop.Key(XK_End, {XK_Shift_L});
    CHECK_OR_RETURN(OpenContextMenu(desktop, Offset(*first_row, 40, 8)));
    desktop.Key(XK_Down);
    desktop.Key(XK_Return);
    CHECK_OR_RETURN(WaitForNoPopup(desktop));
    CHECK_OR_RETURN(WaitUntil([&] { return !HasText(desktop.Grab(), first_name); }, 30s, kScreenPoll));

    // Closed and started again: the list shows no row.
    Finish(program, report);
    CDownloadedFileList saved;
    saved.Serialize(0, dir.Win("task/downloaded.dat"));
    if (saved.GetCount() != 0) report << "downloaded.dat holds " << saved.GetCount() << " records at the exit\n";
    program = zelvano::testing::StartProgram(dir.path(), Log());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));
    first_row = show_downloaded_files();
    CHECK_OR_RETURN(first_row.has_value());
    CHECK_OR_RETURN(!WaitUntil([&] { return HasText(desktop.Grab(), first_name); }, 3s, kScreenPoll));
    return Finish(program, report);
  });
}

// A serving peer on 127.0.0.1 that answers every page request 0.1 s after it came until `slow` is
// set, and then one answer a second on each connection: a download's whole request window waits on it.
class SlowPeer {
 public:
  SlowPeer() {
    ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1", AF_INET);
    acceptor_.open(local, 1, AF_INET);
    ACE_INET_Addr bound;
    acceptor_.get_local_addr(bound);
    port_ = bound.get_port_number();
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~SlowPeer() {
    stop_ = true;
    acceptor_.close();
    if (accept_thread_.joinable()) accept_thread_.join();
    for (std::thread& t : threads_) t.join();
  }
  int port() const { return port_; }
  int open() const { return open_; }
  int unanswered() const { return asked_ - answered_; }
  std::atomic<bool> slow{false};

 private:
  void AcceptLoop() {
    while (!stop_) {
      auto stream = std::make_shared<ACE_SOCK_Stream>();
      ACE_Time_Value wait(0, 50 * 1000);
      if (acceptor_.accept(*stream, nullptr, &wait) != 0) continue;
      ++open_;
      threads_.emplace_back([this, stream] {
        Serve(*stream);
        stream->close();
        --open_;
      });
    }
  }
  // Reads the requests on one thread and answers them on another, each at its time.
  void Serve(ACE_SOCK_Stream& stream) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::pair<std::chrono::steady_clock::time_point, uint32_t>> pending;
    bool ended = false;
    std::thread reader([&] {
      std::array<uint8_t, PageRequest::kSize> record{};
      while (!stop_ && ReceiveExact(stream, record.data(), record.size(), std::chrono::seconds(600))) {
        std::lock_guard<std::mutex> lock(mutex);
        pending.emplace_back(std::chrono::steady_clock::now(), PageRequest::PageIndexOf(record.data()));
        ++asked_;
        arrived.notify_one();
      }
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
      arrived.notify_one();
    });
    const std::string page(4096, 'z');
    auto last = std::chrono::steady_clock::now();
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex);
      arrived.wait(lock, [&] { return ended || !pending.empty(); });
      if (ended) break;
      const auto [when, index] = pending.front();
      pending.pop_front();
      lock.unlock();
      const auto at = slow ? std::max(std::chrono::steady_clock::now(), last + 1s) : when + 100ms;
      std::this_thread::sleep_until(at);
      last = at;
      PageHeader header;
      header.page_index = index;
      header.length = 4096;
      if (!SendRecord(stream, header, 10s) || !SendExact(stream, page.data(), page.size(), 10s)) break;
      ++answered_;
    }
    ACE_OS::shutdown(stream.get_handle(), SHUT_RDWR);
    reader.join();
  }

  ACE_SOCK_Acceptor acceptor_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<int> asked_{0};
  std::atomic<int> answered_{0};
  std::vector<std::thread> threads_;
  std::thread accept_thread_;
};

// Closing the window while a download waits on a peer that answers slowly ends the program at once:
// the download stops without waiting for the answers under way. The seconds it took are kept beside
// the program's output.
TEST_F(WindowE2ETest, ClosingTheWindowEndsASlowDownloadAtOnce) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    SlowPeer peer;
    InstanceDir dir(InstanceOptions{.start_service = false, .thread_count = 3, .link = 5, .data = 5});
    fs::create_directories(dir.Host("task"));
    CTaskDocument& tasks = CTaskDocument::Instance();
    TaskRecordValues slow;
    slow.serverIp = u"127.0.0.1";
    slow.serverPort = peer.port();
    slow.username = u"u";
    slow.taskType = TASK_DOWNLOAD_FILE;
    slow.filename = u"slow.bin";
    slow.savePathname = dir.Win("download/slow.bin");
    slow.filesize = 1u << 30;
    slow.blockCount = (1u << 30) / 4096;
    slow.sourceFile = u"C:\\share\\slow.bin";
    slow.taskState = TASK_STATE_RESUME;
    tasks.AddDownloadTask(slow);
    tasks.SaveXmlDocument(dir.Win("task/client_task.xml"));
    const pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindWindow("Zelvano").has_value(); }, 30s, kScreenPoll));
    // The window of requests grows while the peer answers at once, then waits on the slow answers.
    CHECK_OR_RETURN(WaitUntil([&] { return peer.unanswered() >= 300; }, 30s, kScreenPoll));
    peer.slow = true;
    std::this_thread::sleep_for(1500ms);
    const int unanswered = peer.unanswered();
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("Zelvano"); }, 10s, kScreenPoll));
    // 文件(F) → 退出(X).
    desktop.Key(XK_f, {XK_Alt_L});
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindPopup().has_value(); }, 10s, kScreenPoll));
    const auto closed_at = std::chrono::steady_clock::now();
    desktop.Key(XK_x);
    const int status = zelvano::testing::WaitForExit(program, 120s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed_at).count();
    std::ofstream(::testing::TempDir() + "zelvano-e2e-close-seconds.txt")
        << seconds << " s to the end of the program, " << unanswered << " requests unanswered\n";
    CHECK_OR_RETURN(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Without the stop the program would wait for every answer under way, one a second on each of
    // its three connections: 100 s and more.
    CHECK_OR_RETURN(seconds < std::chrono::duration<double>(zelvano::testing::Scaled(30s)).count());
    CHECK_OR_RETURN(WaitUntil([&] { return peer.open() == 0; }, 10s, kScreenPoll));
    return report.str();
  });
}

// A document that cannot be saved at the exit is told in a box while the main window is still up;
// the program ends once the box is closed.
TEST_F(WindowE2ETest, ASaveThatFailsAtTheExitIsToldInTheWindow) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    InstanceDir dir(InstanceOptions{.start_service = false});
    const pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));
    // The sites document, which every exit saves, can no longer be written: its directory is a file.
    fs::rename(dir.Host("config"), dir.Host("config.away"));
    zelvano::testing::WriteHostFile(dir.Host("config"), "not a directory");
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("Zelvano"); }, 10s, kScreenPoll));
    // 文件(F) → 退出(X): the box comes over the main window, which is still there.
    desktop.Key(XK_f, {XK_Alt_L});
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindPopup().has_value(); }, 10s, kScreenPoll));
    desktop.Key(XK_x);
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindWindows("Zelvano").size() == 2; }, 20s, kScreenPoll));
    CHECK_OR_RETURN(zelvano::testing::IsRunning(program));
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("Zelvano"); }, 10s, kScreenPoll));
    desktop.Key(XK_Return);
    const int status = zelvano::testing::WaitForExit(program, 30s);
    fs::remove(dir.Host("config"));
    fs::rename(dir.Host("config.away"), dir.Host("config"));
    CHECK_OR_RETURN(status != -1 && WIFEXITED(status));
    CHECK_OR_RETURN(ReadHostFile(Log()).find("could not save") != std::string::npos);
    CHECK_OR_RETURN(ReadHostFile(Log()).find("RemoteSite.xml") != std::string::npos);
    return report.str();
  });
}

// Without fetchling, or with a library of that name that lacks DownloadFileA, the program tells why
// and does not start: nothing of the program directory is made.
TEST_F(WindowE2ETest, DoesNotStartWithoutFetchlingAndItsDownloadFunction) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    for (const std::string& stand_in : {std::string(), std::string(LANPROBE_PATH)}) {
      TempDir dir;
      zelvano::testing::InstallProgram(dir.path(), ZELVANO_PROGRAM_PATH, {LANPROBE_PATH});
      if (!stand_in.empty()) fs::copy_file(stand_in, dir.Join("libfetchling.so"));
      const std::string log = dir.Join("out.log");
      const pid_t program = zelvano::testing::StartProgram(dir.path(), log);
      // The message box, answered with its one button.
      CHECK_OR_RETURN(AnswerBoxWithReturn(desktop, "Zelvano"));
      const int status = zelvano::testing::WaitForExit(program, 20s);
      if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 3) report << "exit status " << status << "\n";
      const std::string output = ReadHostFile(log);
      const std::string why = stand_in.empty() ? "libfetchling.so" : "DownloadFileA";
      if (output.find(why) == std::string::npos) report << "the output does not name " << why << ": " << output << "\n";
      if (fs::exists(dir.Join("config"))) report << "the program made its config folder\n";
    }
    return report.str();
  });
}

// The update check at the first start fetches the description through fetchling from an HTTPS
// responder on 127.0.0.1 (trusted here through the namespace's own certificate bundle); Yes to the
// question ends the program, leaving the description for the updater.
TEST_F(WindowE2ETest, UpdateCheckAtStartFetchesTheDescriptionThroughFetchling) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    TempDir files;
    TempDir certificates;
    Xml_Config_Node<UpdateConfigPayload> root;
    auto node = std::make_unique<Xml_Config_Node<UpdateNodePayload>>();
    node->SetAttr(u"version", u"1.0.0.51");
    node->SetAttr(u"description", u"新版本");
    root.m_children.push_back(std::move(node));
    const std::string description = BuildXmlDocumentBytes(root);
    zelvano::testing::WriteHostFile(files.Join("update.xml"), description);
    zelvano::testing::ScriptServer https({"https", files.path(), certificates.path()});
    if (https.port() == 0) return std::string("the HTTPS responder did not start");
    if (mount(certificates.Join("cert.pem").c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) !=
        0) {
      return std::string("cannot put the responder's certificate in the bundle");
    }
    fs::create_directories(home_.Join(".config/Tessary/Zelvano"));
    zelvano::testing::WriteHostFile(
        home_.Join(".config/Tessary/Zelvano/profile.ini"),
        "[SoftwareUpdate]\nUpdateUrl=https://127.0.0.1:" + std::to_string(https.port()) + "/update.xml\n");

    TempDir dir;
    const pid_t program = InstallAndStart(dir.path());
    // The question comes before the main window; Enter answers it with its default, 是.
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindWindow("Zelvano").has_value(); }, 20s, kScreenPoll));
    CHECK_OR_RETURN(ReadHostFile(dir.Join("update_config.xml")) == description);
    CHECK_OR_RETURN(AnswerBoxWithReturn(desktop, "Zelvano"));
    const int status = zelvano::testing::WaitForExit(program, 20s);
    if (status == -1) report << "the program did not end after 是\n";
    if (ReadHostFile(dir.Join("update_config.xml")) != description) report << "the description is not kept\n";
    if (fs::exists(dir.Join("config"))) report << "the program loaded its documents\n";
    return report.str();
  });
}

// Opens 工具(T), 选项(O) and waits until the options sheet is up and has the keyboard; its frame.
std::optional<Rect> OpenOptions(Desktop& desktop) {
  if (!WaitUntil([&] { return desktop.IsActive("Zelvano"); }, 10s, kScreenPoll)) return std::nullopt;
  desktop.Key(XK_t, {XK_Alt_L});
  if (!WaitUntil([&] { return desktop.FindPopup().has_value(); }, 10s, kScreenPoll)) return std::nullopt;
  desktop.Key(XK_o);
  std::optional<Rect> sheet;
  if (!WaitUntil([&] { return (sheet = desktop.FindWindow("配置信息")).has_value(); }, 20s, kScreenPoll))
    return std::nullopt;
  if (!WaitUntil([&] { return desktop.IsActive("配置信息"); }, 10s, kScreenPoll)) return std::nullopt;
  // Placed: the same frame twice, half a second apart.
  if (!WaitUntil(
          [&] {
            const std::optional<Rect> before = desktop.FindWindow("配置信息");
            std::this_thread::sleep_for(500ms);
            sheet = desktop.FindWindow("配置信息");
            return before && sheet && before->x == sheet->x && before->y == sheet->y && before->width == sheet->width &&
                   before->height == sheet->height;
          },
          10s, kScreenPoll)) {
    return std::nullopt;
  }
  return sheet;
}

bool SameArea(const Picture& a, const Picture& b, const Rect& area) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, a.height); ++y) {
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, a.width); ++x) {
      if (a.At(x, y) != b.At(x, y)) return false;
    }
  }
  return true;
}

// Waits until `area` of the screen shows something else than in `before`, and then stays as it is for
// half a second: what a click changed is drawn whole.
bool WaitForChangeToSettle(Desktop& desktop, const Picture& before, const Rect& area) {
  Picture last = desktop.Grab();
  if (!WaitUntil([&] { return !SameArea(last = desktop.Grab(), before, area); }, 20s, kScreenPoll)) return false;
  return WaitUntil(
      [&] {
        std::this_thread::sleep_for(500ms);
        Picture now = desktop.Grab();
        const bool still = SameArea(now, last, area);
        last = std::move(now);
        return still;
      },
      20s, kScreenPoll);
}

// Opens the options sheet on its 共享 tab and types `text` over the upload folder's field, the last field of
// the tab; the sheet, or nothing when a step did not show.
std::optional<Rect> TypeUploadFolder(Desktop& desktop, const std::string& text) {
  std::optional<Rect> sheet = OpenOptions(desktop);
  if (!sheet) return std::nullopt;
  // The fourth tab, 共享.
  const Picture first_tab = desktop.Grab();
  desktop.Click(Point{sheet->x + 275, sheet->y + 24});
  if (!WaitForChangeToSettle(desktop, first_tab, *sheet)) return std::nullopt;
  sheet = desktop.FindWindow("配置信息");
  if (!sheet) return std::nullopt;
  desktop.Click(Point{sheet->x + sheet->width / 3, sheet->y + sheet->height - 90});
  std::this_thread::sleep_for(300ms);
  desktop.Key(XK_End);
  desktop.Key(XK_Home, {XK_Shift_L});
  desktop.Type(text);
  return sheet;
}

// 下载目录 again over a listed folder of 2,000 files, all downloaded by the first: one box tells it, and once
// it is answered the window is free.
TEST_F(WindowE2ETest, DownloadingADownloadedFolderAgainShowsOneBox) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    constexpr int kFiles = 2000;
    std::map<std::string, std::string> shared;
    for (int i = 1; i <= kFiles; ++i) shared["f" + std::to_string(i) + ".txt"] = "file " + std::to_string(i);
    SharingPeer peer;
    const std::string why = peer.Start(shared);
    if (!why.empty()) return why;
    InstanceDir dir(InstanceOptions{.start_service = false});
    const std::string sites = peer.WriteSiteInto(dir);
    if (!sites.empty()) return sites;
    const pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));

    const std::optional<Point> share = BrowseLowestSite(desktop);
    CHECK_OR_RETURN(share.has_value());
    CHECK_OR_RETURN(OpenContextMenu(desktop, Offset(*share, 40, 8)));
    desktop.Key(XK_m);
    CHECK_OR_RETURN(WaitForNoPopup(desktop));
    // Every file arrived and its task left the list.
    const auto downloaded = [&] {
      std::error_code error;
      int files = 0;
      for (auto it = fs::directory_iterator(dir.Host("download/share"), error);
           !error && it != fs::directory_iterator(); it.increment(error)) {
        files += it->is_regular_file() ? 1 : 0;
      }
      return files == kFiles && ReadHostFile(dir.Host("task/client_task.xml")).find(".txt") == std::string::npos;
    };
    CHECK_OR_RETURN(WaitUntil(downloaded, 120s, 500ms));
    CHECK_OR_RETURN(ReadHostFile(dir.Host("download/share/f1234.txt")) == "file 1234");

    // The pointer leaves the tree, so that the tooltip of the share's long name goes; the menu is told from
    // such a tooltip by its height. It may be up before it takes the keyboard: M until it goes.
    desktop.MoveTo(Point{desktop.Screen().width / 2, desktop.Screen().height / 2});
    CHECK_OR_RETURN(WaitForNoPopup(desktop));
    desktop.Click(Offset(*share, 40, 8), 3);
    const auto menu_up = [&] {
      const std::optional<Rect> popup = desktop.FindPopup();
      return popup && popup->height > 100;
    };
    CHECK_OR_RETURN(WaitUntil(menu_up, 10s, kScreenPoll));
    CHECK_OR_RETURN(WaitUntil(
        [&] {
          desktop.Key(XK_m);
          return WaitUntil([&] { return !menu_up(); }, 1s, kScreenPoll);
        },
        10s, kScreenPoll));
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindWindows("Zelvano").size() == 2; }, 20s, kScreenPoll));
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("Zelvano"); }, 10s, kScreenPoll));
    desktop.Key(XK_Return);
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindWindows("Zelvano").size() == 1; }, 10s, kScreenPoll));
    // Free: its menu opens from the keyboard, and no other box came.
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("Zelvano"); }, 10s, kScreenPoll));
    desktop.Key(XK_t, {XK_Alt_L});
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindPopup().has_value(); }, 10s, kScreenPoll));
    desktop.Key(XK_Escape);
    CHECK_OR_RETURN(WaitForNoPopup(desktop));
    CHECK_OR_RETURN(desktop.FindWindows("Zelvano").size() == 1);
    CHECK_OR_RETURN(ProgramRuns(program));
    return Finish(program, report);
  });
}

// Files of the user where a download would write, one in a sub-folder: the program asks once, when the
// sub-folder is listed; Enter answers 否, the default, and leaves both files as they were while the other
// files of the directory come.
TEST_F(WindowE2ETest, DownloadOntoAFileOfTheUserAsksAndEnterKeepsTheFile) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    SharingPeer peer;
    const std::string why = peer.Start(
        {{"note.txt", "the peer's note"}, {"other.txt", "other"}, {"inner/deep.txt", "the peer's deep note"}});
    if (!why.empty()) return why;

    InstanceDir dir(InstanceOptions{.start_service = false});
    const std::string sites = peer.WriteSiteInto(dir);
    if (!sites.empty()) return sites;
    const std::string mine = "the user's own note\n";
    fs::create_directories(dir.Host("download/share/inner"));
    zelvano::testing::WriteHostFile(dir.Host("download/share/note.txt"), mine);
    zelvano::testing::WriteHostFile(dir.Host("download/share/inner/deep.txt"), mine);
    const pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));

    // 下载目录(M) on the share of the site, the folder furthest down the tree: the question comes over the
    // main window, which keeps its own title.
    CHECK_OR_RETURN(DownloadLowestSitesShare(desktop));
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindWindows("Zelvano").size() == 2; }, 20s, kScreenPoll));
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("Zelvano"); }, 10s, kScreenPoll));
    desktop.Key(XK_Return);
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindWindows("Zelvano").size() == 1; }, 10s, kScreenPoll));

    CHECK_OR_RETURN(
        WaitUntil([&] { return ReadHostFile(dir.Host("download/share/other.txt")) == "other"; }, 30s, kScreenPoll));
    // Every task of the command ran and left; those of the user's files left with the answer, the one in
    // the sub-folder too.
    CHECK_OR_RETURN(WaitUntil(
        [&] {
          const std::string tasks = ReadHostFile(dir.Host("task/client_task.xml"));
          return tasks.find("other.txt") == std::string::npos && tasks.find("deep.txt") == std::string::npos;
        },
        30s, kScreenPoll));
    CHECK_OR_RETURN(desktop.FindWindows("Zelvano").size() == 1);
    CHECK_OR_RETURN(ProgramRuns(program));
    Finish(program, report);
    if (ReadHostFile(dir.Host("download/share/note.txt")) != mine) report << "the user's file was written over\n";
    if (ReadHostFile(dir.Host("download/share/inner/deep.txt")) != mine) {
      report << "the user's file in the sub-folder was written over\n";
    }
    return report.str();
  });
}

// A site added through 文件(F), 添加远程站点(A) is in the sites file at once: after kill -9 the next
// start shows it.
TEST_F(WindowE2ETest, AddedSiteOutlivesAKill) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    InstanceDir dir(InstanceOptions{.start_service = false});
    pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));
    const size_t folders_before = Folders(desktop).size();
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("Zelvano"); }, 10s, kScreenPoll));
    desktop.Key(XK_f, {XK_Alt_L});
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.FindPopup().has_value(); }, 10s, kScreenPoll));
    desktop.Key(XK_a);
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.IsActive("添加远程站点"); }, 20s, kScreenPoll));
    const std::optional<Rect> dialog = desktop.FindWindow("添加远程站点");
    CHECK_OR_RETURN(dialog.has_value());
    // The address field, the second row; then the port (8088), the user, the password.
    desktop.Click(Point{dialog->x + dialog->width * 2 / 3, dialog->y + 68});
    desktop.Type("10.9.8.7");
    desktop.Key(XK_Tab);
    desktop.Key(XK_Tab);
    desktop.Type("guest");
    desktop.Key(XK_Tab);
    desktop.Type("secret");
    desktop.Key(XK_Return);
    CHECK_OR_RETURN(WaitUntil([&] { return !desktop.FindWindow("添加远程站点").has_value(); }, 10s, kScreenPoll));
    CHECK_OR_RETURN(WaitUntil([&] { return Folders(desktop).size() == folders_before + 1; }, 10s, kScreenPoll));

    kill(program, SIGKILL);
    CHECK_OR_RETURN(zelvano::testing::WaitForExit(program, 10s) != -1);
    CSiteDocument kept;
    CHECK_OR_RETURN(kept.Load(dir.Win("config/RemoteSite.xml")));
    const std::vector<RemoteSiteInfo> sites = kept.GetRemoteSites();
    CHECK_OR_RETURN(sites.size() == 1 && sites[0].site_ip == u"10.9.8.7" && sites[0].port == 8088 &&
                    sites[0].username == u"guest" && sites[0].password == u"secret");

    // The next start shows it in the tree.
    program = zelvano::testing::StartProgram(dir.path(), Log());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));
    CHECK_OR_RETURN(WaitUntil([&] { return Folders(desktop).size() == folders_before + 1; }, 10s, kScreenPoll));
    return Finish(program, report);
  });
}

// An upload folder typed in host form on the share tab, two levels of it missing, is made on 确定 and
// stored as the folder picker stores it; a second program then uploads into it.
TEST_F(WindowE2ETest, UploadFolderTypedInHostFormReceivesAnUpload) {
  RunOnDesktop(
      [&](Desktop& desktop, std::ostringstream& report) {
        InstanceDir dir(InstanceOptions{.start_service = true, .server_port = 8088});
        const pid_t program = InstallAndStart(dir.path());
        CHECK_OR_RETURN(WaitForSiteTree(desktop));
        const std::string typed = dir.Host("typed/up");
        // The keys reach the field before the click that follows them: X keeps their order.
        const std::optional<Rect> sheet = TypeUploadFolder(desktop, typed);
        CHECK_OR_RETURN(sheet.has_value());
        desktop.Click(Point{sheet->x + sheet->width - 60, sheet->y + sheet->height - 24});
        CHECK_OR_RETURN(WaitUntil([&] { return !desktop.FindWindow("配置信息").has_value(); }, 10s, kScreenPoll));
        CHECK_OR_RETURN(fs::is_directory(typed));
        const std::string stored = (HostToWindowsPath(typed) + u"\\").ToUtf8();
        CHECK_OR_RETURN(WaitUntil(
            [&] {
              return ReadHostFile(dir.Host("config/appconfig.xml")).find("upload_dir=\"" + stored + "\"") !=
                     std::string::npos;
            },
            10s, kScreenPoll));

        // The second program sends a file to the first one's service.
        InstanceDir sender(InstanceOptions{.start_service = false});
        const std::string bytes = "uploaded into a typed folder\n";
        zelvano::testing::WriteHostFile(sender.Host("sent.txt"), bytes);
        zelvano::testing::ChildProcess node;
        CHECK_OR_RETURN(
            node.Start(ZELVANO_NODE_PATH,
                       {sender.path(), "--tick-ms", "100", "--exit-when-idle", "--upload", "10.77.3.1", "8088",
                        zelvano::testing::kInstanceUser, zelvano::testing::kInstancePassword, sender.Host("sent.txt")},
                       20s));
        const int status = node.Wait(60s);
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
          report << "upload status " << status << "\n";
        CHECK_OR_RETURN(ReadHostFile(typed + "/sent.txt") == bytes);
        CHECK_OR_RETURN(ProgramRuns(program));
        return Finish(program, report);
      },
      {zelvano::testing::VethPair{.name = "zv0", .peer = "zv1", .addresses = {"10.77.3.1/24"}, .peer_addresses = {}}});
}

// Escape while letters typed into the share tree look for a folder ends that search only: the sheet
// stays with its edits, and 确定 then stores them.
TEST_F(WindowE2ETest, EscapeInTheShareTreesSearchKeepsTheSheetAndItsEdits) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    InstanceDir dir(InstanceOptions{.start_service = false});
    const pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));
    // An edit: the upload folder's field.
    const std::string typed = dir.Host("edited/up");
    std::optional<Rect> sheet = TypeUploadFolder(desktop, typed);
    CHECK_OR_RETURN(sheet.has_value());

    // The share tree: a click on its first drive's text (right of its check box), then a letter starts a
    // search and Escape ends it.
    desktop.Click(Point{sheet->x + 92, sheet->y + 96});
    std::this_thread::sleep_for(300ms);
    desktop.Type("s");
    desktop.Key(XK_Escape);
    std::this_thread::sleep_for(1s);
    if (!desktop.FindWindow("配置信息").has_value()) {
      report << "Escape closed the sheet\n";
      zelvano::testing::WritePng(desktop.Grab(), ScreenFile());
      return Finish(program, report);
    }
    // 确定 stores the edit made before the search.
    desktop.Click(Point{sheet->x + sheet->width - 60, sheet->y + sheet->height - 24});
    CHECK_OR_RETURN(WaitUntil([&] { return !desktop.FindWindow("配置信息").has_value(); }, 10s, kScreenPoll));
    const std::string stored = (HostToWindowsPath(typed) + u"\\").ToUtf8();
    CHECK_OR_RETURN(WaitUntil(
        [&] {
          return ReadHostFile(dir.Host("config/appconfig.xml")).find("upload_dir=\"" + stored + "\"") !=
                 std::string::npos;
        },
        10s, kScreenPoll));
    CHECK_OR_RETURN(ProgramRuns(program));
    return Finish(program, report);
  });
}

// Opened ten times, the options sheet comes at one size each time, and GTK has nothing to say about its
// layout.
TEST_F(WindowE2ETest, OptionsSheetOpensAtOneSizeEveryTime) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    InstanceDir dir(InstanceOptions{.start_service = false});
    const pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));
    std::optional<Rect> first;
    for (int opening = 1; opening <= 10; ++opening) {
      const std::optional<Rect> sheet = OpenOptions(desktop);
      CHECK_OR_RETURN(sheet.has_value());
      if (!first) first = sheet;
      if (sheet->width != first->width || sheet->height != first->height) {
        report << "opening " << opening << ": " << sheet->width << "x" << sheet->height << ", the first "
               << first->width << "x" << first->height << "\n";
        zelvano::testing::WritePng(desktop.Grab(), ScreenFile());
      }
      desktop.Key(XK_Escape);
      CHECK_OR_RETURN(WaitUntil([&] { return !desktop.FindWindow("配置信息").has_value(); }, 10s, kScreenPoll));
    }
    Finish(program, report);
    const std::string output = ReadHostFile(Log());
    if (output.find("Gtk-") != std::string::npos) report << "GTK complained:\n" << output;
    return report.str();
  });
}

// At its first opening the options sheet lies wholly on a 1280x800 screen, centred on the main window.
TEST_F(WindowE2ETest, OptionsSheetOpensWhollyOnASmallScreen) {
  RunOnDesktop(
      [&](Desktop& desktop, std::ostringstream& report) {
        InstanceDir dir(InstanceOptions{.start_service = false});
        const pid_t program = InstallAndStart(dir.path());
        CHECK_OR_RETURN(WaitForSiteTree(desktop));
        // The pointer stands where a sheet placed at it would run off the screen.
        const Rect screen = desktop.Screen();
        desktop.MoveTo(Point{screen.width - 5, screen.height - 5});
        std::optional<Rect> sheet = OpenOptions(desktop);
        CHECK_OR_RETURN(sheet.has_value());
        // Once placed, the sheet stays where it is.
        std::this_thread::sleep_for(1s);
        sheet = desktop.FindWindow("配置信息");
        CHECK_OR_RETURN(sheet.has_value());
        report << "sheet " << sheet->x << "," << sheet->y << " " << sheet->width << "x" << sheet->height << "\n";
        const std::optional<Rect> main = desktop.FindWindow("Zelvano");
        CHECK_OR_RETURN(main.has_value());
        if (sheet->x < 0 || sheet->y < 0 || sheet->x + sheet->width > screen.width ||
            sheet->y + sheet->height > screen.height) {
          zelvano::testing::WritePng(desktop.Grab(), ScreenFile());
          return Finish(program, report);
        }
        const int dx = (sheet->x + sheet->width / 2) - (main->x + main->width / 2);
        const int dy = (sheet->y + sheet->height / 2) - (main->y + main->height / 2);
        if (std::abs(dx) > 40 || std::abs(dy) > 40) {
          report << "not centred on the main window " << main->x << "," << main->y << " " << main->width << "x"
                 << main->height << "\n";
          return Finish(program, report);
        }
        desktop.Key(XK_Escape);
        CHECK_OR_RETURN(WaitUntil([&] { return !desktop.FindWindow("配置信息").has_value(); }, 10s, kScreenPoll));
        std::ostringstream clean;
        return Finish(program, clean);
      },
      {}, "1280x800");
}

}  // namespace

// The file pictures of the tree right of `folder` and below it: its files once it is listed and open.
std::vector<Point> FilesBelow(const Picture& screen, Point folder) {
  // Without its left column, which the tree's line to the item crosses.
  static const Picture file = [] {
    const Picture icon = Icon("mimetypes/text-x-generic");
    Picture cut{icon.width - 1, icon.height, {}};
    for (int y = 0; y < icon.height; ++y) {
      for (int x = 1; x < icon.width; ++x) cut.pixels.push_back(icon.At(x, y));
    }
    return cut;
  }();
  return zelvano::testing::FindPictures(screen, file, Rect{folder.x + 1, folder.y + 1, 200, 400});
}

// 刷新目录 on a folder of a peer that stopped (SIGSTOP) keeps the folder's files while the browse waits; once
// the browse's limit has passed the failure is told, the files still shown. The peer going on, the folder
// is refreshed again.
TEST_F(WindowE2ETest, ARefreshOfAStoppedPeersFolderKeepsItsFilesAndTellsTheFailure) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    SharingPeer peer;
    const std::string why = peer.Start({{"a.txt", "alpha"}, {"b.txt", "beta"}});
    if (!why.empty()) return why;
    InstanceDir dir(InstanceOptions{.start_service = false});
    const std::string sites = peer.WriteSiteInto(dir);
    if (!sites.empty()) return sites;
    const pid_t program = InstallAndStart(dir.path());
    CHECK_OR_RETURN(WaitForSiteTree(desktop));
    const std::optional<Point> share = BrowseLowestSite(desktop);
    CHECK_OR_RETURN(share.has_value());
    OpenItem(desktop, *share);
    CHECK_OR_RETURN(WaitUntil([&] { return FilesBelow(desktop.Grab(), *share).size() == 2; }, 20s, kScreenPoll));

    // 刷新目录(R) from the share's context menu; then the pointer leaves the tree's items, and their
    // tooltips with it.
    const auto refresh = [&] {
      if (!OpenContextMenu(desktop, Offset(*share, 40, 8))) return false;
      desktop.MoveTo(Point{share->x, desktop.Screen().height - 150});
      // A key pressed before the menu takes the keyboard is lost: it is pressed again while the menu stays.
      return WaitUntil(
          [&] {
            desktop.Key(XK_r);
            return WaitUntil([&] { return !desktop.FindPopup().has_value(); }, 2s, kScreenPoll);
          },
          10s, kScreenPoll);
    };
    peer.node.Signal(SIGSTOP);
    const auto refreshed = std::chrono::steady_clock::now();
    CHECK_OR_RETURN(refresh());
    CHECK_OR_RETURN(WaitUntil([&] { return FilesBelow(desktop.Grab(), *share).size() == 2; }, 10s, kScreenPoll));
    // Until the failure is told, every look finds the files.
    bool files_shown = true;
    const bool told = WaitUntil(
        [&] {
          const bool box = desktop.CountWindows("Zelvano") == 2;
          files_shown = files_shown && FilesBelow(desktop.Grab(), *share).size() == 2;
          return box || !files_shown;
        },
        zelvano::testing::Scaled(65s), kScreenPoll);
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - refreshed);
    CHECK_OR_RETURN(files_shown);
    CHECK_OR_RETURN(told);
    std::fprintf(stderr, "the failure was told %lld s after 刷新目录\n", static_cast<long long>(waited.count()));
    desktop.Key(XK_Return);
    CHECK_OR_RETURN(WaitUntil([&] { return desktop.CountWindows("Zelvano") == 1; }, 10s, kScreenPoll));
    CHECK_OR_RETURN(FilesBelow(desktop.Grab(), *share).size() == 2);

    // Going on, the peer lists a third file on the next refresh.
    zelvano::testing::WriteHostFile(peer.dir.Host("share/c.txt"), "gamma");
    peer.node.Signal(SIGCONT);
    CHECK_OR_RETURN(refresh());
    CHECK_OR_RETURN(WaitUntil([&] { return FilesBelow(desktop.Grab(), *share).size() == 3; }, 20s, kScreenPoll));
    CHECK_OR_RETURN(ProgramRuns(program));
    return Finish(program, report);
  });
}

// Takes the queries sent to 127.0.0.53:53 and never answers them, and is made the only name server of
// this mount namespace, which waits a minute on it for each name.
class SilentNameServer {
 public:
  explicit SilentNameServer(const std::string& dir) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = inet_addr("127.0.0.53");
    if (socket_ < 0 || bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
    const std::string conf = dir + "/resolv.conf";
    zelvano::testing::WriteHostFile(conf, "nameserver 127.0.0.53\noptions timeout:30 attempts:2\n");
    mounted_ = mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  }
  ~SilentNameServer() {
    if (mounted_) umount("/etc/resolv.conf");
    if (socket_ >= 0) close(socket_);
  }
  bool ok() const { return mounted_; }
  // True once a query has come.
  bool Asked() const {
    pollfd wait{socket_, POLLIN, 0};
    return poll(&wait, 1, 0) == 1;
  }

 private:
  int socket_ = -1;
  bool mounted_ = false;
};

// Closing the program (SIGTERM) while a site named by a host name is browsed and its name server does not
// answer: the window goes at once and the process ends soon after, whether the site was deleted first or
// not. The times are written to the test's output.
TEST_F(WindowE2ETest, ClosingWhileASitesNameIsLookedUpWaitsForNoAnswer) {
  RunOnDesktop([&](Desktop& desktop, std::ostringstream& report) {
    TempDir conf;
    SilentNameServer names(conf.path());
    if (!names.ok()) return std::string("the name server could not be set up");
    InstanceDir dir(InstanceOptions{.start_service = false});
    for (const bool delete_site : {false, true}) {
      CSiteDocument sites;
      sites.BuildDefaults();
      sites.AddRemoteSite(u"files.zelvano-peer", 8088, u"full", u"pw-full");
      if (!sites.SaveXmlDocument(dir.Win("config/RemoteSite.xml"))) return std::string("no sites document");
      // Installed for the first run.
      const pid_t program =
          delete_site ? zelvano::testing::StartProgram(dir.path(), Log()) : InstallAndStart(dir.path());
      CHECK_OR_RETURN(WaitForSiteTree(desktop));
      const std::vector<Point> site = SiteItems(desktop, 1);
      CHECK_OR_RETURN(site.size() == 1);
      const size_t folders = Folders(desktop).size();
      OpenItem(desktop, site[0]);
      CHECK_OR_RETURN(WaitUntil([&] { return names.Asked(); }, 20s, kScreenPoll));
      if (delete_site) {
        // 删除站点(C) while its name is looked up.
        CHECK_OR_RETURN(OpenContextMenu(desktop, Offset(site[0], 40, 8)));
        desktop.Key(XK_c);
        CHECK_OR_RETURN(WaitForNoPopup(desktop));
        CHECK_OR_RETURN(WaitUntil([&] { return Folders(desktop).size() == folders - 1; }, 10s, kScreenPoll));
      }

      const auto stopped = std::chrono::steady_clock::now();
      kill(program, SIGTERM);
      std::optional<std::chrono::milliseconds> window_gone;
      std::optional<std::chrono::milliseconds> ended;
      const auto since = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
      };
      WaitUntil(
          [&] {
            if (!window_gone && !desktop.FindWindow("Zelvano")) window_gone = since();
            if (!ended && !zelvano::testing::IsRunning(program)) ended = since();
            return window_gone && ended;
          },
          60s, 10ms);
      const int status = zelvano::testing::WaitForExit(program, 1s);
      std::fprintf(stderr, "%s: window gone %lld ms, process ended %lld ms after SIGTERM\n",
                   delete_site ? "site deleted first" : "site being browsed",
                   static_cast<long long>(window_gone.value_or(-1ms).count()),
                   static_cast<long long>(ended.value_or(-1ms).count()));
      // Far below the minute the lookup waits.
      if (!window_gone || *window_gone > zelvano::testing::Scaled(10s) || !ended ||
          *ended > zelvano::testing::Scaled(15s)) {
        report << (delete_site ? "with the site deleted first: " : "") << "the window went after "
               << window_gone.value_or(-1ms).count() << " ms and the process ended after "
               << ended.value_or(-1ms).count() << " ms\n";
      }
      if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report << "the program did not end cleanly on SIGTERM (status " << status << ")\n";
      }
      if (!report.str().empty()) return report.str();
    }
    return report.str();
  });
}
