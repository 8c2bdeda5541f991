/*
 * Tests the client task document, which keeps unfinished download and upload task records in two
 * containers of one XML file. Records are keyed by server address, with its ASCII case folded, and
 * by file name; download keys also include the source path. Children of a directory are inserted
 * before the directory's own record, and the lookups must follow every add and remove. The tests
 * also fix the file's exact form, when the modified flag is set and cleared, and how passwords and
 * odd names are stored. They check how Lock, SaveChangesNow and the linked downloaded-files
 * registry keep the file consistent while several threads change and save the document.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "common/text/TextHelpers.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/framework/XmlDocumentFile.h"
#include "xmlconfig/tasks/TaskDocument.h"
#include "xmlconfig/tests/XmlTestSupport.h"

namespace zelvano::testing {
namespace {

class TaskDocumentTest : public XmlConfigTest {
 protected:
  // A document read from a file that holds both containers and nothing else: clean.
  void LoadEmpty(CTaskDocument& doc) {
    // Loading a missing file fails but leaves both empty containers; the file saved from that
    // loads without marking anything modified.
    CTaskDocument fresh;
    fresh.Load(WinPath("missing.xml"));
    ASSERT_TRUE(fresh.SaveXmlDocument(WinPath("empty.xml")));
    ASSERT_TRUE(doc.Load(WinPath("empty.xml")));
    ASSERT_EQ(doc.IsModified(), 0);
  }
  // Every field is set. The file size 3000000000 exceeds INT32_MAX, and the comment mixes
  // non-ASCII text with the address and path, so each update exercises both.
  static void Update(CTaskDocument& doc, const CString& ip, const CString& filename, const CString& source,
                     uint32_t writeCount, int state) {
    doc.UpdateDownloadTask(ip, 8088, u"bob", u"", TASK_DOWNLOAD_FILE, filename, u"c:\\download\\" + filename,
                           3000000000u, 5, 732422, writeCount, source, u"源文件: " + ip + u" " + source, 0, state);
  }
  static std::vector<CString> SourcesOf(CTaskDocument& doc) {
    std::vector<CString> out;
    // Records are read by index, so the vector reflects their order in the download container.
    for (int i = 0; i < doc.GetDownloadTaskCount(); ++i) out.push_back(doc.GetDownloadTask(i)->GetSourceFile());
    return out;
  }
};

TEST_F(TaskDocumentTest, NewFileAndRecordForm) {
  CTaskDocument doc;
  // A missing file returns false but marks the document modified.
  EXPECT_FALSE(doc.Load(WinPath("missing.xml")));
  EXPECT_EQ(doc.IsModified(), 1);
  ASSERT_TRUE(doc.AddDownloadTask(u"10.0.0.5", u"a.txt", u"D:\\share\\a.txt"));
  Update(doc, u"10.0.0.5", u"a.txt", u"D:\\share\\a.txt", 4096, TASK_STATE_PAUSED);
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("client_task.xml")));
  // filesize is written as a signed 32-bit value, 3000000000 - 4294967296 = -1294967296. Reading
  // it back below restores 3000000000 as unsigned.
  EXPECT_EQ(Read("client_task.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<Zelvano hashid=\"" +
                Tag<TreeRootPayload>() +
                "\" >\r\n"
                "<un_finished_d_task hashid=\"" +
                Tag<ClientDownloadTasksPayload>() +
                "\" >\r\n"
                "<client_task hashid=\"" +
                Tag<DownloadTaskInfoPayload>() +
                "\" server_ip=\"10.0.0.5\" server_port=\"8088\" username=\"bob\" password=\"\" task_type=\"403\" "
                "filename=\"a.txt\" save_pathname=\"c:\\download\\a.txt\" filesize=\"-1294967296\" "
                "download_count=\"5\" upload_count=\"0\" block_count=\"732422\" write_count=\"4096\" "
                "read_count=\"0\" "
                "source_file=\"D:\\share\\a.txt\" "
                "comment=\"\xE6\xBA\x90\xE6\x96\x87\xE4\xBB\xB6: 10.0.0.5 D:\\share\\a.txt\" finished=\"0\" "
                "taskstate=\"2\" >\r\n"
                "</client_task>\r\n"
                "</un_finished_d_task>\r\n"
                "<un_finished_u_task hashid=\"" +
                Tag<ClientUploadTasksPayload>() +
                "\" >\r\n"
                "</un_finished_u_task>\r\n"
                "</Zelvano>\r\n");

  CTaskDocument read;
  ASSERT_TRUE(read.Load(WinPath("client_task.xml")));
  const CTaskNode* record = read.GetDownloadTask(0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetFilesize(), 3000000000u);
  EXPECT_EQ(record->GetBlockCount(), 732422u);
  EXPECT_EQ(record->GetWriteCount(), 4096u);
  EXPECT_EQ(record->GetTaskType(), TASK_DOWNLOAD_FILE);
  EXPECT_EQ(record->GetTaskState(), TASK_STATE_PAUSED);
  EXPECT_EQ(record->GetServerPort(), 8088);
  EXPECT_EQ(record->GetSavePathname(), u"c:\\download\\a.txt");
  EXPECT_EQ(record->GetComment(), u"源文件: 10.0.0.5 D:\\share\\a.txt");
}

TEST_F(TaskDocumentTest, KeysAndOrder) {
  CTaskDocument doc;
  LoadEmpty(doc);
  ASSERT_TRUE(doc.AddDownloadTask(u"h", u"setup.exe", u"\\setup.exe"));
  EXPECT_FALSE(doc.AddDownloadTask(u"H", u"setup.exe", u"\\setup.exe")) << "the address folds ASCII case";
  // É and é differ only outside ASCII, so they are separate keys.
  EXPECT_TRUE(doc.AddDownloadTask(u"h", u"É.txt", u"\\É.txt"));
  EXPECT_TRUE(doc.AddDownloadTask(u"h", u"é.txt", u"\\é.txt")) << "other letters are not folded";

  // Records of a directory's entries stand before the directory's own record, in the order added;
  // two files of one name in different folders keep their own records.
  ASSERT_TRUE(doc.AddDownloadTask(u"h", u"dir", u"\\dir"));
  // A child add names its own key, then the parent's address, file name and source path. The
  // parent's address folds case ("H" in the next line), but its file name does not ("DIR" fails),
  // and its source must match.
  EXPECT_TRUE(doc.AddDownloadChildTask(u"h", u"readme.txt", u"\\dir\\a\\readme.txt", u"h", u"dir", u"\\dir"));
  EXPECT_TRUE(doc.AddDownloadChildTask(u"h", u"readme.txt", u"\\dir\\b\\readme.txt", u"H", u"dir", u"\\dir"));
  EXPECT_FALSE(doc.AddDownloadChildTask(u"h", u"x", u"\\x", u"h", u"DIR", u"\\dir"));
  EXPECT_FALSE(doc.AddDownloadChildTask(u"h", u"x", u"\\x", u"h", u"dir", u"\\other"));
  EXPECT_EQ(SourcesOf(doc), (std::vector<CString>{u"\\setup.exe", u"\\É.txt", u"\\é.txt", u"\\dir\\a\\readme.txt",
                                                  u"\\dir\\b\\readme.txt", u"\\dir"}));

  // Update finds the record by address, name and source, so the b copy changes while the a copy
  // keeps write count 0.
  Update(doc, u"h", u"readme.txt", u"\\dir\\b\\readme.txt", 8192, TASK_STATE_PAUSED);
  EXPECT_EQ(doc.FindDownloadTask(u"h", u"readme.txt", u"\\dir\\a\\readme.txt")->GetWriteCount(), 0u);
  EXPECT_EQ(doc.FindDownloadTask(u"h", u"readme.txt", u"\\dir\\b\\readme.txt")->GetWriteCount(), 8192u);
  EXPECT_TRUE(doc.RemoveDownloadTask(u"h", u"readme.txt", u"\\dir\\b\\readme.txt"));
  EXPECT_NE(doc.FindDownloadTask(u"h", u"readme.txt", u"\\dir\\a\\readme.txt"), nullptr);
  EXPECT_FALSE(doc.RemoveDownloadTask(u"h", u"readme.txt", u"\\dir\\b\\readme.txt"));
  // Lookup by source ignores the file name; the address folds case but the path is compared
  // exactly.
  EXPECT_TRUE(doc.FindDownloadTaskBySource(u"H", u"\\dir\\a\\readme.txt"));
  EXPECT_FALSE(doc.FindDownloadTaskBySource(u"h", u"\\DIR\\A\\readme.txt"));
  EXPECT_FALSE(doc.FindDownloadTaskBySource(u"other", u"\\dir\\a\\readme.txt"));

  // Upload records are keyed by address and name; a child add does not look for its own key.
  ASSERT_TRUE(doc.AddUploadTask(u"h", u"up\\d", u"c:\\d"));
  EXPECT_FALSE(doc.AddUploadTask(u"H", u"up\\d", u"c:\\other"));
  // Both children are named up\\d\\f with different sources; upload keys ignore the source, yet
  // the child add does not refuse the duplicate.
  EXPECT_TRUE(doc.AddUploadChildTask(u"h", u"up\\d\\f", u"c:\\d\\f", u"h", u"up\\d"));
  EXPECT_TRUE(doc.AddUploadChildTask(u"h", u"up\\d\\f", u"c:\\d\\f2", u"h", u"up\\d"));
  // With two records under one key, the update reaches only the first, index 0; the second keeps
  // state 0.
  doc.UpdateUploadTask(u"h", 1, u"", u"", TASK_UPLOAD_FILE, u"up\\d\\f", u"", 10, 0, 1, 0, u"c:\\d\\f", u"", 0, 1);
  EXPECT_EQ(doc.GetUploadTask(0)->GetTaskState(), 1);
  EXPECT_EQ(doc.GetUploadTask(1)->GetTaskState(), 0);
  // Remove also takes the first match, so c:\\d\\f2 moves to index 0, still ahead of its parent.
  EXPECT_TRUE(doc.RemoveUploadTask(u"h", u"up\\d\\f"));
  EXPECT_EQ(doc.GetUploadTask(0)->GetSourceFile(), u"c:\\d\\f2");
  EXPECT_EQ(doc.GetUploadTaskCount(), 2);
}

// On a case-sensitive file system A.txt and a.txt are two files: each keeps a record of its own. Only
// a drive letter folds its case.
TEST_F(TaskDocumentTest, NamesDifferingInCaseAreTwoRecords) {
  CTaskDocument doc;
  LoadEmpty(doc);
  ASSERT_TRUE(doc.AddDownloadTask(u"h", u"A.txt", u"\\share\\A.txt"));
  ASSERT_TRUE(doc.AddDownloadTask(u"h", u"a.txt", u"\\share\\a.txt"));
  EXPECT_FALSE(doc.AddDownloadTask(u"h", u"a.txt", u"\\share\\a.txt"));
  Update(doc, u"h", u"a.txt", u"\\share\\a.txt", 4096, TASK_STATE_PAUSED);
  EXPECT_EQ(doc.FindDownloadTask(u"h", u"A.txt", u"\\share\\A.txt")->GetWriteCount(), 0u);
  EXPECT_EQ(doc.FindDownloadTask(u"h", u"a.txt", u"\\share\\a.txt")->GetWriteCount(), 4096u);
  EXPECT_TRUE(doc.FindDownloadTaskBySource(u"h", u"\\share\\A.txt"));
  EXPECT_FALSE(doc.FindDownloadTaskBySource(u"h", u"\\SHARE\\a.txt"));
  EXPECT_TRUE(doc.RemoveDownloadTask(u"h", u"A.txt", u"\\share\\A.txt"));
  EXPECT_EQ(SourcesOf(doc), (std::vector<CString>{u"\\share\\a.txt"}));

  ASSERT_TRUE(doc.AddUploadTask(u"h", u"c:\\upload\\A.txt", u"c:\\A.txt"));
  EXPECT_TRUE(doc.AddUploadTask(u"h", u"c:\\upload\\a.txt", u"c:\\a.txt"));
  // Upload names hold paths, and only their drive letter folds: "C:" matches "c:" while "A.txt"
  // and "a.txt" stay apart.
  EXPECT_FALSE(doc.AddUploadTask(u"h", u"C:\\upload\\a.txt", u"c:\\a.txt")) << "the drive letter folds";
  doc.UpdateUploadTask(u"h", 1, u"", u"", TASK_UPLOAD_FILE, u"C:\\upload\\a.txt", u"", 10, 0, 1, 0, u"c:\\a.txt", u"",
                       0, TASK_STATE_PAUSED);
  EXPECT_EQ(doc.GetUploadTask(0)->GetTaskState(), 0);
  EXPECT_EQ(doc.GetUploadTask(1)->GetTaskState(), TASK_STATE_PAUSED);
  EXPECT_TRUE(doc.RemoveUploadTask(u"h", u"c:\\upload\\A.txt"));
  EXPECT_EQ(doc.GetUploadTask(0)->GetSourceFile(), u"c:\\a.txt");
}

TEST_F(TaskDocumentTest, ContainersAndCounters) {
  CTaskDocument doc;
  LoadEmpty(doc);
  // An update with no matching record neither adds one nor sets the flag.
  Update(doc, u"h", u"none", u"\\none", 1, 1);
  EXPECT_EQ(doc.IsModified(), 0) << "an update without its record changes nothing";
  EXPECT_FALSE(doc.RemoveDownloadTask(u"h", u"none", u"\\none"));
  EXPECT_EQ(doc.GetDownloadTask(-1), nullptr);
  // On an empty container both a negative index and index 0 return null.
  EXPECT_EQ(doc.GetDownloadTask(0), nullptr);

  // A file with only the upload container, an upload record in the download container, and counters
  // that no update sets.
  Write("odd.xml", "<Zelvano hashid=\"" + Tag<TreeRootPayload>() +
                       "\">"
                       "<un_finished_u_task hashid=\"" +
                       Tag<ClientUploadTasksPayload>() +
                       "\">"
                       "<client_task hashid=\"" +
                       Tag<DownloadTaskInfoPayload>() +
                       "\" server_ip=\"h\" filename=\"f\" source_file=\"\\f\" upload_count=\"11\" read_count=\"12\"/>"
                       "<upload_task hashid=\"" +
                       Tag<UploadTaskInfoPayload>() +
                       "\" server_ip=\"h\" filename=\"u\"/>"
                       "</un_finished_u_task></Zelvano>");
  CTaskDocument odd;
  ASSERT_TRUE(odd.Load(WinPath("odd.xml")));
  // A negative index returns null before the container is looked up, so none is created.
  EXPECT_EQ(odd.GetDownloadTask(-1), nullptr);
  EXPECT_EQ(odd.GetRoot().m_children.size(), 1u) << "no container is made for a negative index";
  EXPECT_EQ(odd.IsModified(), 0);
  // The count includes the misplaced client_task, but GetUploadTask returns null for it because it
  // is not an upload record, and null again past the end.
  EXPECT_EQ(odd.GetUploadTaskCount(), 2) << "every child counts";
  EXPECT_EQ(odd.GetUploadTask(0), nullptr) << "but only upload records are returned";
  EXPECT_EQ(odd.GetUploadTask(1)->GetFilename(), u"u");
  EXPECT_EQ(odd.GetUploadTask(2), nullptr);
  EXPECT_EQ(odd.FindUploadTask(u"h", u"f"), nullptr);
  EXPECT_EQ(odd.IsModified(), 0);

  // GetDownloadTaskCount creates the missing download container. It appends it after the upload
  // one and marks the document modified.
  EXPECT_EQ(odd.GetDownloadTaskCount(), 0);
  EXPECT_EQ(odd.IsModified(), 1);
  ASSERT_EQ(odd.GetRoot().m_children.size(), 2u);
  EXPECT_EQ(odd.GetRoot().m_children[1]->GetElementName(), u"un_finished_d_task") << "appended after";

  // upload_count and read_count keep what the file holds through updates.
  CXmlConfigNode* container = odd.GetRoot().m_children[0].get();
  // The client_task is moved by hand into the download container so that the updates below reach
  // it.
  std::unique_ptr<CXmlConfigNode> moved = std::move(container->m_children[0]);
  container->m_children.erase(container->m_children.begin());
  odd.GetDownloadContainer()->m_children.push_back(std::move(moved));
  // Three updates set write counts 0, 1 and 2; the last is written, while the counts no update
  // sets keep 11 and 12 from the file.
  for (int i = 0; i < 3; ++i) Update(odd, u"h", u"f", u"\\f", static_cast<uint32_t>(i), 1);
  ASSERT_TRUE(odd.SaveXmlDocument(WinPath("odd2.xml")));
  const std::string bytes = Read("odd2.xml");
  EXPECT_NE(bytes.find("upload_count=\"11\""), std::string::npos);
  EXPECT_NE(bytes.find("read_count=\"12\""), std::string::npos);
  EXPECT_NE(bytes.find("write_count=\"2\""), std::string::npos);
}

TEST_F(TaskDocumentTest, PasswordsAndPeerNamesAreStoredSafely) {
  CTaskDocument doc;
  LoadEmpty(doc);
  // The name holds a control character, a tab, and the characters <, >, " and &, which XML text
  // must escape.
  const CString odd = u"evil\x01name\t<x>\"&.txt";
  ASSERT_TRUE(doc.AddDownloadTask(u"h", odd, u"\\" + odd));
  doc.UpdateDownloadTask(u"h", 1, u"u", u"task-pass", TASK_DOWNLOAD_FILE, odd, u"c:\\" + odd, 1, 0, 1, 0, u"\\" + odd,
                         odd, 0, TASK_STATE_PAUSED);
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("client_task.xml")));
  // The task password, like the site passwords, is written only in protected form.
  EXPECT_EQ(Read("client_task.xml").find("task-pass"), std::string::npos);

  CTaskDocument read;
  ASSERT_TRUE(read.Load(WinPath("client_task.xml")));
  // Loading the document's own output sets no flag, so neither the odd name nor the protected
  // password causes a rewrite.
  EXPECT_EQ(read.IsModified(), 0);
  const CTaskNode* record = read.GetDownloadTask(0);
  ASSERT_NE(record, nullptr);
  // The \x01, which XML 1.0 cannot hold, comes back as U+FFFD; the tab and the escaped characters
  // come back unchanged.
  EXPECT_EQ(record->GetFilename(), u"evil\uFFFDname\t<x>\"&.txt");
  EXPECT_EQ(record->GetPassword(), u"task-pass");

  // A clear password from an older file gets the document saved, protected.
  Write("clear.xml", "<Zelvano hashid=\"" + Tag<TreeRootPayload>() + "\"><un_finished_d_task hashid=\"" +
                         Tag<ClientDownloadTasksPayload>() + "\"><client_task hashid=\"" +
                         Tag<DownloadTaskInfoPayload>() + "\" password=\"old-clear\"/></un_finished_d_task></Zelvano>");
  CTaskDocument clear;
  ASSERT_TRUE(clear.Load(WinPath("clear.xml")));
  // A clear password from an older file marks the document modified, so the next save writes it
  // protected; in memory it keeps its clear value.
  EXPECT_EQ(clear.IsModified(), 1);
  EXPECT_EQ(clear.GetDownloadTask(0)->GetPassword(), u"old-clear");
}

// Restoring the tasks holds the mutex while the managers' adds take it again on the same thread; any
// other thread waits until both are released.
// A save clears the modified flag, and an update that writes the values a record holds changes
// nothing, so that a tick with nothing new writes no file.
TEST_F(TaskDocumentTest, OnlyChangesMarkTheDocumentModified) {
  CTaskDocument doc;
  LoadEmpty(doc);
  ASSERT_TRUE(doc.AddDownloadTask(u"h", u"a.txt", u"\\a.txt"));
  Update(doc, u"h", u"a.txt", u"\\a.txt", 65536, TASK_STATE_RESUME);
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("saved.xml")));
  EXPECT_EQ(doc.IsModified(), 0) << "a successful save clears the flag";
  // Writing the same values again changes nothing, so a tick that finds no change writes no file.
  Update(doc, u"h", u"a.txt", u"\\a.txt", 65536, TASK_STATE_RESUME);
  EXPECT_EQ(doc.IsModified(), 0) << "the same values again";
  Update(doc, u"h", u"a.txt", u"\\a.txt", 131072, TASK_STATE_RESUME);
  EXPECT_EQ(doc.IsModified(), 1);
  // The save into a folder that does not exist fails and keeps the flag for a later attempt.
  EXPECT_FALSE(doc.SaveXmlDocument(WinPath("missing/saved.xml")));
  EXPECT_EQ(doc.IsModified(), 1) << "a failed save keeps it";
}

// Each record keeps its text between saves: after changes of every kind (a value updated, a record added
// before others, one removed, a password set) the file holds the same bytes as the same records saved
// by a document that never saved before; a record added is told until the save.
TEST_F(TaskDocumentTest, SavesAfterChangesMatchAFreshSave) {
  CTaskDocument doc;
  LoadEmpty(doc);
  for (const char16_t* name : {u"a.txt", u"b.txt", u"c.txt"}) {
    ASSERT_TRUE(doc.AddDownloadTask(u"h", name, CString(u"\\") + name));
    Update(doc, u"h", name, CString(u"\\") + name, 4096, TASK_STATE_PAUSED);
  }
  // HasAddedRecords reports records added since the last save; the save clears it.
  EXPECT_TRUE(doc.HasAddedRecords());
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("first.xml")));
  EXPECT_FALSE(doc.HasAddedRecords());
  Update(doc, u"h", u"b.txt", u"\\b.txt", 8192, TASK_STATE_RESUME);
  ASSERT_TRUE(doc.RemoveDownloadTask(u"h", u"c.txt", u"\\c.txt"));
  // The child n.txt goes before its parent a.txt, as the order checked below shows.
  ASSERT_TRUE(doc.AddDownloadChildTask(u"h", u"n.txt", u"\\n.txt", u"h", u"a.txt", u"\\a.txt"));
  EXPECT_TRUE(doc.HasAddedRecords());
  // This update also sets user and password on a.txt, changing a protected field.
  doc.UpdateDownloadTask(u"h", 1, u"u", u"secret", TASK_DOWNLOAD_FILE, u"a.txt", u"c:\\a.txt", 10, 0, 1, 0, u"\\a.txt",
                         u"", 0, TASK_STATE_PAUSED);
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("second.xml")));

  CTaskDocument fresh;
  ASSERT_TRUE(fresh.Load(WinPath("second.xml")));
  ASSERT_TRUE(fresh.SaveXmlDocument(WinPath("fresh.xml")));
  // Byte equality with a fresh load-and-save shows each record's kept text matches what a document
  // that never saved before would write.
  EXPECT_EQ(Read("second.xml"), Read("fresh.xml"));
  // n.txt stands before its parent a.txt, b.txt follows, and c.txt is gone.
  EXPECT_EQ(SourcesOf(fresh), (std::vector<CString>{u"\\n.txt", u"\\a.txt", u"\\b.txt"}));
  EXPECT_EQ(fresh.FindDownloadTask(u"h", u"b.txt", u"\\b.txt")->GetWriteCount(), 8192u);
  EXPECT_EQ(fresh.FindDownloadTask(u"h", u"a.txt", u"\\a.txt")->GetPassword(), u"secret");
}

// Threads that change their own records and save them with SaveChangesNow, while another thread saves the
// way the tick does: after each call the file holds the caller's change, and at the end every last change
// (no older text written over a newer one). A save that cannot write says so and leaves the document
// modified.
TEST_F(TaskDocumentTest, SavedChangesAreInTheFileWhenTheSaveReturns) {
  CTaskDocument doc;
  LoadEmpty(doc);
  const CString path = WinPath("client_task.xml");
  // Six threads each make 25 changes. Each change writes a higher write count, so a file holding
  // an older count shows as a miss.
  constexpr int kThreads = 6;
  constexpr uint32_t kChanges = 25;
  auto values = [](int thread, uint32_t count) {
    const CString name = CString(u"f") + IntToText(thread);
    // The fields follow UpdateUploadTask's argument order; count goes to the write count, the
    // value read back from the file.
    return TaskRecordValues{
        u"h", 1, u"u", u"p", TASK_UPLOAD_FILE, name, name, 10, 0, 1, count, u"c:\\" + name, u"", 0, TASK_STATE_RUNNING};
  };
  for (int t = 0; t < kThreads; ++t) ASSERT_TRUE(doc.AddUploadTask(values(t, 0)));
  // Returns -1 if the file fails to load and -2 if the thread's record is missing, values no write
  // count here can take.
  auto writeCountInFile = [&path](int thread) -> int64_t {
    CTaskDocument read;
    if (!read.Load(path)) return -1;
    const CTaskNode* record = read.FindUploadTask(u"h", CString(u"f") + IntToText(thread));
    return record == nullptr ? -2 : static_cast<int64_t>(record->GetWriteCount());
  };
  std::atomic<bool> done{false};
  // The tick thread saves under the document's mutex whenever it is modified, racing the changers'
  // own saves.
  std::future<void> ticks = std::async(std::launch::async, [&] {
    while (!done) {
      doc.Lock();
      if (doc.IsModified()) doc.SaveXmlDocument(path);
      doc.Unlock();
    }
  });
  std::vector<std::future<std::vector<int64_t>>> changers;
  for (int t = 0; t < kThreads; ++t) {
    changers.push_back(std::async(std::launch::async, [&, t] {
      std::vector<int64_t> misses;
      for (uint32_t count = 1; count <= kChanges; ++count) {
        doc.Lock();
        // Each change is made under the mutex, and SaveChangesNow is then called without it held.
        doc.UpdateUploadTask(values(t, count));
        doc.Unlock();
        const bool saved = doc.SaveChangesNow(path);
        const int64_t inFile = writeCountInFile(t);
        // A miss is any failed save or a file that does not hold the change just made.
        if (!saved || inFile != count) misses.push_back(inFile);
      }
      return misses;
    }));
  }
  // Every thread must end with no misses; only then is the tick thread stopped.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(changers[t].get(), std::vector<int64_t>{}) << "thread " << t;
  done = true;
  ticks.get();
  // Each record in the file holds 25, its last change, so no save wrote older text over newer.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(writeCountInFile(t), kChanges) << "thread " << t;

  doc.Lock();
  doc.UpdateUploadTask(values(0, kChanges + 1));
  doc.Unlock();
  // SaveChangesNow into a missing folder returns false and keeps the flag; the next call to the
  // real path writes 26.
  EXPECT_FALSE(doc.SaveChangesNow(WinPath("missing/client_task.xml")));
  EXPECT_EQ(doc.IsModified(), 1) << "a failed save keeps the flag";
  EXPECT_TRUE(doc.SaveChangesNow(path));
  EXPECT_EQ(doc.IsModified(), 0);
  EXPECT_EQ(writeCountInFile(0), kChanges + 1);
}

// Whole records go in at once, children in order before their key record; records that name no task
// type (a key written alone) are removed, and the index follows every change.
TEST_F(TaskDocumentTest, WholeRecordsAndUntypedRecords) {
  CTaskDocument doc;
  LoadEmpty(doc);
  // A full record of type TASK_DOWNLOAD_DIR goes in with all its values at once.
  TaskRecordValues dir{u"h", 1, u"u", u"p", TASK_DOWNLOAD_DIR, u"d", u"c:\\dl\\d", 0, 0, 0, 0, u"\\d", u"", 0, 0};
  ASSERT_TRUE(doc.AddDownloadTask(dir));
  EXPECT_FALSE(doc.AddDownloadTask(dir)) << "the key exists";
  // bare is added by key only, so it names no task type.
  ASSERT_TRUE(doc.AddDownloadTask(u"h", u"bare", u"\\bare"));
  std::vector<TaskRecordValues> children;
  for (const char16_t* name : {u"x", u"y"}) {
    TaskRecordValues child = dir;
    child.taskType = TASK_DOWNLOAD_FILE;
    child.filename = name;
    child.sourceFile = CString(u"\\d\\") + name;
    child.filesize = 5;
    children.push_back(child);
  }
  // The children x and y go in, in order, before the record of "d". With an unknown parent,
  // nothing is added and false is returned.
  ASSERT_TRUE(doc.AddDownloadChildTasks(children, u"h", u"d", u"\\d"));
  EXPECT_FALSE(doc.AddDownloadChildTasks(children, u"h", u"none", u"\\none"));
  EXPECT_EQ(SourcesOf(doc), (std::vector<CString>{u"\\d\\x", u"\\d\\y", u"\\d", u"\\bare"}));
  EXPECT_EQ(doc.GetDownloadTask(0)->GetTaskType(), TASK_DOWNLOAD_FILE);
  EXPECT_EQ(doc.GetDownloadTask(1)->GetFilesize(), 5u);
  EXPECT_EQ(doc.GetDownloadTask(2)->GetSavePathname(), u"c:\\dl\\d");

  ASSERT_TRUE(doc.AddUploadTask(u"h", u"up", u"c:\\up"));
  // The two untyped records are bare and the upload record "up", both added by key alone.
  EXPECT_EQ(doc.RemoveUntypedRecords(), 2);
  EXPECT_EQ(SourcesOf(doc), (std::vector<CString>{u"\\d\\x", u"\\d\\y", u"\\d"}));
  EXPECT_EQ(doc.GetUploadTaskCount(), 0);
  EXPECT_EQ(doc.FindDownloadTask(u"h", u"bare", u"\\bare"), nullptr);
  // The key can be added again, so the removal also dropped it from the lookups.
  EXPECT_TRUE(doc.AddDownloadTask(u"h", u"bare", u"\\bare")) << "gone from the index too";
  EXPECT_TRUE(doc.RemoveDownloadTask(u"h", u"y", u"\\d\\y"));
  // After the removal, x is still found with a folded address and y is not.
  EXPECT_NE(doc.FindDownloadTask(u"H", u"x", u"\\d\\x"), nullptr);
  EXPECT_EQ(doc.FindDownloadTask(u"h", u"y", u"\\d\\y"), nullptr);
}

// A document over libxml2's 10 MB default limit loads: it grows with its records.
TEST_F(TaskDocumentTest, LargeDocumentLoads) {
  CTaskDocument doc;
  LoadEmpty(doc);
  // 6000 records with a 2000-unit comment each give 12,000,000 units of comment alone, so the file
  // passes 12 MB.
  const CString comment(std::u16string(2000, u'c'));
  for (int i = 0; i < 6000; ++i) {
    const CString name = CString(u"f") + IntToText(i);
    TaskRecordValues record{u"h",
                            1,
                            u"u",
                            u"p",
                            TASK_DOWNLOAD_FILE,
                            name,
                            u"c:\\dl\\" + name,
                            10,
                            0,
                            1,
                            0,
                            u"\\" + name,
                            comment,
                            0,
                            TASK_STATE_PAUSED};
    ASSERT_TRUE(doc.AddDownloadTask(record));
  }
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("big.xml")));
  ASSERT_GT(Read("big.xml").size(), 12u * 1000 * 1000);
  CTaskDocument loaded;
  ASSERT_TRUE(loaded.Load(WinPath("big.xml")));
  EXPECT_EQ(loaded.GetDownloadTaskCount(), 6000);
  // A failed load would leave a .bad copy; its absence confirms the large file loaded whole.
  EXPECT_FALSE(Exists("big.xml.bad"));
  // The last record added is still found, so the whole container loaded.
  EXPECT_NE(loaded.FindDownloadTask(u"h", u"f5999", u"\\f5999"), nullptr);
}

// A queue of records that leave one by one from its front, as finished tasks do, and some from its
// middle: what is left keeps its order, its positions and its keys, the file holds the same bytes as
// one that never held the removed records, and a document whose records all left has none.
TEST_F(TaskDocumentTest, RecordsRemovedOneByOneLeaveTheRestAsIfNeverAdded) {
  constexpr int kCount = 3000;
  // Only address, type, name and source are set; every other field keeps TaskRecordValues'
  // defaults in both documents.
  const auto record = [](int i) {
    TaskRecordValues values;
    values.serverIp = u"h";
    values.taskType = TASK_DOWNLOAD_FILE;
    values.filename = CString(u"f") + IntToText(i);
    values.sourceFile = u"\\dir\\" + values.filename;
    return values;
  };
  // The first 2100 children are removed, and every seventh after them. From 2100 to 2999 that
  // leaves 900 minus the 129 multiples of 7, so 771 are kept.
  const auto removed = [](int i) { return i < 2100 || i % 7 == 0; };
  CTaskDocument doc;
  LoadEmpty(doc);
  CTaskDocument expected;
  LoadEmpty(expected);
  for (CTaskDocument* d : {&doc, &expected}) ASSERT_TRUE(d->AddDownloadTask(u"h", u"dir", u"\\dir"));
  std::vector<TaskRecordValues> all;
  std::vector<TaskRecordValues> kept;
  for (int i = 0; i < kCount; ++i) {
    all.push_back(record(i));
    if (!removed(i)) kept.push_back(record(i));
  }
  // doc gets all 3000 children and expected only the 771 kept, both before the dir record.
  ASSERT_TRUE(doc.AddDownloadChildTasks(all, u"h", u"dir", u"\\dir"));
  ASSERT_TRUE(expected.AddDownloadChildTasks(kept, u"h", u"dir", u"\\dir"));
  for (int i = 0; i < kCount; ++i) {
    if (removed(i)) {
      // Removals run from the front in order, as finished tasks leave, along with the middle ones
      // at i % 7 == 0.
      ASSERT_TRUE(doc.RemoveDownloadTask(u"h", all[i].filename, all[i].sourceFile)) << i;
    }
  }

  EXPECT_EQ(doc.FindDownloadTask(u"h", u"f2099", u"\\dir\\f2099"), nullptr);
  EXPECT_FALSE(doc.RemoveDownloadTask(u"h", u"f2099", u"\\dir\\f2099"));
  // f2101 is kept, since 2101 % 7 is 1, and the lookup returns its own record, so keys and
  // positions still agree after the removals.
  ASSERT_NE(doc.FindDownloadTask(u"h", u"f2101", u"\\dir\\f2101"), nullptr);
  EXPECT_EQ(doc.FindDownloadTask(u"h", u"f2101", u"\\dir\\f2101")->GetSourceFile(), u"\\dir\\f2101");
  // f2999 is kept (2999 % 7 is 3) and is still found by source.
  EXPECT_TRUE(doc.FindDownloadTaskBySource(u"h", u"\\dir\\f2999"));
  // Entries added later still stand just before their directory's record.
  for (CTaskDocument* d : {&doc, &expected}) {
    ASSERT_TRUE(d->AddDownloadChildTask(u"h", u"late", u"\\dir\\late", u"h", u"dir", u"\\dir"));
    // f0 was removed; adding its key again succeeds, this time as a plain record, not a child.
    ASSERT_TRUE(d->AddDownloadTask(u"h", u"f0", u"\\dir\\f0")) << "a removed key can be added again";
  }
  ASSERT_TRUE(doc.SaveXmlDocument(WinPath("left.xml")));
  ASSERT_TRUE(expected.SaveXmlDocument(WinPath("expected.xml")));
  // Identical bytes show the removed records left nothing behind in the saved text.
  EXPECT_EQ(Read("left.xml"), Read("expected.xml"));
  EXPECT_EQ(SourcesOf(doc), SourcesOf(expected));
  // 771 kept children plus dir, late and f0 make 774.
  ASSERT_EQ(doc.GetDownloadTaskCount(), static_cast<int>(kept.size()) + 3);
  EXPECT_EQ(doc.GetDownloadTask(0)->GetSourceFile(), kept.front().sourceFile);

  std::vector<std::vector<CString>> left;
  for (int i = 0; i < doc.GetDownloadTaskCount(); ++i) {
    const CTaskNode* r = doc.GetDownloadTask(i);
    left.push_back({r->GetServerIp(), r->GetFilename(), r->GetSourceFile()});
  }
  EXPECT_TRUE(doc.HasRecords());
  // Removing every remaining key, as read back from the records, leaves none.
  for (const std::vector<CString>& key : left) ASSERT_TRUE(doc.RemoveDownloadTask(key[0], key[1], key[2]));
  EXPECT_FALSE(doc.HasRecords());
  EXPECT_EQ(doc.GetDownloadTaskCount(), 0);
}

// A finished download is registered and then its record removed, while other threads save the document
// as an upload's first page and the tick do: whenever the task document's file lacks a record, the
// registry's file holds its entry. A registry that cannot be written keeps the record in the file.
TEST_F(TaskDocumentTest, ARecordLeavesTheFileOnlyAfterItsEntryIsInTheRegistrysFile) {
  CTaskDocument doc;
  LoadEmpty(doc);
  CDownloadedFiles registry;
  // The registry and its file are linked to the document; document saves then depend on the
  // registry, as the failing case at the end shows.
  doc.SetDownloadedFiles(&registry, WinPath("downloaded.dat"));
  const CString path = WinPath("client_task.xml");
  constexpr int kFiles = 150;
  const auto source = [](int i) { return CString(u"\\share\\f") + IntToText(i); };
  // Each file's name is its number, and its source is \share\f followed by that number.
  for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(doc.AddDownloadTask(u"h", IntToText(i), source(i)));
  ASSERT_TRUE(doc.SaveXmlDocument(path));

  // The files' records that are gone from the task document's file but whose entries the registry's
  // file lacks; the task document's file is read first, and the registry's only grows.
  const auto lost = [&] {
    CTaskDocument inFile;
    inFile.Lock();
    const bool loaded = inFile.Load(path);
    CDownloadedFileList entries;
    entries.Serialize(0, WinPath("downloaded.dat"));
    std::vector<int> missing;
    // If the task file fails to load, no record counts as missing.
    for (int i = 0; i < kFiles && loaded; ++i) {
      if (!inFile.FindDownloadTaskBySource(u"h", source(i)) && !entries.Contains(u"h", source(i))) {
        missing.push_back(i);
      }
    }
    inFile.Unlock();
    return missing;
  };
  std::atomic<bool> done{false};
  // The saver alternates SaveChangesNow with the check and stops at the first lost record or when
  // told to.
  std::future<std::vector<int>> saver = std::async(std::launch::async, [&] {
    std::vector<int> missing;
    while (!done && missing.empty()) {
      doc.SaveChangesNow(path);
      missing = lost();
    }
    return missing;
  });
  for (int i = 0; i < kFiles; ++i) {
    // Each file is registered under the registry's lock before its task record is removed under
    // the document's; the saver checks that order's result.
    registry.Lock();
    registry.Add(IntToText(i), WinPath("f"), 1, u"h", source(i), u"");
    registry.Unlock();
    doc.Lock();
    doc.RemoveDownloadTask(u"h", IntToText(i), source(i));
    doc.Unlock();
    // Every tenth file also saves the way the tick does, fifteen times for i = 0, 10, ..., 140.
    if (i % 10 == 0) {
      // The tick's way: the registry, then the document under its mutex.
      ASSERT_TRUE(doc.SaveDownloadedFiles());
      doc.Lock();
      EXPECT_TRUE(doc.SaveXmlDocument(path));
      doc.Unlock();
    }
  }
  done = true;
  // No check by the saver found a record gone from the task file without its registry entry.
  EXPECT_EQ(saver.get(), std::vector<int>{});
  EXPECT_TRUE(doc.SaveChangesNow(path));
  EXPECT_EQ(lost(), std::vector<int>{});

  // The registry's directory is gone: neither save drops the next record from the file.
  doc.Lock();
  ASSERT_TRUE(doc.AddDownloadTask(u"h", u"last", u"\\share\\last"));
  ASSERT_TRUE(doc.SaveXmlDocument(path));
  doc.Unlock();
  // The registry path now lies in a folder that does not exist, so writing the registry fails.
  doc.SetDownloadedFiles(&registry, WinPath("gone/downloaded.dat"));
  registry.Lock();
  registry.Add(u"last", WinPath("last"), 1, u"h", u"\\share\\last", u"");
  registry.Unlock();
  doc.Lock();
  doc.RemoveDownloadTask(u"h", u"last", u"\\share\\last");
  // With the registry unwritable, the document save fails and keeps the record in the file;
  // SaveChangesNow fails the same way.
  EXPECT_FALSE(doc.SaveXmlDocument(path));
  doc.Unlock();
  EXPECT_FALSE(doc.SaveChangesNow(path));
  EXPECT_NE(Read("client_task.xml").find("last"), std::string::npos);
  // The flag stays set, so the removal is still pending.
  EXPECT_EQ(doc.IsModified(), 1);
  doc.SetDownloadedFiles(&registry, WinPath("downloaded.dat"));
  // Once the registry path is writable again, one save writes both: the record leaves the task
  // file and its entry is in the registry's.
  EXPECT_TRUE(doc.SaveChangesNow(path));
  EXPECT_EQ(Read("client_task.xml").find("last"), std::string::npos);
  CDownloadedFileList entries;
  entries.Serialize(0, WinPath("downloaded.dat"));
  EXPECT_TRUE(entries.Contains(u"h", u"\\share\\last"));
}

TEST_F(TaskDocumentTest, MutexIsReentrantForItsOwner) {
  // Instance returns one shared document, which the free functions below act on.
  CTaskDocument& doc = CTaskDocument::Instance();
  doc.Lock();
  doc.Load(WinPath("missing.xml"));
  ASSERT_TRUE(doc.AddDownloadTask(u"h", u"dir", u"\\dir"));
  for (int i = 0; i < doc.GetDownloadTaskCount(); ++i) {
    const CTaskNode* record = doc.GetDownloadTask(i);
    // These calls run on the thread that holds the mutex. Returning false for the existing key,
    // instead of blocking, shows the mutex lets its owner take it again.
    EXPECT_FALSE(AddDownloadTaskRecord(record->GetServerIp(), record->GetFilename(), record->GetSourceFile()));
  }
  // This thread now holds the lock twice.
  doc.Lock();

  std::future<void> other = std::async(std::launch::async, [&doc] {
    doc.Lock();
    doc.Unlock();
  });
  // The other thread stays blocked after one Unlock and gets through only after the second.
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  doc.Unlock();
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  doc.Unlock();
  EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // With the mutex free, the free functions add, update and remove records in the shared document;
  // the states 4 and 5 show the updates reached the download and upload records.
  EXPECT_TRUE(AddDownloadChildTaskRecord(u"h", u"f", u"\\dir\\f", u"h", u"dir", u"\\dir"));
  UpdateDownloadTaskRecord(u"h", 1, u"", u"", TASK_DOWNLOAD_FILE, u"f", u"", 1, 0, 1, 0, u"\\dir\\f", u"", 0, 4);
  EXPECT_TRUE(AddUploadTaskRecord(u"h", u"u", u"c:\\u"));
  EXPECT_TRUE(AddUploadChildTaskRecord(u"h", u"u\\v", u"c:\\u\\v", u"h", u"u"));
  UpdateUploadTaskRecord(u"h", 1, u"", u"", TASK_UPLOAD_FILE, u"u\\v", u"", 1, 0, 1, 0, u"c:\\u\\v", u"", 0, 5);
  doc.Lock();
  EXPECT_EQ(doc.GetDownloadTask(0)->GetTaskState(), 4);
  EXPECT_EQ(doc.GetUploadTask(0)->GetTaskState(), 5);
  doc.Unlock();
  EXPECT_TRUE(RemoveDownloadTaskRecord(u"h", u"f", u"\\dir\\f"));
  EXPECT_TRUE(RemoveUploadTaskRecord(u"h", u"u\\v"));
}

}  // namespace
}  // namespace zelvano::testing
