// Two whole instances, each a zelvano-node process over its own temporary program directory, moving
// files and directory trees between them over 127.0.0.1.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/InstanceDir.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using zelvano::testing::ChildProcess;
using zelvano::testing::InstanceDir;
using zelvano::testing::ReadHostFile;
using zelvano::testing::ReadHostTree;
using zelvano::testing::WaitUntil;
using zelvano::testing::WriteHostFile;

constexpr const char* kUser = zelvano::testing::kInstanceUser;
constexpr const char* kPassword = zelvano::testing::kInstancePassword;

std::string Pattern(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i % 3 == 0 ? generator() : i / 64);
  return bytes;
}

// One zelvano-node process; its standard output is collected up to "ready". Its share service
// listens on `port`, by default one the system chooses, which the node reports.
class Node {
 public:
  // `prefix` runs the node through another program (such as ip netns exec).
  Node(const InstanceDir& dir, std::vector<std::string> args, std::vector<std::string> prefix = {},
       const std::string& port = "0") {
    args.insert(args.begin(), {ZELVANO_NODE_PATH, dir.path(), "--tick-ms", "20", "--port", port});
    // A directory that leaves the discovery port at its default gets one the system chooses.
    if (dir.options().udp_port == 0) args.insert(args.begin() + 6, {"--udp-port", "0"});
    args.insert(args.begin(), prefix.begin(), prefix.end());
    const std::string program = args.front();
    args.erase(args.begin());
    ready_ = process_.Start(program, args, 20s);
  }
  ~Node() { process_.Kill(); }

  bool ready() const { return ready_; }
  const std::string& output() const { return process_.output(); }
  // The port its share service listens on.
  std::string Port() const { return std::to_string(process_.ReportedNumber("port")); }

  // The arguments of a command aimed at this instance.
  std::vector<std::string> Target(const char* command, const std::string& path,
                                  const std::string& address = "127.0.0.1") const {
    return {command, address, Port(), kUser, kPassword, path};
  }
  void Signal(int signal) const { process_.Signal(signal); }
  // True once the node printed `line` after the last line waited for.
  bool WaitForLine(const std::string& line) { return process_.WaitForLine(line, 20s); }

  // The exit status, 128 + the signal that ended it (SIGKILL also after `limit`), or -1 when it was
  // not running.
  int Wait(std::chrono::milliseconds limit = 60s) {
    const int status = process_.Wait(limit);
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // SIGTERM, then the exit status.
  int Stop() {
    Signal(SIGTERM);
    return Wait(20s);
  }

 private:
  ChildProcess process_;
  bool ready_ = false;
};

// A tree with nesting, empty directories, same-named files in different folders, an empty file and
// files of whole and partial pages, some larger than one worker's share.
void MakeTree(const std::string& root) {
  for (const char* d : {"", "/empty", "/x", "/x/y", "/x/y/deeper-empty", "/z"}) {
    ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
  }
  WriteHostFile(root + "/same.txt", "top");
  WriteHostFile(root + "/x/same.txt", "in x");
  WriteHostFile(root + "/x/y/same.txt", Pattern(8192, 1));
  WriteHostFile(root + "/z/same.txt", "");
  WriteHostFile(root + "/z/big.bin", Pattern(3 * 1024 * 1024 + 123, 2));
  WriteHostFile(root + "/x/y/page.bin", Pattern(4096, 3));
}

class NodeTransferTest : public ::testing::TestWithParam<int> {};

TEST_P(NodeTransferTest, DownloadsFileAndTree) {
  InstanceDir server({.zip_buf = GetParam()});
  InstanceDir client({});
  const std::string file = Pattern(5 * 1024 * 1024 + 77, 9);
  WriteHostFile(server.Host("share/file.bin"), file);
  MakeTree(server.Host("share/tree"));
  Node serving(server, {});
  ASSERT_TRUE(serving.ready());

  std::vector<std::string> args = {"--exit-when-idle"};
  for (const char* name : {"share/file.bin", "share/tree"}) {
    for (const std::string& arg : serving.Target("--download", server.Win(name).ToUtf8())) args.push_back(arg);
  }
  Node downloading(client, args);
  ASSERT_TRUE(downloading.ready()) << downloading.output();
  EXPECT_EQ(downloading.Wait(), 0);
  // Saved as download_dir + the serving folder's name + the entry's name.
  EXPECT_TRUE(ReadHostFile(client.Host("download/share/file.bin")) == file);
  EXPECT_EQ(ReadHostTree(client.Host("download/share/tree")), ReadHostTree(server.Host("share/tree")));
  // Finished tasks leave the task document and enter the downloaded-files registry.
  EXPECT_FALSE(client.StoredWriteCount("file.bin"));
  EXPECT_NE(ReadHostFile(client.Host("task/downloaded.dat")).size(), 0u);
  EXPECT_EQ(serving.Stop(), 0);
}

TEST_P(NodeTransferTest, UploadsFileAndTree) {
  InstanceDir server({.zip_buf = GetParam()});
  InstanceDir client({.zip_buf = GetParam()});
  const std::string file = Pattern(2 * 1024 * 1024 + 5, 4);
  WriteHostFile(client.Host("file.bin"), file);
  MakeTree(client.Host("tree"));
  Node serving(server, {});
  ASSERT_TRUE(serving.ready());

  std::vector<std::string> args = {"--exit-when-idle"};
  for (const char* local : {"file.bin", "tree"}) {
    for (const std::string& arg : serving.Target("--upload", client.Host(local))) args.push_back(arg);
  }
  Node uploading(client, args);
  ASSERT_TRUE(uploading.ready()) << uploading.output();
  EXPECT_EQ(uploading.Wait(), 0);
  EXPECT_TRUE(ReadHostFile(server.Host("upload/file.bin")) == file);
  EXPECT_EQ(ReadHostTree(server.Host("upload/tree")), ReadHostTree(client.Host("tree")));
  EXPECT_EQ(serving.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(ZipBuf, NodeTransferTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param != 0 ? std::string("Compressed") : std::string("Plain");
                         });

// With a tick far longer than the test may wait, a file task added on the command line starts at once
// and the node ends as soon as the task has ended, both ways.
TEST(NodeTaskTest, FileTasksStartWhenAddedAndEndWithoutATick) {
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    InstanceDir server({});
    InstanceDir client({});
    const std::string file = Pattern(1024 * 1024 + 3, 5);
    WriteHostFile(server.Host("share/file.bin"), file);
    WriteHostFile(client.Host("file.bin"), file);
    Node serving(server, {});
    ASSERT_TRUE(serving.ready());
    std::vector<std::string> args = {"--tick-ms", "60000", "--exit-when-idle"};
    for (const std::string& arg : upload ? serving.Target("--upload", client.Host("file.bin"))
                                         : serving.Target("--download", server.Win("share/file.bin").ToUtf8())) {
      args.push_back(arg);
    }
    Node moving(client, args);
    ASSERT_TRUE(moving.ready()) << moving.output();
    EXPECT_EQ(moving.Wait(20s), 0);
    EXPECT_TRUE(ReadHostFile(upload ? server.Host("upload/file.bin") : client.Host("download/share/file.bin")) == file);
    EXPECT_EQ(serving.Stop(), 0);
  }
}

// A task document that cannot be saved is said on standard error when it happens, once, and the
// download whose record is not on disk makes no file; the exit tells it again and fails.
TEST(NodeTaskTest, ATaskDocumentThatCannotBeSavedIsSaidAndItsDownloadMakesNoFile) {
  InstanceDir server({});
  InstanceDir client({});
  WriteHostFile(server.Host("share/file.bin"), Pattern(10000, 6));
  Node serving(server, {});
  ASSERT_TRUE(serving.ready());
  // No save into "task" can succeed: a plain file holds its name.
  std::filesystem::remove_all(client.Host("task"));
  WriteHostFile(client.Host("task"), "not a directory");
  const std::string document = client.Win("task/client_task.xml").ToUtf8();
  // Standard error joins the output.
  Node moving(client, serving.Target("--download", server.Win("share/file.bin").ToUtf8()),
              {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"});
  ASSERT_TRUE(moving.ready()) << moving.output();
  EXPECT_NE(moving.output().find("保存文件 " + document + " 失败!"), std::string::npos) << moving.output();
  moving.Signal(SIGTERM);
  ASSERT_TRUE(moving.WaitForLine("zelvano-node: could not save " + document)) << moving.output();
  EXPECT_EQ(moving.Wait(20s), 4);
  size_t said = 0;
  for (size_t at = moving.output().find("保存文件 "); at != std::string::npos;
       at = moving.output().find("保存文件 ", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << moving.output();
  EXPECT_FALSE(std::filesystem::exists(client.Host("download/share/file.bin")));
  EXPECT_EQ(serving.Stop(), 0);
}

TEST(NodeBrowseTest, ListsSharesAndDirectories) {
  InstanceDir server({});
  MakeTree(server.Host("share/tree"));
  InstanceDir client({});
  Node serving(server, {});
  ASSERT_TRUE(serving.ready());
  std::vector<std::string> args = serving.Target("--browse", (server.Win("share/tree") + u"\\").ToUtf8());
  args.push_back("--exit-when-idle");
  Node browsing(client, args);
  ASSERT_TRUE(browsing.ready());
  const std::string& out = browsing.output();
  for (const char* line : {"dir empty\n", "dir x\n", "dir z\n", "file 3 same.txt\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " missing in:\n" << out;
  }
  EXPECT_EQ(browsing.Wait(), 0);

  // A wrong password: the peer lists nothing.
  Node refused(client, {"--exit-when-idle", "--browse", "127.0.0.1", serving.Port(), kUser, "wrong",
                        (server.Win("share/tree") + u"\\").ToUtf8()});
  EXPECT_EQ(refused.output().find("same.txt"), std::string::npos) << refused.output();
  refused.Wait();
}

constexpr size_t kLargeSize = 64u * 1024 * 1024;

// Waits until the downloading instance has stored some progress of `name`; gives it.
std::optional<uint32_t> WaitForStoredProgress(const InstanceDir& client, const std::string& name) {
  std::optional<uint32_t> count;
  const bool stored = WaitUntil(
      [&] {
        count = client.StoredWriteCount(name);
        return count && *count > 0;
      },
      30s, 2ms);
  return stored ? count : std::nullopt;
}

// Stops `serving` once the first bytes of a download reach `target`, so that a fast link cannot finish
// the file before the downloader stores its progress; false when no byte came.
bool FreezeOnceBytesArrive(const Node& serving, const std::string& target) {
  const bool arrived = WaitUntil(
      [&] {
        struct stat info {};
        return stat(target.c_str(), &info) == 0 && info.st_size > 0;
      },
      30s, 1ms);
  serving.Signal(SIGSTOP);
  return arrived;
}

// With the serving peer holding every answer back and a data limit far beyond the test's waits,
// SIGUSR1 pauses the download and SIGUSR2 deletes it at once; the delete takes the record with it.
TEST(NodeTaskTest, PauseAndDeleteSignalsEndADownloadStalledOnItsPeer) {
  InstanceDir server({.thread_count = 1});
  InstanceDir client({.thread_count = 4, .data = 600});
  WriteHostFile(server.Host("share/large.bin"), Pattern(kLargeSize, 23));
  Node serving(server, {});
  ASSERT_TRUE(serving.ready());
  Node moving(client, serving.Target("--download", server.Win("share/large.bin").ToUtf8()));
  ASSERT_TRUE(moving.ready()) << moving.output();
  ASSERT_TRUE(FreezeOnceBytesArrive(serving, client.Host("download/share/large.bin")));
  ASSERT_TRUE(WaitForStoredProgress(client, "large.bin"));
  moving.Signal(SIGUSR1);
  EXPECT_TRUE(moving.WaitForLine("paused"));
  moving.Signal(SIGUSR2);
  EXPECT_TRUE(moving.WaitForLine("deleted"));
  EXPECT_EQ(moving.Stop(), 0);
  EXPECT_FALSE(client.StoredWriteCount("large.bin"));
  serving.Signal(SIGCONT);
  EXPECT_EQ(serving.Stop(), 0);
}

TEST(NodeResumeTest, KilledDownloaderResumesFromStoredProgress) {
  InstanceDir server({.thread_count = 1});
  InstanceDir client({.thread_count = 1});
  const std::string file = Pattern(kLargeSize, 21);
  WriteHostFile(server.Host("share/large.bin"), file);
  Node serving(server, {});
  ASSERT_TRUE(serving.ready());
  std::vector<std::string> args = serving.Target("--download", server.Win("share/large.bin").ToUtf8());
  std::optional<uint32_t> stored;
  {
    Node first(client, args);
    ASSERT_TRUE(first.ready());
    // The server holds still until the downloader dies, so the kill lands in the middle of the file.
    ASSERT_TRUE(FreezeOnceBytesArrive(serving, client.Host("download/share/large.bin")));
    ASSERT_TRUE(WaitForStoredProgress(client, "large.bin"));
    first.Signal(SIGKILL);
    first.Wait();
    stored = client.StoredWriteCount("large.bin");
    serving.Signal(SIGCONT);
  }
  ASSERT_TRUE(stored);
  ASSERT_GT(*stored, 0u);
  ASSERT_LT(*stored, kLargeSize);
  // The bytes before the stored resume point change on the server: a resumed download does not fetch
  // them again, a download from the start would.
  std::string changed = file;
  for (size_t i = 0; i < *stored; ++i) changed[i] = static_cast<char>(~changed[i]);
  WriteHostFile(server.Host("share/large.bin"), changed);

  Node second(client, {"--exit-when-idle"});
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_TRUE(ReadHostFile(client.Host("download/share/large.bin")) == file);
  EXPECT_FALSE(client.StoredWriteCount("large.bin"));
  EXPECT_EQ(serving.Stop(), 0);
}

// Records are saved less often than files end: a crash after a download and an upload completed, but
// before their records' removal was saved, leaves records with older progress. At the next start each
// task finds its file complete and ends at once: the download fetches nothing (the server's file has
// changed since, and the copy keeps the bytes it had), the upload's receiver asks for its last page only.
TEST(NodeResumeTest, TasksWhoseRemovalWasNotSavedFindTheirFilesCompleteAndEnd) {
  InstanceDir server({.thread_count = 1});
  InstanceDir client({.thread_count = 1});
  const std::string file = Pattern(kLargeSize / 2, 25);
  const std::string sent = Pattern(kLargeSize, 26);
  WriteHostFile(server.Host("share/large.bin"), file);
  WriteHostFile(client.Host("up.bin"), sent);
  Node serving(server, {});
  ASSERT_TRUE(serving.ready());
  std::vector<std::string> args = serving.Target("--download", server.Win("share/large.bin").ToUtf8());
  for (const std::string& arg : serving.Target("--upload", client.Host("up.bin"))) args.push_back(arg);
  args.push_back("--exit-when-idle");
  std::string saved;
  {
    Node first(client, args);
    ASSERT_TRUE(first.ready());
    // The upload's record says that it sent pages before its first page goes out. From then on the
    // server holds still once the download has bytes, until the download's progress is stored.
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::optional<uint32_t> mark = client.StoredWriteCount("up.bin", "upload_task");
          return mark && *mark > 0;
        },
        30s, 1ms));
    ASSERT_TRUE(FreezeOnceBytesArrive(serving, client.Host("download/share/large.bin")));
    ASSERT_TRUE(WaitForStoredProgress(client, "large.bin"));
    saved = ReadHostFile(client.Host("task/client_task.xml"));
    serving.Signal(SIGCONT);
    EXPECT_EQ(first.Wait(), 0);
  }
  ASSERT_NE(saved.find("upload_task"), std::string::npos);
  ASSERT_EQ(ReadHostFile(client.Host("download/share/large.bin")), file);
  ASSERT_EQ(ReadHostFile(server.Host("upload/up.bin")), sent);

  WriteHostFile(client.Host("task/client_task.xml"), saved);
  std::string changed = file;
  for (char& c : changed) c = static_cast<char>(~c);
  WriteHostFile(server.Host("share/large.bin"), changed);
  // Every page of the source but its last changes too: the receiver must not ask for them.
  std::string changed_sent = sent;
  for (size_t i = 0; i + 4096 < changed_sent.size(); ++i) changed_sent[i] = static_cast<char>(~changed_sent[i]);
  WriteHostFile(client.Host("up.bin"), changed_sent);

  Node second(client, {"--exit-when-idle"});
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_TRUE(ReadHostFile(client.Host("download/share/large.bin")) == file) << "fetched again";
  EXPECT_FALSE(client.StoredWriteCount("large.bin"));
  EXPECT_EQ(serving.Stop(), 0);
  EXPECT_TRUE(ReadHostFile(server.Host("upload/up.bin")) == sent) << "sent again";
}

// A directory task of the task document lists its tree again at the next start: the files that the
// downloaded list holds from the run before, at the size they have, are left out and the node ends; a
// file changed since, which no task holds, is left for the start command, as it is.
TEST(NodeResumeTest, RestoredDirectoryTaskEndsOverTheFilesAnEarlierRunMade) {
  for (const bool shortened : {false, true}) {
    SCOPED_TRACE(shortened ? "a shorter file" : "complete files");
    InstanceDir server({});
    InstanceDir client({});
    MakeTree(server.Host("share/tree"));
    Node serving(server, {});
    ASSERT_TRUE(serving.ready());
    std::vector<std::string> args = serving.Target("--download", server.Win("share/tree").ToUtf8());
    args.push_back("--exit-when-idle");
    {
      Node first(client, args);
      ASSERT_TRUE(first.ready());
      ASSERT_EQ(first.Wait(), 0);
    }
    const auto tree = ReadHostTree(server.Host("share/tree"));
    ASSERT_EQ(ReadHostTree(client.Host("download/share/tree")), tree);
    const std::string part = client.Host("download/share/tree/x/y/same.txt");
    if (shortened) WriteHostFile(part, "part");
    {
      CTaskDocument doc;
      doc.GetDownloadContainer();
      doc.GetUploadContainer();
      const CString source = server.Win("share/tree");
      doc.AddDownloadTask(u"127.0.0.1", u"tree", source);
      doc.UpdateDownloadTask(u"127.0.0.1", std::stoi(serving.Port()), CString::FromUtf8(kUser),
                             CString::FromUtf8(kPassword), TASK_DOWNLOAD_DIR, u"tree",
                             client.Win("download/share/tree"), 0, 0, 0, 0, source, u"", 0, TASK_STATE_WAITING);
      ASSERT_TRUE(doc.SaveXmlDocument(client.Win("task/client_task.xml")));
    }
    Node second(client, {"--exit-when-idle"});
    ASSERT_TRUE(second.ready());
    EXPECT_EQ(second.Wait(), shortened ? 3 : 0) << "3: tasks are left";
    if (shortened) {
      EXPECT_EQ(ReadHostFile(part), "part");
    } else {
      EXPECT_EQ(ReadHostTree(client.Host("download/share/tree")), tree);
    }
    EXPECT_EQ(serving.Stop(), 0);
  }
}

// The short form of scripts/kill-resume.sh: an upload and a tree download whose instance is killed
// while they run come back from the task document, every record naming its task, and end with every
// file byte-identical.
TEST(NodeResumeTest, KilledUploaderAndTreeDownloaderLoseNoTask) {
  InstanceDir server({.thread_count = 1});
  InstanceDir client({.thread_count = 1});
  const std::string file = Pattern(kLargeSize / 2, 23);
  WriteHostFile(client.Host("up.bin"), file);
  for (const char* d : {"share/tree", "share/tree/a", "share/tree/b", "share/tree/c"}) {
    ASSERT_EQ(mkdir(server.Host(d).c_str(), 0755), 0);
  }
  for (int i = 0; i < 60; ++i) {
    const std::string name = std::string("share/tree/") + "abc"[i % 3] + "/f" + std::to_string(i) + ".bin";
    WriteHostFile(server.Host(name), Pattern(1000 + i * 997, static_cast<unsigned>(i)));
  }
  Node serving(server, {});
  ASSERT_TRUE(serving.ready());
  std::vector<std::string> args = serving.Target("--upload", client.Host("up.bin"));
  for (const std::string& arg : serving.Target("--download", server.Win("share/tree").ToUtf8())) {
    args.push_back(arg);
  }
  {
    Node first(client, args);
    ASSERT_TRUE(first.ready());
    const Clock::time_point end = Clock::now() + 30s;
    while (access(server.Host("upload/up.bin").c_str(), F_OK) != 0 && Clock::now() < end) {
      std::this_thread::sleep_for(1ms);
    }
    // The server holds still while the instance dies, so the kill lands in the middle of the upload.
    serving.Signal(SIGSTOP);
    first.Signal(SIGKILL);
    first.Wait();
    serving.Signal(SIGCONT);
  }
  const std::string doc = ReadHostFile(client.Host("task/client_task.xml"));
  EXPECT_NE(doc.find("task_type=\"202\""), std::string::npos) << "the upload keeps its task";
  EXPECT_EQ(doc.find("task_type=\"0\""), std::string::npos) << "every record names its task";

  Node second(client, {"--exit-when-idle"});
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(serving.Stop(), 0);
  EXPECT_TRUE(ReadHostFile(server.Host("upload/up.bin")) == file);
  EXPECT_EQ(ReadHostTree(client.Host("download/share/tree")), ReadHostTree(server.Host("share/tree")));
}

TEST(NodeResumeTest, DownloadSurvivesServerRestartWithinRetries) {
  InstanceDir server({.thread_count = 2});
  InstanceDir client({.thread_count = 2, .retry_seconds = 1});
  const std::string file = Pattern(kLargeSize / 2, 22);
  WriteHostFile(server.Host("share/large.bin"), file);
  std::optional<Node> serving(std::in_place, server, std::vector<std::string>{});
  ASSERT_TRUE(serving->ready());
  const std::string port = serving->Port();
  std::vector<std::string> args = serving->Target("--download", server.Win("share/large.bin").ToUtf8());
  args.push_back("--exit-when-idle");
  Node downloading(client, args);
  ASSERT_TRUE(downloading.ready());
  // The server is frozen once the first bytes reach the file, so that a fast link cannot finish the
  // file before the server goes away; the progress is stored while it is frozen.
  ASSERT_TRUE(FreezeOnceBytesArrive(*serving, client.Host("download/share/large.bin")));
  ASSERT_TRUE(WaitForStoredProgress(client, "large.bin"));
  serving->Signal(SIGKILL);
  serving->Wait();
  serving.reset();
  const std::optional<uint32_t> stored = client.StoredWriteCount("large.bin");
  ASSERT_TRUE(stored) << "finished before the server went away";
  std::this_thread::sleep_for(500ms);  // the downloader meets the closed port at least once
  // The task knows only this port: while another socket holds it, the server cannot listen and is
  // started again.
  const Clock::time_point end = Clock::now() + 30s;
  for (;;) {
    serving.emplace(server, std::vector<std::string>{}, std::vector<std::string>{}, port);
    if (serving->ready() || Clock::now() > end) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(serving->ready());

  EXPECT_EQ(downloading.Wait(), 0);
  EXPECT_TRUE(ReadHostFile(client.Host("download/share/large.bin")) == file);
  EXPECT_EQ(serving->Stop(), 0);
}

// Two named network namespaces joined by a veth pair, removed again at the end.
class TwoHosts {
 public:
  TwoHosts() : a_("zvn-a-" + std::to_string(getpid())), b_("zvn-b-" + std::to_string(getpid())) {
    ok_ = Ip("netns add " + a_) && Ip("netns add " + b_) &&
          Ip("link add zva netns " + a_ + " type veth peer name zvb netns " + b_) && In(a_, "link set lo up") &&
          In(b_, "link set lo up") && In(a_, "addr add 10.79.0.1/24 dev zva") &&
          In(b_, "addr add 10.79.0.2/24 dev zvb") && In(a_, "link set zva up") && In(b_, "link set zvb up");
  }
  ~TwoHosts() {
    Ip("netns del " + a_);
    Ip("netns del " + b_);
  }
  bool ok() const { return ok_; }
  std::vector<std::string> RunIn(bool first) const { return {"/usr/sbin/ip", "netns", "exec", first ? a_ : b_}; }

 private:
  static bool Ip(const std::string& args) { return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0; }
  static bool In(const std::string& ns, const std::string& args) { return Ip("-n " + ns + " " + args); }
  std::string a_;
  std::string b_;
  bool ok_ = false;
};

TEST(NodeDiscoveryTest, FindsPeerInAnotherNamespaceThenBrowses) {
  std::string why_not;
  if (!zelvano::testing::CanCreateNetNamespace(&why_not)) GTEST_SKIP() << why_not;
  TwoHosts hosts;
  ASSERT_TRUE(hosts.ok());
  InstanceDir server({.udp_port = 9000});
  MakeTree(server.Host("share/tree"));
  InstanceDir client({});
  Node serving(server, {"--address", "10.79.0.1"}, hosts.RunIn(true));
  ASSERT_TRUE(serving.ready()) << serving.output();

  std::vector<std::string> args = {"--exit-when-idle", "--search", "9000"};
  const std::string tree = (server.Win("share/tree") + u"\\").ToUtf8();
  for (const std::string& arg : serving.Target("--browse", tree, "10.79.0.1")) args.push_back(arg);
  Node searching(client, args, hosts.RunIn(false));
  ASSERT_TRUE(searching.ready()) << searching.output();
  const std::string& out = searching.output();
  EXPECT_NE(out.find("site 10.79.0.1 " + serving.Port() + " 节点\n"), std::string::npos) << out;
  EXPECT_NE(out.find("file 3 same.txt\n"), std::string::npos) << out;
  EXPECT_EQ(searching.Wait(), 0);
  EXPECT_EQ(serving.Stop(), 0);
}

}  // namespace
