/*
 * Exercises how documents reach and leave the disk, using the fixture's temporary directory, path
 * helpers and log readers. A save is checked for its exact bytes, for not leaving a temporary file
 * behind, and for a round trip that reproduces the file. A failed save, forced by a file size
 * limit or a missing directory, must keep the old file and log an error. A file that will not load
 * is moved to a `.bad` name, the document starts from its defaults, and the next save writes a
 * fresh file beside the kept one. Loads and saves also remove the temporary files of saves cut
 * short by a process that has ended.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "common/log/OperationLog.h"
#include "platform/fs/WindowsPath.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/framework/FileStore.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/sites/SiteDocument.h"
#include "xmlconfig/tasks/TaskDocument.h"
#include "xmlconfig/tests/XmlTestSupport.h"

namespace zelvano::testing {
namespace {

class DocumentFileTest : public XmlConfigTest {
 protected:
  // The names of the files in the temporary directory, but for the key directory.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "keys") names.push_back(entry.path().filename().string());
    }
    // directory_iterator yields entries in no set order, so sorting lets the result be compared
    // with an expected vector.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DocumentFileTest, SavedFileFormAndRoundTrip) {
  CSiteDocument doc;
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("doc.xml")));
  // An empty site document saves as the XML declaration and a childless root only, with CRLF line
  // ends and a space before '>'.
  EXPECT_EQ(Read("doc.xml"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Zelvano hashid=\"" +
                                 Tag<TreeRootPayload>() + "\" >\r\n</Zelvano>\r\n");

  // Saving over a longer file leaves nothing of it; non-ASCII text is stored as UTF-8.
  Write("doc.xml", std::string(10000, 'x'));
  doc.BuildDefaults();
  doc.AddRemoteSite(u"共享的站点", 1, u"用户", u"");
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("doc.xml")));
  const std::string bytes = Read("doc.xml");
  EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", 0), 0u);
  EXPECT_EQ(bytes.find("xxx"), std::string::npos);
  EXPECT_NE(bytes.find("site_ip=\"\xE5\x85\xB1\xE4\xBA\xAB\xE7\x9A\x84\xE7\xAB\x99\xE7\x82\xB9\""), std::string::npos);
  // "</Zelvano>\r\n" is 10 + 2 = 12 bytes, so the file must end exactly with the root's end tag
  // and no trailing bytes.
  EXPECT_EQ(bytes.substr(bytes.size() - 12), "</Zelvano>\r\n");

  CSiteDocument read;
  ASSERT_TRUE(read.Load(WinPath("doc.xml")));
  // Serialising the loaded tree must give the file back byte for byte, so the load neither drops
  // nor adds anything.
  EXPECT_EQ(BuildXmlDocumentBytes(read.GetRoot()), bytes);
  EXPECT_EQ(read.GetRemoteSites().at(0).site_ip, u"共享的站点");
  // Only the saved file is present: no temporary or backup file was left beside it.
  EXPECT_EQ(Files(), std::vector<std::string>{"doc.xml"});
}

// A document loaded a second time holds the file's content once, whatever it held before.
TEST_F(DocumentFileTest, LoadingAgainReplacesWhatWasRead) {
  CSiteDocument sites;
  sites.BuildDefaults();
  sites.AddRemoteSite(u"10.0.0.9", 8088, u"bob", u"");
  CAppConfigDocument config;
  config.BuildDefaults();
  CTaskDocument tasks;
  // The result of loading a missing path is not checked; the task added afterwards must still be
  // accepted.
  tasks.Load(WinPath("missing.xml"));
  ASSERT_TRUE(tasks.AddDownloadTask(u"10.0.0.9", u"a.txt", u"D:\\share\\a.txt"));
  struct Case {
    const char* file;
    std::function<bool(const CString&)> save;
    std::function<bool(const CString&)> load;
  };
  // Each load lambda also saves to again.xml, so the comparison below sees what the document holds
  // right after the load.
  const std::vector<Case> cases = {
      {"sites.xml", [&](const CString& p) { return sites.SaveXmlDocument(p); },
       [&](const CString& p) { return sites.Load(p) && sites.SaveXmlDocument(WinPath("again.xml")); }},
      {"config.xml", [&](const CString& p) { return config.SaveXmlDocument(p); },
       [&](const CString& p) { return config.Load(p) && config.SaveXmlDocument(WinPath("again.xml")); }},
      {"tasks.xml", [&](const CString& p) { return tasks.SaveXmlDocument(p); },
       [&](const CString& p) { return tasks.Load(p) && tasks.SaveXmlDocument(WinPath("again.xml")); }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.save(WinPath(c.file))) << c.file;
    ASSERT_TRUE(c.load(WinPath(c.file))) << c.file;
    // A second load of the same file must replace the first; were records appended, again.xml
    // would hold them twice and differ from the file.
    ASSERT_TRUE(c.load(WinPath(c.file))) << c.file;
    EXPECT_EQ(Read("again.xml"), Read(c.file)) << c.file;
  }
}

// A disk that fills up in the middle of a save: the old file stays whole and the failure is reported.
TEST_F(DocumentFileTest, FailedSaveKeepsTheOldFileAndIsLogged) {
  Write("doc.xml", "old contents");
  CAppConfigDocument doc;
  doc.BuildDefaults();

  // The file size limit is dropped to 100 bytes so the save fails partway through writing its
  // data.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 100;
  // SIGXFSZ is ignored so that going over the limit makes the write fail with an error instead of
  // killing the test process.
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved_ok = doc.SaveXmlDocument(WinPath("doc.xml"));
  // The limit and the handler are restored right after the save, before any assertion, so later
  // writes by the test and the log are not cut short.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_FALSE(saved_ok);
  // The old content surviving, with no temporary file left, shows the failed save never touched
  // the target file.
  EXPECT_EQ(Read("doc.xml"), "old contents");
  EXPECT_EQ(Files(), std::vector<std::string>{"doc.xml"}) << "no temporary file is left";
  EXPECT_EQ(NewestLogKind(), LOG_KIND_ERROR);
  EXPECT_NE(NewestLogText().find("doc.xml"), std::string::npos);

  // A directory that does not exist: nothing written, reported.
  const size_t entries = LogEntryCount();
  EXPECT_FALSE(doc.SaveXmlDocument(WinPath("missing/doc.xml")));
  // A missing directory adds exactly one log entry.
  EXPECT_EQ(LogEntryCount(), entries + 1);
  // No path at all (nothing was ever loaded): nothing written, nothing reported.
  EXPECT_FALSE(doc.SaveXmlDocument(u""));
  // An empty path writes nothing and logs nothing, so the count stays at one more than before.
  EXPECT_EQ(LogEntryCount(), entries + 1);
}

// Each document that finds its file unreadable moves it aside, starts as on a first start, and writes
// its new file beside the kept one.
TEST_F(DocumentFileTest, FileThatFailsToLoadIsKeptAside) {
  const std::string secret = dir_.Join("secret.txt");
  Write("secret.txt", "TOP-SECRET");
  std::string deep;
  // Three hundred nested root elements test a deeply nested file.
  for (int i = 0; i < 300; ++i) deep += "<Zelvano hashid=\"" + Tag<TreeRootPayload>() + "\">";
  for (int i = 0; i < 300; ++i) deep += "</Zelvano>";
  // The inputs are an element without its end, a root of another name, an external entity naming a
  // local file, deep nesting, and a control byte in an attribute.
  const std::string hostile[] = {
      "<Zelvano><unclosed></Zelvano>",
      "<?xml version=\"1.0\"?>\r\n<Other hashid=\"" + Tag<TreeRootPayload>() + "\"></Other>\r\n",
      "<?xml version=\"1.0\"?><!DOCTYPE Zelvano [<!ENTITY x SYSTEM \"file://" + secret + "\">]><Zelvano hashid=\"" +
          Tag<TreeRootPayload>() + "\">&x;</Zelvano>",
      deep,
      std::string("<Zelvano a=\"\x02\"/>"),
  };
  const struct {
    const char* name;
    std::function<bool(const CString&)> loadAndSave;  // loads, then saves to the same path
  } documents[] = {
      {"sites",
       [](const CString& path) {
         CSiteDocument doc;
         EXPECT_FALSE(doc.Load(path));
         EXPECT_NE(doc.FindRemoteSites(), nullptr) << "the defaults are built";
         return doc.SaveXmlDocument(path);
       }},
      {"options",
       [](const CString& path) {
         CAppConfigDocument doc;
         EXPECT_FALSE(doc.Load(path));
         EXPECT_EQ(doc.GetServerPort(), 8088) << "the defaults are built";
         EXPECT_EQ(doc.IsModified(), 1);
         return doc.SaveXmlDocument(path);
       }},
      {"tasks",
       [](const CString& path) {
         CTaskDocument doc;
         EXPECT_FALSE(doc.Load(path));
         // After a failed load the task document's root holds two children from its defaults.
         EXPECT_EQ(doc.GetRoot().m_children.size(), 2u);
         EXPECT_EQ(doc.IsModified(), 1);
         return doc.SaveXmlDocument(path);
       }},
  };
  for (const auto& document : documents) {
    for (const std::string& bytes : hostile) {
      SCOPED_TRACE(std::string(document.name) + ": " + bytes.substr(0, 60));
      Write("doc.xml", bytes);
      // The save to the same path succeeds because the unreadable file has already been moved to
      // doc.xml.bad.
      EXPECT_TRUE(document.loadAndSave(WinPath("doc.xml")));
      EXPECT_EQ(Read("doc.xml.bad"), bytes) << "the user's file is kept whole";
      // The entity's target text must never appear in the new file, so the entity was not
      // expanded.
      EXPECT_EQ(Read("doc.xml").find("TOP-SECRET"), std::string::npos);
      EXPECT_EQ(NewestLogKind(), LOG_KIND_ERROR);
      // Removing the backup lets the next case's backup be named doc.xml.bad again instead of
      // doc.xml.bad2.
      std::filesystem::remove(dir_.Join("doc.xml.bad"));
    }
  }

  // An earlier backup is never replaced.
  Write("doc.xml", "first bad");
  Write("doc.xml.bad", "older backup");
  CSiteDocument doc;
  EXPECT_FALSE(doc.Load(WinPath("doc.xml")));
  EXPECT_EQ(Read("doc.xml.bad"), "older backup");
  // With doc.xml.bad taken, the backup goes to the next free name, doc.xml.bad2.
  EXPECT_EQ(Read("doc.xml.bad2"), "first bad");
}

TEST_F(DocumentFileTest, FileThatCannotBeMovedAsideIsNeverWrittenOver) {
  Write("doc.xml", "bad");
  Write("doc.xml.bad", "");
  // doc.xml.bad and doc.xml.bad2 through doc.xml.bad100 all exist, so the load finds none of these
  // names free to move the file to.
  for (int n = 2; n <= 100; ++n) Write("doc.xml.bad" + std::to_string(n), "");
  CAppConfigDocument doc;
  EXPECT_FALSE(doc.Load(WinPath("doc.xml")));
  EXPECT_EQ(NewestLogKind(), LOG_KIND_ERROR);
  // The file could not be kept aside, so a save to its path is refused and the unreadable content
  // stays in place.
  EXPECT_FALSE(doc.SaveXmlDocument(WinPath("doc.xml")));
  EXPECT_EQ(Read("doc.xml"), "bad");
  EXPECT_TRUE(doc.SaveXmlDocument(WinPath("other.xml"))) << "other paths are written as usual";
}

TEST_F(DocumentFileTest, MissingFileIsNotAFailedLoad) {
  const size_t entries = LogEntryCount();
  CSiteDocument doc;
  // A missing file makes Load return false, yet it is no failure: no defaults, no log entry, no
  // backup.
  EXPECT_FALSE(doc.Load(WinPath("missing.xml")));
  EXPECT_TRUE(doc.GetRoot().m_children.empty());
  EXPECT_EQ(LogEntryCount(), entries);
  EXPECT_FALSE(Exists("missing.xml.bad"));
}

// The id of a process that has ended.
pid_t EndedProcess() {
  // The child exits at once and waitpid reaps it, so the id returned is that of a process no
  // longer running.
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

// A save cut short by a crash leaves its temporary file; the next start (the load of the document) or
// the next save of that file removes it. Those of a running process and other files stay.
TEST_F(DocumentFileTest, TemporaryFilesOfInterruptedSavesAreRemoved) {
  const struct {
    const char* file;
    std::function<void(const CString&)> start;
  } documents[] = {
      {"RemoteSite.xml", [](const CString& path) { CSiteDocument().Load(path); }},
      {"appconfig.xml", [](const CString& path) { CAppConfigDocument().Load(path); }},
      {"client_task.xml", [](const CString& path) { CTaskDocument().Load(path); }},
      {"downloaded.dat", [](const CString& path) { CDownloadedFileList().Serialize(0, path); }},
      {"first.xml",
       [](const CString& path) {  // no file yet, so no load: its first save
         EXPECT_TRUE(CTaskDocument().SaveXmlDocument(path));
       }},
  };
  const std::string ended = std::to_string(EndedProcess());
  // The test process's parent is still running, so its id stands for a live process.
  const std::string running = std::to_string(getppid());
  for (const auto& document : documents) {
    SCOPED_TRACE(document.file);
    const std::string name = document.file;
    // Every name but first.xml is given a valid file first, so its start is an ordinary load; the
    // download list uses its own format.
    if (name != "first.xml") {
      CAppConfigDocument valid;
      valid.BuildDefaults();
      CDownloadedFileList empty;
      ASSERT_TRUE(name == "downloaded.dat" ? empty.Serialize(1, WinPath(name)) : valid.SaveXmlDocument(WinPath(name)));
    }
    // A crashed save's file is named "." + name + ".tmp" + pid + "-" + number, for example
    // ".appconfig.xml.tmp4242-0" for process 4242.
    const std::string crashed = "." + name + ".tmp" + ended + "-0";
    // Each kept name differs from that form in one way: a live process, no "-number" part, "tmpx"
    // instead of "tmp", or no leading dot.
    const std::string kept[] = {"." + name + ".tmp" + running + "-3", "." + name + ".tmp" + ended,
                                "." + name + ".tmpx" + ended + "-0", name + ".tmp" + ended + "-0"};
    Write(crashed, "half");
    for (const std::string& other : kept) Write(other, "other");
    document.start(WinPath(name));
    EXPECT_FALSE(Exists(crashed));
    for (const std::string& other : kept) EXPECT_EQ(Read(other), "other") << other;
  }
}

}  // namespace
}  // namespace zelvano::testing
