// The real program as a user runs it: a copy of zelvano and its two libraries in a fresh program
// directory, under Xvfb, in a network namespace of its own with one adapter, and with a per-user
// folder of its own (a private mount of the home directory).

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/WindowsPath.h"
#include "platform/text/CString.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "transfer/browse/BrowseClient.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelvano::testing::ReadHostFile;
using zelvano::testing::ReadHostTree;
using zelvano::testing::StartProgram;
using zelvano::testing::TempDir;
using zelvano::testing::UsePrivateHome;
using zelvano::testing::WaitForExit;
using zelvano::testing::WaitUntil;
using zelvano::testing::WriteHostFile;
namespace fs = std::filesystem;

constexpr const char* kAddress = "10.77.0.1";
constexpr int kPort = 8088;  // the default server_port

// One adapter: a veth end with an address; its peer has none, so it is not an adapter.
const std::vector<zelvano::testing::VethPair> kOneAdapter = {{"zv0", "zv1", {"10.77.0.1/24"}, {}, true}};

// The program directory: the program and both libraries, copied.
void InstallProgram(const std::string& dir) {
  zelvano::testing::InstallProgram(dir, ZELVANO_PROGRAM_PATH, {LANPROBE_PATH, FETCHLING_PATH});
}

bool Listens(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &to.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return ok;
}

// The program started as StartProgram does, once its service listens on the adapter; -1 when it never
// did within 30 seconds (the program is then killed).
pid_t StartListeningProgram(const std::string& dir, const std::string& log) {
  const pid_t pid = StartProgram(dir, log);
  if (WaitUntil([] { return Listens(kAddress, kPort); }, 30s, 50ms)) return pid;
  kill(pid, SIGKILL);
  WaitForExit(pid, 5s);
  return -1;
}

std::string Utf16Le(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

class ProgramProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!zelvano::testing::CanCreateNetNamespace(&why)) GTEST_SKIP() << why;
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (run under xvfb-run)";
    InstallProgram(program_.path());
  }

  std::string Program(const std::string& relative) const { return program_.Join(relative); }
  std::string Profile() const { return home_.Join(".config/Tessary/Zelvano/profile.ini"); }

  // Runs `body` in the namespace with the private home; fails the test with the body's report.
  void RunInside(const std::function<std::string()>& body) {
    const auto run = zelvano::testing::RunInNetNamespace(
        kOneAdapter,
        [&] {
          const std::string error = UsePrivateHome(home_.path());
          return error.empty() ? body() : "setup: " + error;
        },
        120);
    ASSERT_TRUE(run.ran) << run.error;
    EXPECT_EQ(run.output, "") << "program output:\n" << ReadHostFile(output_.Join("out.log"));
  }

  TempDir program_;
  TempDir home_;
  TempDir output_;
};

#define CHECK_OR_REPORT(condition, report) \
  if (!(condition)) report << #condition << "\n"

TEST_F(ProgramProcessTest, FirstRunCreatesItsFilesServesOnTheAdapterAndSavesWhenTerminated) {
  RunInside([&] {
    std::ostringstream report;
    const pid_t first = StartListeningProgram(program_.path(), output_.Join("out.log"));
    if (first < 0) return std::string("the service never listened on 10.77.0.1:8088\n");
    CHECK_OR_REPORT(fs::is_regular_file(Program("config/RemoteSite.xml")), report);
    CHECK_OR_REPORT(fs::is_regular_file(Program("config/appconfig.xml")), report);
    CHECK_OR_REPORT(fs::is_directory(Program("task")), report);
    CHECK_OR_REPORT(fs::is_directory(Program("log")), report);
    // Without a task the refresh ticks write no task document (shut-down does); nothing was downloaded.
    std::this_thread::sleep_for(3s);
    CHECK_OR_REPORT(!fs::exists(Program("task/client_task.xml")), report);
    CHECK_OR_REPORT(!fs::exists(Program("task/downloaded.dat")), report);
    CHECK_OR_REPORT(!Listens("127.0.0.1", kPort), report);

    // A second instance ends at once and changes nothing.
    const auto before = ReadHostTree(program_.path());
    const std::string profile_before = ReadHostFile(Profile());
    const auto started = Clock::now();
    const int second = WaitForExit(StartProgram(program_.path(), output_.Join("out.log")), 10s);
    CHECK_OR_REPORT(second != -1, report);
    CHECK_OR_REPORT(Clock::now() - started < zelvano::testing::Scaled(5s), report);
    // Only the first instance's log may have grown meanwhile, and not by a start of the second.
    const auto after = ReadHostTree(program_.path());
    const std::string log_path = "log/Corvane.Log";
    for (const auto& [path, content] : after) {
      const auto was = before.find(path);
      if (was != before.end() && was->second == content) continue;
      const bool log_appended = path == log_path && was != before.end() && content.starts_with(was->second) &&
                                content.find(Utf16Le(u"应用程序启动"), was->second.size()) == std::string::npos;
      if (!log_appended) report << "the second instance changed " << path << "\n";
    }
    CHECK_OR_REPORT(after.size() == before.size(), report);
    CHECK_OR_REPORT(ReadHostFile(Profile()) == profile_before, report);

    kill(first, SIGTERM);
    const int status = WaitForExit(first, 30s);
    CHECK_OR_REPORT(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0, report);
    CHECK_OR_REPORT(fs::is_regular_file(Program("task/client_task.xml")), report);
    const std::string appconfig = ReadHostFile(Program("config/appconfig.xml"));
    CHECK_OR_REPORT(appconfig.find("listen_address=\"10.77.0.1\"") != std::string::npos, report);
    const std::string log = ReadHostFile(Program("log/Corvane.Log"));
    CHECK_OR_REPORT(log.find(Utf16Le(u"应用程序启动")) != std::string::npos, report);
    CHECK_OR_REPORT(log.find(Utf16Le(u"应用程序退出")) != std::string::npos, report);
    CHECK_OR_REPORT(ReadHostFile(Profile()).find("LastUpdateDate=") != std::string::npos, report);
    return report.str();
  });
}

TEST_F(ProgramProcessTest, ServesABrowseKeepsUnchangedOptionsAndMovesABrokenFileAside) {
  // A second run: options with a user and a share, the stored listen address already the adapter's,
  // and a sites document that does not load.
  fs::create_directories(Program("config"));
  fs::create_directories(Program("share/docs"));
  const std::string share_dir = Program("share");
  const std::string broken = "<?xml version=\"1.0\"?>\r\n<Zelvano><unclosed";
  WriteHostFile(Program("config/RemoteSite.xml"), broken);

  RunInside([&] {
    // Written inside: the stored password is protected with the key of the private home.
    CAppConfigDocument doc;
    doc.BuildDefaults();
    doc.SetListenAddress(CString::FromUtf8(kAddress));
    doc.AddShareDir(u"share", HostToWindowsPath(share_dir) + u"\\");
    doc.AddUser(u"viewer", u"pw", 1, 1, 1, 1, 0);
    if (!doc.SaveXmlDocument(HostToWindowsPath(Program("config/appconfig.xml")))) return std::string("no options");
    const std::string appconfig = ReadHostFile(Program("config/appconfig.xml"));

    std::ostringstream report;
    const pid_t program = StartListeningProgram(program_.path(), output_.Join("out.log"));
    if (program < 0) return std::string("the service never listened on 10.77.0.1:8088\n");
    std::vector<CString> names;
    std::vector<uint8_t> is_file;
    std::vector<uint32_t> sizes;
    CBrowseClient browse;
    const int browsed = browse.Browse(CString::FromUtf8(kAddress), kPort, u"viewer", u"pw", names, is_file, sizes,
                                      HostToWindowsPath(share_dir) + u"\\");
    CHECK_OR_REPORT(browsed != 0, report);
    CHECK_OR_REPORT(names.size() == 1 && names[0] == CString(u"docs"), report);

    // The broken file is moved aside whole; a message box tells it. Terminating closes the box too.
    CHECK_OR_REPORT(ReadHostFile(Program("config/RemoteSite.xml.bad")) == broken, report);
    std::this_thread::sleep_for(500ms);
    kill(program, SIGTERM);
    const int status = WaitForExit(program, 30s);
    CHECK_OR_REPORT(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0, report);
    CHECK_OR_REPORT(ReadHostFile(Program("config/appconfig.xml")) == appconfig, report);
    CHECK_OR_REPORT(ReadHostFile(Program("config/RemoteSite.xml.bad")) == broken, report);
    CHECK_OR_REPORT(ReadHostFile(Program("config/RemoteSite.xml")).find("<Zelvano") != std::string::npos, report);
    return report.str();
  });
}

}  // namespace
