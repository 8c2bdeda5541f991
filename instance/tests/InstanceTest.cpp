// The instance core over temporary program directories. The documents, the operation log and the
// share service exist once per process, so each run of an instance happens in a child process.

#include "instance/Instance.h"

#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Dgram.h>
#include <ace/SOCK_Stream.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "common/log/OperationLog.h"
#include "common/tasks/TaskTypes.h"
#include "common/text/TextHelpers.h"
#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "platform/ui/MessageBox.h"
#include "tests/support/HeldPort.h"
#include "tests/support/ProcessCpu.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "transfer/discovery/DiscoveryRequest.h"
#include "transfer/protocol/SiteRecord.h"
#include "transfer/serving/ConnectionRegistry.h"
#include "transfer/tasks/TaskInfo.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

using zelvano::testing::ProcessCpuMs;
using zelvano::testing::ReadHostFile;
using zelvano::testing::Scaled;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

// Runs `body` in a child process whose program directory is `dir`, and gives what went wrong: the
// text `body` returned, or how the child ended when it did not exit within two minutes. Empty when all
// went well. The child leaves through exit, so that the log writes its last entries to its file.
std::string RunInstance(const std::string& dir, const std::function<std::string()>& body) {
  // The pipe carries the child's failure text to the parent, which reads until every write end is
  // closed; the parent must close its own copy of the write end before reading, or the read never
  // sees the end.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  // Buffered standard output is flushed before the fork so that it is not written twice, once by
  // each process at its exit.
  std::fflush(nullptr);
  const pid_t child = fork();
  // Only the child sees 0 from fork; it runs `body` and never returns from this function.
  if (child == 0) {
    close(pipe_fds[0]);
    // The watchdog: alarm takes whole seconds, so the scaled two minutes are rounded up, and
    // SIGALRM's default action ends the child, which the parent then reports through WIFSIGNALED.
    alarm(static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(Scaled(std::chrono::minutes(2))).count()));
    // GetModuleDirectory now gives `dir` in the child, so LoadDocuments reads and writes the
    // documents and the log under the temporary directory.
    SetModuleDirectoryForTesting(HostToWindowsPath(dir));
    const std::string failure = body();
    // A failed pipe write leaves through _Exit with status 2; the parent then has no text and
    // reports "exit status 2".
    if (!failure.empty() && write(pipe_fds[1], failure.data(), failure.size()) < 0) std::_Exit(2);
    close(pipe_fds[1]);
    // std::exit, unlike _Exit, runs the static destructors and exit handlers, which the log needs
    // to write its last entries to its file.
    std::exit(failure.empty() ? 0 : 1);
  }
  // The parent closes its write end, so that the read below ends once the child closes its own or
  // exits.
  close(pipe_fds[1]);
  std::string failure;
  char buffer[256];
  // The read stops on 0, meaning the child closed the pipe or exited, or on an error.
  ssize_t n = 0;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) failure.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  // A failed fork (child below 0) reaches here with the pipe already at its end, because the
  // parent closed the only write end; it returns "no child".
  if (child < 0 || waitpid(child, &status, 0) != child) return "no child";
  // A signal, such as the watchdog's SIGALRM or a crash, is added to whatever text the child sent
  // before it.
  if (WIFSIGNALED(status)) return failure + " (ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  // A non-zero status with a text returns only the text (status 1 for a failed body); without a
  // text the status itself is returned.
  if (WEXITSTATUS(status) != 0 && failure.empty()) return "exit status " + std::to_string(WEXITSTATUS(status));
  return failure;
}

// Start-up and shut-down with nothing in between.
std::string StartAndStop() {
  // Even this shortest run ends with Shutdown, so SaveForExit still rewrites the sites file and
  // writes the options only when they changed.
  CInstance instance;
  instance.LoadDocuments();
  instance.Shutdown();
  return "";
}

// Any kind of entry counts, so this also tells whether the "task" directory exists.
bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The texts of the log file's records, oldest first.
std::vector<std::string> LogTexts(const std::string& dir) {
  // The log file holds fixed-size records one after another; the whole file is read at once.
  const std::string bytes = ReadHostFile(dir + "/log/Corvane.Log");
  std::vector<std::string> texts;
  // The condition stops before a partial record at the end of the file, so a cut final write is
  // skipped rather than read past.
  for (size_t at = 0; at + OperationLogRecord::kSize <= bytes.size(); at += OperationLogRecord::kSize) {
    const OperationLogRecord record = OperationLogRecord::Load(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
    // Converted to UTF-8 so the callers can compare with narrow string literals.
    texts.push_back(CString(record.text).ToUtf8());
  }
  return texts;
}

// A match is a substring of any one text, not a whole text.
bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(InstanceDocumentsTest, FirstRunCreatesDefaultsAndLaterRunsRewriteOnlyTheSitesFile) {
  TempDir dir;
  // The first run finds no config directory, so LoadDocuments makes it and builds and saves both
  // documents with their defaults.
  ASSERT_EQ(RunInstance(dir.path(), StartAndStop), "");
  const std::string sites = dir.Join("config/RemoteSite.xml");
  const std::string config = dir.Join("config/appconfig.xml");
  EXPECT_NE(ReadHostFile(sites).find("<RemoteSites"), std::string::npos);
  EXPECT_NE(ReadHostFile(config).find("server_port=\"8088\""), std::string::npos);
  // The "task" directory is made when no task document exists; the files in it are not, because
  // nothing changed them before SaveForExit.
  EXPECT_TRUE(Exists(dir.Join("task")));
  EXPECT_FALSE(Exists(dir.Join("task/client_task.xml")));
  EXPECT_FALSE(Exists(dir.Join("task/downloaded.dat")));
  const std::vector<std::string> log = LogTexts(dir.path());
  // Exactly the start and exit entries: "log" is made before anything loads, so the start entry
  // reaches the file, and nothing else was logged.
  EXPECT_EQ(log, (std::vector<std::string>{"应用程序启动", "应用程序退出"}));

  // A comment after the root survives a load but not a rewrite.
  const std::string sites_bytes = ReadHostFile(sites);
  // The comment is kept in the expected options bytes, since SaveForExit writes
  // config\appconfig.xml only when it was modified.
  const std::string config_bytes = ReadHostFile(config) + "<!-- kept -->\r\n";
  // The sites file gets the same comment, but it is expected back without it, because SaveForExit
  // always rewrites config\RemoteSite.xml.
  WriteHostFile(sites, sites_bytes + "<!-- kept -->\r\n");
  WriteHostFile(config, config_bytes);
  ASSERT_EQ(RunInstance(dir.path(), StartAndStop), "");
  EXPECT_EQ(ReadHostFile(sites), sites_bytes);
  EXPECT_EQ(ReadHostFile(config), config_bytes);
}

// The two XML documents that LoadDocuments loads and that are checked for damage one by one.
const char* const kDocuments[] = {"config/RemoteSite.xml", "config/appconfig.xml"};
// An element that is never closed, so loading fails on parse.
const std::string kDamaged = "<?xml version=\"1.0\"?>\r\n<Zelvano><unclosed>";

TEST(InstanceDocumentsTest, DamagedDocumentIsMovedAsideAndToldInTheLogFile) {
  for (const char* document : kDocuments) {
    SCOPED_TRACE(document);
    TempDir dir;  // without a log directory
    // Only "config" is made by hand; LoadDocuments makes "log" before loading, so the move aside
    // is written to the log file too.
    ASSERT_EQ(mkdir(dir.Join("config").c_str(), 0755), 0);
    WriteHostFile(dir.Join(document), kDamaged);
    EXPECT_EQ(RunInstance(dir.path(),
                          [] {
                            CInstance instance;
                            instance.LoadDocuments();
                            // The reference stays valid while the instance lives, which covers the
                            // check after Shutdown below.
                            const std::vector<CString>& warnings = instance.GetLoadWarnings();
                            instance.Shutdown();
                            // Exactly one warning is expected: the damaged document's move aside;
                            // the other document is built with its defaults and adds none.
                            if (warnings.size() != 1 || warnings[0].Find(u"已改名为") < 0) {
                              return std::string("warnings: ") + std::to_string(warnings.size());
                            }
                            return std::string();
                          }),
              "");
    // The damaged bytes are found unchanged under the name with ".bad" appended.
    EXPECT_EQ(ReadHostFile(dir.Join(document) + ".bad"), kDamaged);
    // The document itself now holds a freshly built default document in place of the damaged one.
    EXPECT_NE(ReadHostFile(dir.Join(document)).find("<Zelvano"), std::string::npos);
    const std::vector<std::string> log = LogTexts(dir.path());
    // The same text must also be in the log file, read by the parent after the child ended.
    EXPECT_TRUE(Contains(log, "已改名为")) << "the move is missing in the log file";
  }
}

TEST(InstanceDocumentsTest, DamagedDocumentThatCannotBeMovedAsideIsNeverWrittenOver) {
  for (const char* document : kDocuments) {
    SCOPED_TRACE(document);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Join("config").c_str(), 0755), 0);
    WriteHostFile(dir.Join(document), kDamaged);
    // Every name it could be moved to is taken.
    WriteHostFile(dir.Join(document) + ".bad", "");
    // With ".bad" and ".bad2" to ".bad100" all present, the move aside cannot happen.
    for (int n = 2; n <= 100; ++n) WriteHostFile(dir.Join(document) + ".bad" + std::to_string(n), "");
    ASSERT_EQ(RunInstance(dir.path(), StartAndStop), "");
    // The file is expected byte for byte as it was, even for the sites file, which SaveForExit
    // otherwise always rewrites.
    EXPECT_EQ(ReadHostFile(dir.Join(document)), kDamaged);
  }
}

TEST(InstanceTickTest, FinishedServingConnectionsArePurgedInSeconds31To35) {
  TempDir dir;
  // A file that exists on the host, for the registered connection to name.
  WriteHostFile(dir.Join("served.bin"), "data");
  const CString served = HostToWindowsPath(dir.Join("served.bin"));
  struct Case {
    int second;
    bool purged;
  };
  // The boundaries lie on both sides of IsPurgeSecond's open range: 30 and 36 stay, 31 and 35 are
  // purged.
  const Case cases[] = {{0, false}, {30, false}, {31, true}, {33, true}, {35, true}, {36, false}, {59, false}};
  // The registry is created directly, without StartService, since the tick needs only that it
  // exists.
  CreateConnectionRegistry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    InstanceSettings settings;
    // The clock is replaced, so the case and not the real second decides the purge; `c` is
    // referenced only while this iteration's instance ticks.
    settings.local_second = [&c] { return c.second; };
    // A new instance per case, because the settings are taken at construction.
    CInstance instance(settings);
    {
      CConnectionRegistryLock registry;
      ASSERT_NE(registry.Get(), nullptr);
      // No worker ever ran for it: finished.
      ASSERT_NE(registry.Get()->RegisterDownloadConnection(served, u"127.0.0.1", u"user"), nullptr);
    }
    // Without the task list only the purge runs.
    EXPECT_EQ(instance.Tick(std::nullopt), std::nullopt);
    CConnectionRegistryLock registry;
    // The connection list is empty exactly when the purge ran.
    EXPECT_EQ(registry.Get()->GetDownloads().empty(), c.purged);
    // A connection left by a case outside the window is purged by hand, so the next case starts
    // with an empty list.
    if (!c.purged) registry.Get()->PurgeFinished();
  }
  // The registry is destroyed here, since no Shutdown of an instance that started the service does
  // it.
  DestroyConnectionRegistry();
}

TEST(InstanceTickTest, SpeedTextShowsEachDirectionWithTasksAndSpeed) {
  struct Case {
    int download_tasks;
    uint32_t download_speed;
    int upload_tasks;
    uint32_t upload_speed;
    std::u16string text;
  };
  // 1536 bytes per second is 1536 / 1024 = 1.50 KB/s and 2048 is 2.00 KB/s; the upload part keeps
  // its three leading spaces even alone, and a direction needs both tasks and a speed above 0, so
  // the last two cases are empty.
  const Case cases[] = {
      {0, 0, 0, 0, u""},
      {1, 1536, 0, 0, u"下载 1.50 KB/s"},
      {0, 0, 1, 2048, u"   上传 2.00 KB/s"},
      {2, 1536, 1, 2048, u"下载 1.50 KB/s   上传 2.00 KB/s"},
      {3, 0, 1, 0, u""},
      {0, 1536, 0, 2048, u""},
  };
  // Each case is checked on its own; FormatTransferSpeedText keeps no state between calls.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTransferSpeedText(c.download_tasks, c.download_speed, c.upload_tasks, c.upload_speed),
              CString(c.text));
  }
}

// A program directory whose options name the second user (disabled or not) as the default user.
void WriteServiceOptions(const TempDir& dir, int default_disabled = 0) {
  // Runs in the parent before the child starts, so the child's LoadDocuments finds these options
  // instead of building defaults.
  ASSERT_EQ(mkdir(dir.Join("config").c_str(), 0755), 0);
  // A separate document object, not the process's single instance, used only to write the file.
  CAppConfigDocument doc;
  doc.BuildDefaults();
  doc.SetLocalSiteName(u"核心");
  doc.AddUser(u"first", u"pw-first", 1, 1, 1, 1, 0);
  // The last argument takes the case's disabled flag; the first user stays enabled.
  doc.AddUser(u"second", u"pw-second", 1, 1, 1, 1, default_disabled);
  // The last user added, "second", becomes the default user, whose login the responder announces.
  doc.SetDefaultUser(doc.GetUserCount() - 1);
  // The path is given in the Windows form that the documents use.
  ASSERT_TRUE(doc.SaveXmlDocument(HostToWindowsPath(dir.Join("config")) + u"\\appconfig.xml"));
}

TEST(InstanceServiceTest, ListensOnAChosenPortAndAnnouncesItWithTheDefaultUsersLogin) {
  // A disabled default user is announced with an empty login.
  for (const auto& [disabled, user, password] : {std::tuple{0, u"second", u"pw-second"}, std::tuple{1, u"", u""}}) {
    SCOPED_TRACE(disabled);
    TempDir dir;
    WriteServiceOptions(dir, disabled);
    EXPECT_EQ(RunInstance(
                  dir.path(),
                  [user = user, password = password] {
                    // Both ports given as 0: the system chooses them, StartService skips the range
                    // check of the stored ports and always starts the responder, and the options
                    // keep their own ports.
                    CInstance instance({.tcp_port = 0, .udp_port = 0});
                    instance.LoadDocuments();
                    const ServicePorts ports = instance.StartService(u"127.0.0.1");
                    // Both must be non-zero: the accept loop listens and the responder bound its
                    // socket.
                    if (ports.tcp == 0 || ports.udp == 0) return std::string("no ports");
                    ACE_SOCK_Stream stream;
                    ACE_SOCK_Connector connector;
                    // Five seconds, used both for the connect and for the wait on the discovery
                    // reply.
                    ACE_Time_Value limit(5);
                    const ACE_INET_Addr service(ports.tcp, "127.0.0.1", AF_INET);
                    if (connector.connect(stream, service, &limit) != 0) {
                      return std::string("no connection");
                    }
                    stream.close();
                    // A datagram socket on a system-chosen loopback port, to send the request from
                    // and take the reply on.
                    ACE_SOCK_Dgram socket(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1", AF_INET), PF_INET);
                    socket.send(DISCOVERY_REQUEST.data(), DISCOVERY_REQUEST.size(),
                                ACE_INET_Addr(ports.udp, "127.0.0.1", AF_INET));
                    uint8_t reply[2048];
                    ACE_INET_Addr from;
                    // The reply must be exactly one encoded site record, or it is not decoded.
                    if (socket.recv(reply, sizeof reply, from, 0, &limit) != static_cast<ssize_t>(SiteRecord::kSize)) {
                      return std::string("no discovery reply");
                    }
                    socket.close();
                    const SiteRecord site = SiteRecord::Decode(reply);
                    // The service is stopped before the checks, so the successful run and the two
                    // failures after it leave through Shutdown.
                    instance.Shutdown();
                    // StartService hands the responder the port the accept loop actually got, so
                    // with tcp_port 0 the announcement must match ports.tcp.
                    if (site.tcp_port != ports.tcp) return std::string("announced another port");
                    if (site.user != CString(user) || site.password != CString(password)) {
                      return "announced " + site.user.ToUtf8() + "/" + site.password.ToUtf8();
                    }
                    return std::string();
                  }),
              "");
    // The address became listen_address, and the changed options were saved.
    EXPECT_NE(ReadHostFile(dir.Join("config/appconfig.xml")).find("listen_address=\"127.0.0.1\""), std::string::npos);
  }
}

TEST(InstanceServiceTest, PortHeldByAnotherSocketGivesNoListeningPort) {
  // Another socket listens on a loopback port for the whole test, so the service cannot take it.
  const zelvano::testing::HeldLoopbackPort holder(zelvano::testing::HeldLoopbackPort::Mode::Listening);
  const uint16_t port = holder.port();
  ASSERT_NE(port, 0);
  TempDir dir;
  WriteServiceOptions(dir);
  EXPECT_EQ(RunInstance(dir.path(),
                        [port] {
                          // The held port is given as tcp_port, so StartService tries it without
                          // its range check and WaitTcpListening reports 0.
                          CInstance instance({.tcp_port = port, .udp_port = 0});
                          instance.LoadDocuments();
                          const ServicePorts ports = instance.StartService(u"127.0.0.1");
                          instance.Shutdown();
                          // Success is that no port is reported: otherwise the returned text names
                          // the port.
                          return ports.tcp == 0 ? std::string() : "listening on " + std::to_string(ports.tcp);
                        }),
            "");
}

// Loads the documents and restores the tasks of `instance`; the task document's download records
// count ten each, its upload records one.
int RestoreTasksAndCountRecords(CInstance& instance) {
  instance.LoadDocuments();
  instance.RestoreTasks();
  CTaskDocument& doc = CTaskDocument::Instance();
  doc.Lock();
  // Download records weigh ten each, so one number holds both counts: 3 download records and 2
  // upload records give 32.
  const int records = doc.GetDownloadTaskCount() * 10 + doc.GetUploadTaskCount();
  doc.Unlock();
  return records;
}

TEST(InstanceTasksTest, RestoresFileTasksAndDirectoryTasksWithoutSecondRecords) {
  TempDir dir;
  // The task document is written before the child runs, so these directories must exist for it and
  // for the restored downloads.
  for (const char* d : {"config", "task", "download"}) ASSERT_EQ(mkdir(dir.Join(d).c_str(), 0755), 0);
  // The file task's upload source must exist on the host.
  WriteHostFile(dir.Join("up.bin"), "upload");
  const CString root = HostToWindowsPath(dir.path());
  {
    // A separate document object builds the records; the child loads them from the saved file.
    CTaskDocument doc;
    doc.GetDownloadContainer();
    doc.GetUploadContainer();
    struct Record {
      bool download;
      int type;
      const char16_t* name;
    };
    // Five records: a file and a directory download, a download of type 999 that RestoreTasks
    // leaves alone, and a file and a directory upload.
    for (const Record& r :
         {Record{true, TASK_DOWNLOAD_FILE, u"a.bin"}, Record{true, TASK_DOWNLOAD_DIR, u"d"}, Record{true, 999, u"odd"},
          Record{false, TASK_UPLOAD_FILE, u"up.bin"}, Record{false, TASK_UPLOAD_DIR, u"ud"}}) {
      // Download sources name a path on the peer; upload sources lie under the temporary
      // directory.
      const CString source = (r.download ? u"Z:\\peer\\" : root + u"\\") + r.name;
      const CString save = root + (r.download ? u"\\download\\" : u"\\") + r.name;
      if (r.download) {
        doc.AddDownloadTask(u"127.0.0.1", r.name, source);
        doc.UpdateDownloadTask(u"127.0.0.1", 1, u"u", u"p", r.type, r.name, save, 8192, 0, 2, 4096, source, u"", 0,
                               TASK_STATE_PAUSED);
      } else {
        doc.AddUploadTask(u"127.0.0.1", r.name, source);
        // Both records are stored paused, so the restored tasks wait and nothing is transferred.
        doc.UpdateUploadTask(u"127.0.0.1", 1, u"u", u"p", r.type, r.name, save, 6, 0, 1, 0, source, u"", 0,
                             TASK_STATE_PAUSED);
      }
    }
    ASSERT_TRUE(doc.SaveXmlDocument(root + u"\\task\\client_task.xml"));
  }
  EXPECT_EQ(RunInstance(dir.path(),
                        [] {
                          CInstance instance;
                          const int records = RestoreTasksAndCountRecords(instance);
                          const int downloads = instance.GetDownloadManager().GetTaskCount();
                          const int uploads = instance.GetUploadManager().GetTaskCount();
                          // Two tasks in each manager (the 999 record makes none), and 32 records:
                          // the three download records and two upload records as stored, so
                          // restoring the directory tasks added no second records.
                          if (downloads != 2 || uploads != 2 || records != 32) {
                            return "tasks " + std::to_string(downloads) + "/" + std::to_string(uploads) + ", records " +
                                   std::to_string(records);
                          }
                          instance.Shutdown();
                          return std::string();
                        }),
            "");
}

// A stored file task whose size cannot be true is not run: a size that is no number, one too large for
// 4 GiB, or 0 beside a file that holds data fails the task with a log entry that says why, at the
// restore and again at a start command; the file and the record stay as they are and nothing is
// registered. A size of 0 with no file is the download of an empty file.
TEST(InstanceTasksTest, RecordsWhoseSizeCannotBeTrueAreNotRun) {
  // The partial file's content, compared byte for byte after the run.
  const std::string part(100000, 'p');
  const struct {
    const char* size;
    bool with_file;
    const char* note;  // null: the record is run
  } cases[] = {
      {"abc", true, "文件大小不是数字"}, {"99999999999", true, "文件大小超出范围"},   {"0", true, "文件大小为 0"},
      {"", false, "文件大小不是数字"},   {"-99999999999", false, "文件大小超出范围"}, {"0", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.size) + (c.with_file ? " beside a partial file" : " without a file"));
    TempDir dir;
    for (const char* d : {"config", "task", "download"}) ASSERT_EQ(mkdir(dir.Join(d).c_str(), 0755), 0);
    const std::string file = dir.Join("download/a.bin");
    if (c.with_file) WriteHostFile(file, part);
    const std::string stored = std::string("filesize=\"") + c.size + "\"";
    {
      CTaskDocument doc;
      doc.GetDownloadContainer();
      doc.GetUploadContainer();
      doc.AddDownloadTask(u"127.0.0.1", u"a.bin", u"Z:\\peer\\a.bin");
      // Stored with size 0 and the running state, which RestoreTasks turns into resume, so the
      // restore tries to run it.
      doc.UpdateDownloadTask(u"127.0.0.1", 1, u"u", u"p", TASK_DOWNLOAD_FILE, u"a.bin", HostToWindowsPath(file), 0, 0,
                             0, 65536, u"Z:\\peer\\a.bin", u"", 0, TASK_STATE_RUNNING);
      ASSERT_TRUE(doc.SaveXmlDocument(HostToWindowsPath(dir.Join("task/client_task.xml"))));
    }
    std::string text = ReadHostFile(dir.Join("task/client_task.xml"));
    // The saved record holds filesize="0", which is replaced below by the case's text as it
    // stands.
    const size_t at = text.find("filesize=\"0\"");
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of filesize="0", the text replaced.
    text.replace(at, 12, stored);
    WriteHostFile(dir.Join("task/client_task.xml"), text);

    EXPECT_EQ(
        RunInstance(dir.path(),
                    [&] {
                      // Counts the log entries holding the case's note; always 0 when the note is
                      // null.
                      const auto notes = [&] {
                        CLockedOperationLog& log = CLockedOperationLog::Instance();
                        log.Lock();
                        int count = 0;
                        for (const OperationLogRecord& record : log.records()) {
                          if (c.note != nullptr && CString(record.text).ToUtf8().find(c.note) != std::string::npos) {
                            ++count;
                          }
                        }
                        log.Unlock();
                        return count;
                      };
                      CInstance instance;
                      instance.LoadDocuments();
                      instance.RestoreTasks();
                      CDownloadTaskManager& downloads = instance.GetDownloadManager();
                      // A default TaskListState has no list and mode 0, so both managers tick
                      // without a list and no connection list is refreshed.
                      for (int i = 0; i < 3; ++i) instance.Tick(TaskListState{});
                      if (c.note == nullptr) {
                        // The download of an empty file ends within these ticks and leaves the
                        // manager.
                        if (downloads.GetTaskCount() != 0) return std::string("the empty file was not made");
                        instance.Shutdown();
                        return std::string();
                      }
                      if (downloads.GetTaskCount() != 1 || downloads.GetTask(0)->GetState() != TASK_STATE_FAILED) {
                        return std::string("the task is not held failed");
                      }
                      // Exactly one entry from the restore's refusal.
                      if (notes() != 1) return "log entries " + std::to_string(notes());
                      // A start command is played: the task is set to resume and the waiting file
                      // tasks are started.
                      downloads.GetTask(0)->SetState(TASK_STATE_RESUME);
                      downloads.StartWaitingFileTasks(nullptr);
                      instance.Tick(TaskListState{});
                      if (downloads.GetTask(0)->GetState() != TASK_STATE_FAILED) {
                        return std::string("the start command ran it");
                      }
                      // The start command is refused again with a second entry.
                      if (notes() != 2) return "log entries after the start " + std::to_string(notes());
                      CDownloadedFiles& registry = CDownloadedFiles::Instance();
                      registry.Lock();
                      const int registered = registry.GetCount();
                      registry.Unlock();
                      // A refused task registers nothing in the downloaded-files registry.
                      if (registered != 0) return std::string("registered");
                      instance.Shutdown();
                      return std::string();
                    }),
        "");
    if (c.note == nullptr) {
      // The empty file was made.
      EXPECT_EQ(ReadHostFile(file), "");
      continue;
    }
    if (c.with_file) {
      // The partial file is untouched.
      EXPECT_TRUE(ReadHostFile(file) == part);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file));
    }
    // The record keeps its stored size text as it was written in.
    EXPECT_NE(ReadHostFile(dir.Join("task/client_task.xml")).find(stored), std::string::npos);
  }
}

// The task document is written by the tick only once a task exists, and a tick that changed nothing
// writes nothing; a first start leaves no empty document behind it before shut-down.
TEST(InstanceTasksTest, TickWritesTheTaskDocumentOnlyWhenItChanged) {
  TempDir dir;
  const std::string file = dir.Join("task/client_task.xml");
  EXPECT_EQ(RunInstance(dir.path(),
                        [&] {
                          CInstance instance;
                          instance.LoadDocuments();
                          instance.RestoreTasks();
                          // No task and no file yet: SaveTaskState writes the task document
                          // outside shut-down only when it holds records or its file exists.
                          instance.Tick(TaskListState{});
                          if (Exists(file)) return std::string("written before a task existed");
                          SetMaxMission(0);
                          // Adding a task adds a record, which makes the next tick save the
                          // document even between checkpoints.
                          instance.GetDownloadManager().AddTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\a.bin",
                                                                TASK_DOWNLOAD_FILE, 10, u"C:\\a.bin");
                          instance.Tick(TaskListState{});
                          if (!Exists(file)) return std::string("no document once a task exists");
                          // The file is removed to see whether later ticks write it again.
                          std::remove(file.c_str());
                          instance.Tick(TaskListState{});
                          instance.Tick(TaskListState{});
                          // Whether or not a checkpoint falls due, SaveTaskState writes the task
                          // document only when it is modified, so the removed file stays away.
                          if (Exists(file)) return std::string("an unchanged document was written again");
                          instance.Shutdown();
                          return std::string();
                        }),
            "");
}

// A document that cannot be written stays changed: the tick tries again until it can, and what still
// failed at the exit is told. A directory that is replaced by a plain file makes its saves fail.
TEST(InstanceTasksTest, DocumentsThatCannotBeSavedAreTriedAgainAndToldAtTheEnd) {
  TempDir dir;
  namespace fs = std::filesystem;
  // A plain file takes the directory's name, so every save into it fails; unblock below puts the
  // directory back.
  const auto block = [&](const std::string& sub) {
    fs::rename(dir.Join(sub), dir.Join(sub + ".away"));
    WriteHostFile(dir.Join(sub), "not a directory");
  };
  const auto unblock = [&](const std::string& sub) {
    fs::remove(dir.Join(sub));
    fs::rename(dir.Join(sub + ".away"), dir.Join(sub));
  };
  EXPECT_EQ(RunInstance(dir.path(),
                        [&] {
                          CInstance instance;
                          instance.LoadDocuments();
                          instance.RestoreTasks();
                          SetMaxMission(0);
                          block("task");
                          block("config");
                          CAppConfigDocument& config = CAppConfigDocument::Instance();
                          // An option is changed that the options file stores as link, and its
                          // save must fail while "config" is blocked, which marks the last save as
                          // failed.
                          SetLink(17);
                          if (config.SaveXmlDocument(config.GetFilePath())) return std::string("config saved");
                          instance.GetDownloadManager().AddTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\a.bin",
                                                                TASK_DOWNLOAD_FILE, 10, u"C:\\a.bin");
                          // The task document's save fails, and the document must stay modified so
                          // that a later save still writes it.
                          instance.Tick(TaskListState{});
                          if (!CTaskDocument::Instance().IsModified()) return std::string("failed save not kept");
                          unblock("task");
                          unblock("config");
                          // Now the tick writes the task document and, because the options' last
                          // save failed, saves them again.
                          instance.Tick(TaskListState{});
                          if (ReadHostFile(dir.Join("task/client_task.xml")).find("a.bin") == std::string::npos) {
                            return std::string("the task document was not saved once it could be");
                          }
                          if (ReadHostFile(dir.Join("config/appconfig.xml")).find("link=\"17\"") == std::string::npos) {
                            return std::string("the options were not saved once they could be");
                          }
                          if (config.LastSaveFailed()) return std::string("config still unsaved");
                          // "task" is blocked again and a second task added, so the shut-down save
                          // of the task document fails.
                          block("task");
                          instance.GetDownloadManager().AddTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\b.bin",
                                                                TASK_DOWNLOAD_FILE, 10, u"C:\\b.bin");
                          instance.Shutdown();
                          // Only client_task.xml is expected among the documents SaveForExit could
                          // not save.
                          const std::vector<CString> unsaved = instance.GetUnsavedDocuments();
                          if (unsaved.size() != 1 || unsaved[0].ToUtf8().find("client_task.xml") == std::string::npos) {
                            return "unsaved: " + std::to_string(unsaved.size());
                          }
                          return std::string();
                        }),
            "");
}

// The texts of the message boxes shown in the child; each child starts from the parent's empty
// copy.
std::vector<std::string> g_boxes;
void RecordBox(const CString& text) { g_boxes.push_back(text.ToUtf8()); }

// A task document that cannot be saved is told when it happens, in one box per run of failures,
// whichever save found it (the tick, a task's start, SaveAddedRecords); the task waits without its
// file, and runs once the document can be saved.
TEST(InstanceTasksTest, ATaskDocumentThatCannotBeSavedIsToldOncePerRunOfFailures) {
  TempDir dir;
  namespace fs = std::filesystem;
  EXPECT_EQ(
      RunInstance(dir.path(),
                  [&] {
                    // The hook records each box in place of showing it.
                    SetMessageBoxHook(&RecordBox);
                    CInstance instance;
                    instance.LoadDocuments();
                    instance.RestoreTasks();
                    // Saves into "task" fail: a plain file holds its name.
                    fs::rename(dir.Join("task"), dir.Join("task.away"));
                    WriteHostFile(dir.Join("task"), "not a directory");
                    // Nothing listens on port 1: the task, once started, fails without a peer.
                    instance.GetDownloadManager().AddTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\a.bin",
                                                          TASK_DOWNLOAD_FILE, 10, HostToWindowsPath(dir.Join("a.bin")));
                    // A task's start first saves its record through the saver set in
                    // LoadDocuments; that save fails and marks the failure for TellSaveFailure.
                    instance.GetDownloadManager().StartWaitingFileTasks(nullptr);
                    // This save fails too and shows the one box; the ticks after it find the
                    // failure already told.
                    instance.SaveAddedRecords();
                    for (int i = 0; i < 3; ++i) instance.Tick(TaskListState{});
                    // One box for the start, SaveAddedRecords and three ticks, since the told flag
                    // stays set while the saves keep failing.
                    if (g_boxes.size() != 1) return "boxes while failing: " + std::to_string(g_boxes.size());
                    if (g_boxes[0].find("client_task.xml") == std::string::npos) return "box: " + g_boxes[0];
                    // Without its record on disk, the task must not have started.
                    if (instance.GetDownloadManager().GetTask(0)->IsStarted()) {
                      return std::string("started without its record on disk");
                    }
                    fs::remove(dir.Join("task"));
                    fs::rename(dir.Join("task.away"), dir.Join("task"));
                    // This tick's save succeeds, which clears the failure, resets the told flag at
                    // TellSaveFailure, and lets the task start.
                    instance.Tick(TaskListState{});
                    if (ReadHostFile(dir.Join("task/client_task.xml")).find("a.bin") == std::string::npos) {
                      return std::string("not saved once it could be");
                    }
                    if (!instance.GetDownloadManager().GetTask(0)->IsStarted()) {
                      return std::string("not started once its record was saved");
                    }
                    // A new run of failures is told again.
                    fs::rename(dir.Join("task"), dir.Join("task.away"));
                    WriteHostFile(dir.Join("task"), "not a directory");
                    instance.GetDownloadManager().AddTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\b.bin",
                                                          TASK_DOWNLOAD_FILE, 10, HostToWindowsPath(dir.Join("b.bin")));
                    // The save fails again, so this tick shows a second box; the next tick adds
                    // none.
                    instance.Tick(TaskListState{});
                    instance.Tick(TaskListState{});
                    fs::remove(dir.Join("task"));
                    fs::rename(dir.Join("task.away"), dir.Join("task"));
                    // Two boxes in all, one per run of failures.
                    if (g_boxes.size() != 2) return "boxes after a second run: " + std::to_string(g_boxes.size());
                    if (Exists(dir.Join("b.bin"))) return std::string("b.bin made without its record");
                    instance.Shutdown();
                    // The hook is removed before the child leaves.
                    SetMessageBoxHook(nullptr);
                    return std::string();
                  }),
      "");
}

// The record of a finished download leaves client_task.xml only once downloaded.dat holds its entry:
// while downloaded.dat cannot be written, the task document keeps the record on disk.
TEST(InstanceTasksTest, AFinishedDownloadsRecordStaysOnDiskUntilItsEntryIs) {
  TempDir dir;
  namespace fs = std::filesystem;
  EXPECT_EQ(RunInstance(dir.path(),
                        [&] {
                          CInstance instance;
                          instance.LoadDocuments();
                          instance.RestoreTasks();
                          SetMaxMission(0);
                          instance.GetDownloadManager().AddTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\a.bin",
                                                                TASK_DOWNLOAD_FILE, 10, u"C:\\a.bin");
                          // The added record reaches the file at once.
                          instance.SaveAddedRecords();
                          const std::string tasks = dir.Join("task/client_task.xml");
                          if (ReadHostFile(tasks).find("a.bin") == std::string::npos) return std::string("no record");
                          // downloaded.dat cannot be replaced: a directory holds its name.
                          fs::create_directory(dir.Join("task/downloaded.dat"));
                          CDownloadedFiles& registry = CDownloadedFiles::Instance();
                          registry.Lock();
                          // The finished download's entry goes into the registry, and its task
                          // record is removed from the task document.
                          registry.Add(u"a.bin", u"C:\\a.bin", 10, u"127.0.0.1", u"C:\\s\\a.bin", u"");
                          registry.Unlock();
                          RemoveDownloadTaskRecord(u"127.0.0.1", u"a.bin", u"C:\\s\\a.bin");
                          // A record added at the same time asks for a save between checkpoints.
                          AddDownloadTaskRecord(u"127.0.0.1", u"b.bin", u"C:\\s\\b.bin");
                          // Whether this tick is a checkpoint or only saves for the added record,
                          // a.bin is expected to stay in the file while the registry's file cannot
                          // be written.
                          instance.Tick(TaskListState{});
                          instance.SaveAddedRecords();
                          if (ReadHostFile(tasks).find("a.bin") == std::string::npos) {
                            return std::string("the record left before its entry was on disk");
                          }
                          fs::remove(dir.Join("task/downloaded.dat"));
                          // With the directory gone, the registry is written first and then the
                          // task document without a.bin.
                          instance.Tick(TaskListState{});
                          if (ReadHostFile(tasks).find("a.bin") != std::string::npos) return std::string("record kept");
                          // A separate list reads the written registry file, in the same way
                          // LoadDocuments reads it.
                          CDownloadedFileList saved;
                          saved.Serialize(0, HostToWindowsPath(dir.Join("task/downloaded.dat")));
                          if (!saved.Contains(u"127.0.0.1", u"C:\\s\\a.bin")) return std::string("no entry");
                          instance.Shutdown();
                          return std::string();
                        }),
            "");
}

// What a crash or an older version left in the task document comes back as tasks that run and end:
// records that name no task type are removed (and logged), and a stored running or finished state
// (or one no task has) becomes resume.
TEST(InstanceTasksTest, RestoreMendsWhatACrashLeft) {
  TempDir dir;
  for (const char* d : {"config", "task"}) ASSERT_EQ(mkdir(dir.Join(d).c_str(), 0755), 0);
  const CString root = HostToWindowsPath(dir.path());
  {
    CTaskDocument doc;
    doc.GetDownloadContainer();
    doc.GetUploadContainer();
    // Records given only their key name no task type and are removed by RestoreTasks with one log
    // entry.
    doc.AddDownloadTask(u"127.0.0.1", u"bare.bin", u"Z:\\peer\\bare.bin");
    doc.AddUploadTask(u"127.0.0.1", u"bare-up.bin", root + u"\\bare-up.bin");
    // Four file downloads with these stored states; of them only the paused one is expected to
    // keep its state.
    for (const int state : {TASK_STATE_RUNNING, 3, TASK_STATE_FINISHED, TASK_STATE_PAUSED}) {
      const CString name = CString(u"s") + IntToText(state) + u".bin";
      doc.AddDownloadTask(TaskRecordValues{u"127.0.0.1", 1, u"u", u"p", TASK_DOWNLOAD_FILE, name, root + u"\\" + name,
                                           8192, 0, 2, 4096, u"Z:\\peer\\" + name, u"", 0, state});
    }
    ASSERT_TRUE(doc.SaveXmlDocument(root + u"\\task\\client_task.xml"));
  }
  EXPECT_EQ(RunInstance(dir.path(),
                        [] {
                          CInstance instance;
                          const int records = RestoreTasksAndCountRecords(instance);
                          // 40: the four typed download records times ten, with the two bare
                          // records removed.
                          if (records != 40) return "records " + std::to_string(records);
                          CDownloadTaskManager& downloads = instance.GetDownloadManager();
                          std::string states;
                          for (int i = 0; i < downloads.GetTaskCount(); ++i) {
                            states += std::to_string(downloads.GetTask(i)->GetState());
                          }
                          // The states in task order: the first three came back as the same state,
                          // resume, and the paused one kept its own.
                          if (states != "4442") return "states " + states;
                          // SetMaxMission(0) is set before Shutdown here as in the other tests
                          // that add or restore tasks.
                          SetMaxMission(0);
                          instance.Shutdown();
                          return std::string();
                        }),
            "");
  // Read by the parent from the log file after the child ended.
  EXPECT_TRUE(Contains(LogTexts(dir.path()), "任务记录不完整"));
}

// 50,000 paused tasks: the document loads whole, and a tick costs a small part of what loading them
// did (CPU time, which a busy machine does not stretch by preempting the tick); shut-down ends.
TEST(InstanceTasksTest, FiftyThousandPausedTasksLoadTickAndStop) {
  TempDir dir;
  for (const char* d : {"config", "task"}) ASSERT_EQ(mkdir(dir.Join(d).c_str(), 0755), 0);
  const CString root = HostToWindowsPath(dir.path());
  {
    CTaskDocument doc;
    doc.GetDownloadContainer();
    doc.GetUploadContainer();
    for (int i = 0; i < 50000; ++i) {
      const CString name = CString(u"paused-file-") + IntToText(i) + u".bin";
      // Each record is paused, so restoring creates 50,000 waiting tasks and none runs.
      doc.AddDownloadTask(TaskRecordValues{u"127.0.0.1", 8088, u"user", u"password", TASK_DOWNLOAD_FILE, name,
                                           u"C:\\download\\tree\\" + name, 1000000, 0, 245, 65536,
                                           u"D:\\share\\tree\\" + name, u"源文件: 127.0.0.1 D:\\share\\tree\\" + name,
                                           0, TASK_STATE_PAUSED});
    }
    ASSERT_TRUE(doc.SaveXmlDocument(root + u"\\task\\client_task.xml"));
  }
  EXPECT_EQ(RunInstance(dir.path(),
                        [] {
                          CInstance instance;
                          // Process CPU time rather than the clock, so that a busy machine that
                          // preempts the process does not stretch the measure.
                          const double load_start = ProcessCpuMs();
                          instance.LoadDocuments();
                          instance.RestoreTasks();
                          // The cost of loading and restoring is the yardstick for the tick.
                          const double load_ms = ProcessCpuMs() - load_start;
                          const int tasks = instance.GetDownloadManager().GetTaskCount();
                          if (tasks != 50000) return "tasks " + std::to_string(tasks);
                          double best_tick_ms = 1e9;
                          // The cheapest of five ticks is kept, which leaves out a first tick's
                          // checkpoint and other one-off costs.
                          for (int i = 0; i < 5; ++i) {
                            const double tick_start = ProcessCpuMs();
                            instance.Tick(TaskListState{});
                            best_tick_ms = std::min(best_tick_ms, ProcessCpuMs() - tick_start);
                          }
                          // A tick must cost less than a tenth of loading: after a load of 2000 ms
                          // of CPU, a best tick of 200 ms or more fails.
                          if (best_tick_ms * 10 >= load_ms) {
                            return "tick " + std::to_string(best_tick_ms) + " ms of CPU after a load of " +
                                   std::to_string(load_ms) + " ms";
                          }
                          instance.Shutdown();
                          return std::string();
                        }),
            "");
}

}  // namespace
