// Downloads from the real share service, running in a process of its own (zelvano-serve over a
// temporary program directory) on 127.0.0.1.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/ChildProcess.h"
#include "tests/support/FakeListView.h"
#include "transfer/tasks/DownloadTaskManager.h"
#include "transfer/tasks/tests/TaskFixture.h"
#include "transfer/tasks/tests/TestPeer.h"

namespace zelvano::testing {
namespace {

// The serving instance: its program directory with one share, and its process.
class ServingInstance {
 public:
  explicit ServingInstance(int zip_buf) {
    std::filesystem::create_directories(dir_.Join("config"));
    std::filesystem::create_directories(dir_.Join("share/tree/sub/deeper"));
    std::filesystem::create_directories(dir_.Join("share/tree/empty"));
    CAppConfigDocument doc;
    doc.BuildDefaults();
    doc.SetNeedLogin(0);
    doc.SetZipBuf(zip_buf);
    doc.AddShareDir(u"share", HostToWindowsPath(dir_.Join("share")) + u"\\");
    EXPECT_TRUE(doc.SaveXmlDocument(HostToWindowsPath(dir_.Join("config")) + u"\\appconfig.xml"));
  }
  // The service listens on a port the system chooses and reports it.
  void Start() {
    ASSERT_TRUE(process_.Start(ZELVANO_SERVE_PATH, {dir_.path(), "--port", "0"})) << "zelvano-serve did not start";
    port_ = process_.ReportedNumber("port");
    ASSERT_NE(port_, 0);
  }

  std::string Put(const std::string& relative, size_t size, unsigned seed) {
    const std::string bytes = PatternBytes(size, seed);
    WriteHostFile(dir_.Join("share/" + relative), bytes);
    return bytes;
  }
  CString Remote(const std::string& relative) const {
    CString path = HostToWindowsPath(dir_.Join("share/" + relative));
    path.Replace(u'/', u'\\');
    return path;
  }
  int port() const { return port_; }

 private:
  TempDir dir_;
  int port_ = 0;
  ChildProcess process_;
};

class ServiceDownloadTest : public TaskTest, public ::testing::WithParamInterface<int> {};

// A file and a nested tree (an empty directory, files of one name in different folders) arrive
// byte-identical from the real serving side, with compression off and on.
TEST_P(ServiceDownloadTest, FileAndTreeByteIdentical) {
  ServingInstance server(GetParam());
  const std::string big = server.Put("big.bin", 1500007, 1);
  const std::string a = server.Put("tree/same.txt", 70000, 2);
  const std::string b = server.Put("tree/sub/same.txt", 4096, 3);
  const std::string c = server.Put("tree/sub/deeper/same.txt", 300001, 4);
  const std::string z = server.Put("tree/zero", 0, 5);
  server.Start();
  SetThreadCount(4);

  CDownloadTaskManager manager;
  FakeListView list;
  manager.AddTask(u"127.0.0.1", server.port(), u"u", u"p", server.Remote("big.bin"), TASK_DOWNLOAD_FILE,
                  static_cast<uint32_t>(big.size()), WinPath("big.bin"));
  manager.AddTask(u"127.0.0.1", server.port(), u"u", u"p", server.Remote("tree"), TASK_DOWNLOAD_DIR, 0,
                  WinPath("tree"));
  ASSERT_TRUE(TickUntil(manager, &list, [&] { return manager.GetTaskCount() == 0; }));
  EXPECT_EQ(ReadHostFile(dir_.Join("big.bin")), big);
  EXPECT_EQ(ReadHostFile(dir_.Join("tree/same.txt")), a);
  EXPECT_EQ(ReadHostFile(dir_.Join("tree/sub/same.txt")), b);
  EXPECT_EQ(ReadHostFile(dir_.Join("tree/sub/deeper/same.txt")), c);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Join("tree/zero")));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Join("tree/empty")));
  EXPECT_TRUE(list.rows.empty());
}
INSTANTIATE_TEST_SUITE_P(ZipBuf, ServiceDownloadTest, ::testing::Values(0, 1));

}  // namespace
}  // namespace zelvano::testing
