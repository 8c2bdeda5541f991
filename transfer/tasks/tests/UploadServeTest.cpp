// Uploads to a real receiving instance: zelvano-serve in a process of its own, over 127.0.0.1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/ChildProcess.h"
#include "tests/support/FakeListView.h"
#include "tests/support/TempDir.h"
#include "transfer/tasks/UploadTaskManager.h"
#include "transfer/tasks/tests/TaskFixture.h"
#include "transfer/tasks/tests/TestPeer.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

using zelvano::testing::ChildProcess;
using zelvano::testing::PatternBytes;
using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WaitUntil;
using zelvano::testing::WriteHostFile;

// A receiving instance: a program directory whose upload directory is upload/, one user who may
// upload, and zelvano-serve running over it.
class ReceivingInstance {
 public:
  ReceivingInstance() {
    mkdir(dir_.Join("config").c_str(), 0755);
    mkdir(dir_.Join("log").c_str(), 0755);
    mkdir(dir_.Join("upload").c_str(), 0755);
    CAppConfigDocument doc;
    doc.BuildDefaults();
    doc.SetNeedLogin(1);
    doc.SetUploadDir(HostToWindowsPath(dir_.Join("upload")) + u"\\");
    doc.AddUser(u"up", u"pw-up", 1, 1, 1, 1, 0);
    EXPECT_TRUE(doc.SaveXmlDocument(HostToWindowsPath(dir_.Join("config")) + u"\\appconfig.xml"));

    // The service listens on a port the system chooses and reports it.
    ready_ = process_.Start(ZELVANO_SERVE_PATH, {dir_.path(), "--port", "0"});
    port_ = process_.ReportedNumber("port");
  }

  bool ready() const { return ready_ && port_ != 0; }
  int port() const { return port_; }
  std::string Upload(const std::string& relative) const { return dir_.Join("upload/" + relative); }

 private:
  TempDir dir_;
  int port_ = 0;
  ChildProcess process_;
  bool ready_ = false;
};

// Every directory and file below `root`: relative path -> contents ("<dir>" for a directory).
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(entry.path(), root).string();
    tree[relative] = entry.is_directory() ? "<dir>" : ReadHostFile(entry.path().string());
  }
  return tree;
}

class UploadServeTest : public zelvano::testing::TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    SetThreadCount(10);
    SetLink(5);
    SetData(5);
  }
  CUploadTask* Add(const CString& remote, const std::string& local, int type) {
    const uint32_t size = type == TASK_UPLOAD_FILE ? static_cast<uint32_t>(ReadHostFile(dir_.Join(local)).size()) : 0;
    return manager_.AddTask(u"127.0.0.1", receiver_.port(), u"up", u"pw-up", remote, WinPath(local), type, size,
                            remote);
  }
  bool TickUntilEmpty() {
    return TickUntil(
        manager_, &list_, [&] { return manager_.GetTaskCount() == 0; }, 1300);
  }

  ReceivingInstance receiver_;
  zelvano::testing::FakeListView list_;
  CUploadTaskManager manager_;
};

TEST_F(UploadServeTest, FileAndDirectoryTreeArriveByteForByte) {
  ASSERT_TRUE(receiver_.ready());
  for (const char* d : {"T", "T/x", "T/y", "T/x/deep", "T/x/deep/z", "T/empty", "T/y/emptier"}) {
    mkdir(dir_.Join(d).c_str(), 0755);
  }
  WriteHostFile(dir_.Join("one.bin"), PatternBytes(3 * 1024 * 1024 + 123, 1));
  WriteHostFile(dir_.Join("T/a.bin"), PatternBytes(700001, 2));
  WriteHostFile(dir_.Join("T/x/same.txt"), "x's own text");
  WriteHostFile(dir_.Join("T/y/same.txt"), PatternBytes(5000, 3));
  WriteHostFile(dir_.Join("T/x/deep/z/file"), PatternBytes(262144, 4));
  WriteHostFile(dir_.Join("T/zero"), "");

  ASSERT_NE(nullptr, Add(u"one.bin", "one.bin", TASK_UPLOAD_FILE));
  ASSERT_NE(nullptr, Add(u"T", "T", TASK_UPLOAD_DIR));
  ASSERT_TRUE(TickUntilEmpty());
  EXPECT_EQ(ReadHostFile(dir_.Join("one.bin")), ReadHostFile(receiver_.Upload("one.bin")));
  EXPECT_EQ(Tree(dir_.Join("T")), Tree(receiver_.Upload("T")));
}

// A task that sent pages in an earlier run (its record says so) goes on from what the receiver holds.
TEST_F(UploadServeTest, ResumesFromTheBytesTheReceiverHolds) {
  ASSERT_TRUE(receiver_.ready());
  const std::string source = PatternBytes(1 << 20, 5);
  WriteHostFile(dir_.Join("big.bin"), source);
  // The receiver's copy holds 128 KB already, marked so that a resent byte would show.
  const std::string held(131072, 'Z');
  WriteHostFile(receiver_.Upload("big.bin"), held);
  ASSERT_NE(nullptr, manager_.RestoreTask(u"127.0.0.1", receiver_.port(), u"up", u"pw-up", WinPath("big.bin"),
                                          TASK_UPLOAD_FILE, static_cast<uint32_t>(source.size()), u"big.bin",
                                          WinPath("big.bin"), 256, 131072, u"", TASK_STATE_RESUME));
  ASSERT_TRUE(TickUntilEmpty());
  EXPECT_EQ(held + source.substr(held.size()), ReadHostFile(receiver_.Upload("big.bin")));
}

// A new upload never writes over, or into, a file of that name the receiver holds, smaller, as large
// or larger: it fails and says why, and the file stays as it was.
TEST_F(UploadServeTest, ANewUploadLeavesAFileOfThatNameAlone) {
  ASSERT_TRUE(receiver_.ready());
  const std::string source = PatternBytes(300000, 6);
  WriteHostFile(dir_.Join("dup.bin"), source);
  for (const size_t held_size : {size_t{5004}, source.size(), source.size() * 2}) {
    SCOPED_TRACE(held_size);
    const std::string held(held_size, 'Z');
    WriteHostFile(receiver_.Upload("dup.bin"), held);
    CUploadTask* task = Add(u"dup.bin", "dup.bin", TASK_UPLOAD_FILE);
    ASSERT_NE(nullptr, task);
    ASSERT_TRUE(WaitUntil([&] {
      Advance(1300);
      manager_.OnTimer(&list_);
      return task->GetState() == TASK_STATE_FAILED && task->AreWorkersIdle();
    }));
    EXPECT_EQ(ReadHostFile(receiver_.Upload("dup.bin")), held) << "the receiver's file changed";
    ASSERT_TRUE(manager_.RemoveTask(task));
  }
}

}  // namespace
