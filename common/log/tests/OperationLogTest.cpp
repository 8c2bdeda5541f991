/*
 * Tests the operation log store against its file. It covers the byte layout of one record,
 * start-up loading of the newest 500 whole records (newest first) from the log file and then its
 * ".1" older file, and batch writing of unsaved entries once memory passes 800. It also covers
 * rotation into the older file, text cutting, Clear, and a memory-only mode used when the file
 * cannot be had or another store already holds it. The fixture gives each test a fresh temporary
 * directory, and helpers build raw record bytes and read a file back oldest first. Some tests fork
 * a child or run the holder program, so that a failing write, a second process or exit-time
 * destruction stays out of this process.
 */
#include "common/log/OperationLog.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace {

using zelvano::testing::ChildProcess;
using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

// Byte size of one stored record; every file offset and size check below is a multiple of it.
constexpr size_t kSize = OperationLogRecord::kSize;

// The entry text "<prefix><n>", e.g. Text("rec ", 7) is "rec 7"; used both to write entries and to
// predict what comes back.
CString Text(const char* prefix, int n) { return CString::FromUtf8(prefix + std::to_string(n)); }

CString RecordText(const OperationLogRecord& record) { return CString(record.text); }

// The bytes of `count` saved records with texts prefix0, prefix1, ...
std::string StoredRecords(const char* prefix, int count) {
  std::string bytes(kSize * count, '\0');
  for (int i = 0; i < count; ++i) {
    OperationLogRecord record;
    // The error kind and a year of 2024 set these stored records apart from entries written during
    // a test, which get the info kind.
    record.kind = LOG_KIND_ERROR;
    record.time.wYear = 2024;
    const CString text = Text(prefix, i);
    // Only the text units are copied; the texts used here stay far shorter than the text field.
    std::copy(text.str().begin(), text.str().end(), record.text);
    // Record i goes at offset i * kSize, so record 0 is the oldest, the order in which the log
    // file keeps them.
    record.Store(reinterpret_cast<uint8_t*>(bytes.data()) + i * kSize);
  }
  return bytes;
}

// The records of a host file, oldest first; fails the test on a partial record.
std::vector<OperationLogRecord> FileRecords(const std::string& host_path) {
  const std::string bytes = ReadHostFile(host_path);
  EXPECT_EQ(bytes.size() % kSize, 0u) << "the file is off the record grid";
  std::vector<OperationLogRecord> records;
  // Only whole records are read; a trailing partial record has already failed the check above and
  // is skipped here.
  for (size_t at = 0; at + kSize <= bytes.size(); at += kSize) {
    records.push_back(OperationLogRecord::Load(reinterpret_cast<const uint8_t*>(bytes.data()) + at));
  }
  return records;
}

// host_ is the log file as the host sees it, path_ the same file in the Windows form the store
// takes, and older_ the file a rotation moves the log to.
class OperationLogTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string host_ = dir_.Join("Corvane.Log");
  CString path_ = HostToWindowsPath(dir_.Join("Corvane.Log"));
  std::string older_ = dir_.Join("Corvane.Log.1");

  // Writes `count` info entries prefix0 .. prefix<count-1> in that order, so the last one written
  // is the newest.
  void WriteMany(COperationLog& log, const char* prefix, int count) {
    for (int i = 0; i < count; ++i) log.Write(Text(prefix, i).GetString(), LOG_KIND_INFO);
  }
};

TEST_F(OperationLogTest, KindTexts) {
  EXPECT_EQ(CString(LogKindText(LOG_KIND_INFO)), CString(u"信息"));
  EXPECT_EQ(CString(LogKindText(LOG_KIND_ERROR)), CString(u"错误"));
  EXPECT_EQ(CString(LogKindText(LOG_KIND_PROBLEM)), CString(u"问题"));
  // Kinds outside 0..2 give an empty text.
  EXPECT_EQ(CString(LogKindText(3)), CString(u""));
  EXPECT_EQ(CString(LogKindText(-1)), CString(u""));
}

TEST_F(OperationLogTest, RecordLayoutInTheFile) {
  OperationLogRecord written;
  {
    COperationLog log(path_);
    ASSERT_TRUE(log.file_ok());
    log.Write(u"A中", LOG_KIND_PROBLEM);
    written = log.records().front();
    // A new entry stays unsaved (1) in memory until a batch or the destructor writes it.
    EXPECT_EQ(written.unsaved, 1u);
  }
  const std::string bytes = ReadHostFile(host_);
  ASSERT_EQ(bytes.size(), kSize);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  // Layout traced here: byte 0 kind, byte 1 zero, bytes 2..17 eight 16-bit little-endian time
  // fields (year at 2, month at 4, milliseconds at 16), text from byte 18, unsaved flag at 420,
  // record end at 424.
  EXPECT_EQ(b[0], LOG_KIND_PROBLEM);
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[2] | (b[3] << 8), written.time.wYear);
  EXPECT_EQ(b[4] | (b[5] << 8), written.time.wMonth);
  EXPECT_EQ(b[16] | (b[17] << 8), written.time.wMilliseconds);
  EXPECT_GE(written.time.wYear, 2024);
  // "A" and the second character as little-endian UTF-16 units, then a zero terminator.
  const uint8_t text[] = {'A', 0, 0x2D, 0x4E, 0, 0};
  EXPECT_EQ(std::memcmp(b + 18, text, sizeof text), 0);
  // Byte 420 lies in this range, so the file copy carries a cleared unsaved flag although the
  // record in memory had 1.
  for (size_t i = 18 + sizeof text; i < 424; ++i) ASSERT_EQ(b[i], 0) << "byte " << i;

  OperationLogRecord unsaved = written;
  uint8_t stored[kSize];
  // Store itself keeps the flag, and only in byte 420: bytes 421..423 stay zero.
  unsaved.Store(stored);
  EXPECT_EQ(stored[420], 1);
  EXPECT_EQ(stored[421] | stored[422] | stored[423], 0);
}

TEST_F(OperationLogTest, LoadsTheLastFiveHundredWholeRecordsNewestFirst) {
  struct Case {
    int stored;
    size_t stray_bytes;
    size_t loaded;
    int newest;
    int oldest;
  };
  // Third case: 600 records plus 100 stray bytes load as 500, rec 599 down to rec 100; the partial
  // tail is ignored.
  const Case cases[] = {{300, 0, 300, 299, 0}, {1000, 0, 500, 999, 500}, {600, 100, 500, 599, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    WriteHostFile(host_, StoredRecords("rec ", c.stored) + std::string(c.stray_bytes, '\x7f'));
    COperationLog log(path_);
    ASSERT_TRUE(log.file_ok());
    ASSERT_EQ(log.records().size(), c.loaded);
    EXPECT_EQ(RecordText(log.records().front()), Text("rec ", c.newest));
    EXPECT_EQ(RecordText(log.records().back()), Text("rec ", c.oldest));
    EXPECT_EQ(log.records().front().kind, LOG_KIND_ERROR);
    // Loaded records count as saved, so they are never written again.
    for (const OperationLogRecord& record : log.records()) ASSERT_EQ(record.unsaved, 0u);
  }
}

TEST_F(OperationLogTest, DamagedRecordsLoadTerminatedAndSaved) {
  std::string bytes = StoredRecords("x", 1);
  // Fills the whole text area (bytes 18..417) with no terminator and sets the unsaved byte, to
  // check that loading terminates the text and clears the flag.
  std::memset(bytes.data() + 18, 'Q', 400);
  bytes[420] = 1;
  WriteHostFile(host_, bytes);
  {
    COperationLog log(path_);
    ASSERT_EQ(log.records().size(), 1u);
    // The last text unit is forced to zero, leaving 199 units.
    EXPECT_EQ(log.records().front().text[199], 0);
    EXPECT_EQ(RecordText(log.records().front()).GetLength(), 199);
    EXPECT_EQ(log.records().front().unsaved, 0u);
  }
  // Still one record: the flag stored in the file was not taken as unsaved.
  EXPECT_EQ(ReadHostFile(host_).size(), kSize) << "a loaded record was written again";
}

TEST_F(OperationLogTest, TornTailIsOverwrittenByTheNextBatch) {
  WriteHostFile(host_, StoredRecords("rec ", 600) + std::string(100, '\x7f'));
  {
    COperationLog log(path_);
    // 301 new entries take memory from 500 to 801, which triggers a batch written at offset 600 *
    // kSize over the torn bytes, giving 901 whole records.
    WriteMany(log, "new ", 301);
    EXPECT_EQ(log.records().size(), 500u);
  }
  const std::vector<OperationLogRecord> records = FileRecords(host_);
  ASSERT_EQ(records.size(), 901u);
  EXPECT_EQ(RecordText(records[599]), Text("rec ", 599));
  EXPECT_EQ(RecordText(records[600]), Text("new ", 0));
  EXPECT_EQ(RecordText(records[900]), Text("new ", 300));
}

TEST_F(OperationLogTest, EntryBeyondEightHundredWritesExactlyTheUnsavedOnesOldestFirst) {
  WriteHostFile(host_, StoredRecords("old ", 300));
  COperationLog log(path_);
  // 300 loaded plus 500 new make 800 in memory, still below the batch point.
  WriteMany(log, "new ", 500);
  EXPECT_EQ(ReadHostFile(host_).size(), 300 * kSize) << "written before the batch";
  // The 801st entry writes the 501 unsaved entries (new 0..new 499, then last) oldest first, then
  // memory is cut to the newest 500, last down to new 1.
  log.Write(u"last", LOG_KIND_INFO);

  const std::vector<OperationLogRecord> records = FileRecords(host_);
  ASSERT_EQ(records.size(), 801u);
  EXPECT_EQ(RecordText(records[299]), Text("old ", 299));
  for (int i = 0; i < 500; ++i) ASSERT_EQ(RecordText(records[300 + i]), Text("new ", i));
  EXPECT_EQ(RecordText(records[800]), CString(u"last"));
  for (const OperationLogRecord& record : records) ASSERT_EQ(record.unsaved, 0u);

  ASSERT_EQ(log.records().size(), 500u);
  EXPECT_EQ(RecordText(log.records().front()), CString(u"last"));
  EXPECT_EQ(RecordText(log.records().back()), Text("new ", 1));
  for (const OperationLogRecord& record : log.records()) ASSERT_EQ(record.unsaved, 0u);

  // Memory is at 501 again, below the batch point, so the file keeps 801 records.
  log.Write(u"one more", LOG_KIND_INFO);
  EXPECT_EQ(ReadHostFile(host_).size(), 801 * kSize);
}

TEST_F(OperationLogTest, StartUpLoadsTheNewestFiveHundredFromTheFileThenFromTheOlderFile) {
  struct Case {
    int in_file;
    int in_older;
    size_t loaded;
    const char* newest;
    const char* oldest;
  };
  // First case: the file gives new 449..new 0, and the older file fills the remaining 50 from its
  // end, old 299 down to old 250. Second case: the file alone gives 500, new 599 down to new 100.
  const Case cases[] = {
      {450, 300, 500, "new 449", "old 250"},
      {600, 300, 500, "new 599", "new 100"},
      {0, 300, 300, "old 299", "old 0"},
      {20, 0, 20, "new 19", "new 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in_file) + " + " + std::to_string(c.in_older));
    WriteHostFile(host_, StoredRecords("new ", c.in_file));
    // Each case starts without an older file unless it writes one.
    std::remove(older_.c_str());
    if (c.in_older > 0) WriteHostFile(older_, StoredRecords("old ", c.in_older));
    COperationLog log(path_);
    ASSERT_EQ(log.records().size(), c.loaded);
    EXPECT_EQ(RecordText(log.records().front()), CString::FromUtf8(c.newest));
    EXPECT_EQ(RecordText(log.records().back()), CString::FromUtf8(c.oldest));
    for (const OperationLogRecord& record : log.records()) ASSERT_EQ(record.unsaved, 0u);
  }
}

TEST_F(OperationLogTest, BatchThatPassesTheRotationSizeMovesTheFileToTheOlderOne) {
  const auto texts = [](const std::string& host) {
    const std::vector<OperationLogRecord> records = FileRecords(host);
    if (records.empty()) return std::to_string(0);
    return std::to_string(records.size()) + " " + RecordText(records.front()).ToUtf8() + ".." +
           RecordText(records.back()).ToUtf8();
  };
  const auto file_count = [this] {
    return std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator());
  };
  {
    // Rotation size is 900 records. 801 a-entries batch into the file (801, not past 900), and
    // memory keeps a800..a301. 301 b-entries reach 801 again and batch b0..b300. The file grows to
    // 1102 records, past 900, so it becomes the older file and an empty file takes its place.
    COperationLog log(path_, 900 * kSize);
    WriteMany(log, "a", 801);
    EXPECT_EQ(texts(host_), "801 a0..a800");
    EXPECT_FALSE(std::filesystem::exists(older_)) << "not past the size yet";
    WriteMany(log, "b", 301);
    EXPECT_EQ(texts(host_), "0");
    EXPECT_EQ(texts(older_), "1102 a0..b300");
    // The 301 c-entries batch into the new file. The 602 d-entries batch twice: d0..d300 (602
    // records), then d301..d601 (903, past 900), so the file rotates again and replaces the older
    // file.
    WriteMany(log, "c", 301);
    EXPECT_EQ(texts(host_), "301 c0..c300");
    WriteMany(log, "d", 602);
    EXPECT_EQ(texts(host_), "0");
    EXPECT_EQ(texts(older_), "903 c0..d601") << "the older file was replaced";
    EXPECT_EQ(file_count(), 2);
    // Ten more entries leave memory at 510, below the batch point, so only the destructor writes
    // them.
    WriteMany(log, "e", 10);
    ASSERT_EQ(log.records().size(), 510u);
  }
  EXPECT_EQ(texts(host_), "10 e0..e9");
  EXPECT_EQ(file_count(), 2);

  COperationLog log(path_, 900 * kSize);
  // 10 from the file (e9..e0) plus the newest 490 of the older file's 903 records, d601 down to
  // d112.
  ASSERT_EQ(log.records().size(), 500u);
  EXPECT_EQ(RecordText(log.records().front()), CString(u"e9"));
  EXPECT_EQ(RecordText(log.records().back()), CString(u"d112"));

  // Clear removes the older file and empties the file, so nothing cleared loads at the next start.
  log.Clear();
  EXPECT_FALSE(std::filesystem::exists(older_)) << "cleared entries came back at the next start";
  EXPECT_EQ(ReadHostFile(host_).size(), 0u);
}

TEST_F(OperationLogTest, TextIsCutToOneHundredNinetyNineUnitsAndNullRecordsNothing) {
  COperationLog log(path_);
  const std::u16string exact(199, u'字');
  const std::u16string longer(300, u'x');
  // 199 units fit exactly; the 200th text unit holds the terminator.
  log.Write(exact.c_str(), LOG_KIND_INFO);
  EXPECT_EQ(RecordText(log.records().front()).str(), exact);
  EXPECT_EQ(log.records().front().text[199], 0);
  log.Write(longer.c_str(), LOG_KIND_INFO);
  EXPECT_EQ(RecordText(log.records().front()).str(), longer.substr(0, 199));
  // An empty text still makes an entry; a null pointer makes none.
  log.Write(u"", LOG_KIND_INFO);
  EXPECT_EQ(log.records().size(), 3u);
  log.Write(nullptr, LOG_KIND_INFO);
  EXPECT_EQ(log.records().size(), 3u);
}

TEST_F(OperationLogTest, EntriesSurviveTheStoreAndClearEmptiesTheFile) {
  {
    COperationLog log(path_);
    WriteMany(log, "e", 3);
  }
  {
    COperationLog log(path_);
    ASSERT_EQ(log.records().size(), 3u);
    EXPECT_EQ(RecordText(log.records().front()), CString(u"e2"));
    // The entry written before Clear is dropped with the rest and never reaches the file.
    log.Write(u"dropped", LOG_KIND_INFO);
    log.Clear();
    EXPECT_TRUE(log.records().empty());
    EXPECT_TRUE(log.file_ok());
    EXPECT_EQ(ReadHostFile(host_).size(), 0u);
    // After Clear the store still owns the file, so the destructor writes this entry as the file's
    // only record.
    log.Write(u"after", LOG_KIND_INFO);
  }
  const std::vector<OperationLogRecord> records = FileRecords(host_);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(RecordText(records[0]), CString(u"after"));
}

TEST_F(OperationLogTest, UnopenableFileStillTrimsToTheNewestFiveHundred) {
  // The directory "log" is never created, so the file cannot be opened.
  const std::string missing_dir = dir_.Join("log");
  COperationLog log(HostToWindowsPath(missing_dir + "/Corvane.Log"));
  EXPECT_FALSE(log.file_ok());
  // Without the file the store still trims at the 801st entry, dropping the oldest 301 and leaving
  // m800 down to m301.
  WriteMany(log, "m", 801);
  ASSERT_EQ(log.records().size(), 500u);
  EXPECT_EQ(RecordText(log.records().front()), CString(u"m800"));
  EXPECT_EQ(RecordText(log.records().back()), CString(u"m301"));
  log.Clear();
  EXPECT_FALSE(log.file_ok());
  struct stat info {};
  // Clear did not create the missing directory.
  EXPECT_NE(stat(missing_dir.c_str(), &info), 0);
}

// Two processes on one program directory: the log file belongs to the first, the second keeps its
// entries in memory, and the first's entries reach the file whole.
TEST_F(OperationLogTest, SecondProcessOnTheFileLogsInMemoryAndLeavesTheFirstsEntries) {
  ChildProcess first;
  // The holder process opens the same file, writes 10 entries into its memory and reports that it
  // has the file.
  ASSERT_TRUE(first.Start(OPERATION_LOG_HOLDER, {host_, "10", "first"}));
  EXPECT_EQ(first.output(), "file\nready\n");
  {
    COperationLog second(path_);
    EXPECT_FALSE(second.file_ok());
    WriteMany(second, "second", 20);
    EXPECT_EQ(second.records().size(), 20u);
  }
  // Status 0 means the holder returned from sigwait and its store's destructor ran, which writes
  // its 10 entries.
  const int status = first.Stop();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::vector<OperationLogRecord> records = FileRecords(host_);
  // Exactly ten: the second store's 20 entries lived only in its memory.
  ASSERT_EQ(records.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(RecordText(records[i]), Text("first", i));

  // Once the first process has ended, the file is free again.
  COperationLog next(path_);
  EXPECT_TRUE(next.file_ok());
  EXPECT_EQ(next.records().size(), 10u);
}

// Within one process the file is shared the same way, and a clear keeps it.
TEST_F(OperationLogTest, SecondStoreInTheProcessLogsInMemory) {
  COperationLog first(path_);
  ASSERT_TRUE(first.file_ok());
  COperationLog second(path_);
  EXPECT_FALSE(second.file_ok());
  // Clear on the owner keeps its hold on the file, so a third store is still refused.
  first.Clear();
  EXPECT_TRUE(first.file_ok());
  COperationLog third(path_);
  EXPECT_FALSE(third.file_ok());
}

// Runs `body` in a child process; gives its exit status, or -1 when it did not exit normally.
template <typename Body>
int InChild(Body body) {
  // Flushes all stdio buffers so that output buffered before fork is not written a second time by
  // the child.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    body();
    // _exit skips the atexit handlers and static destructors the child inherited from the test
    // process.
    _exit(0);
  }
  int status = 0;
  // Gives -1 when fork or waitpid failed or the child ended by a signal.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(OperationLogTest, FailedBatchWriteKeepsTheProcessAndTheEntries) {
  const CString path = path_;
  const int status = InChild([&path] {
    // With SIGXFSZ ignored, a write past the size limit fails instead of killing the child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    getrlimit(RLIMIT_FSIZE, &original);
    rlimit small = original;
    // A limit of 10 records, too small for the batch of 801 entries.
    small.rlim_cur = 10 * kSize;
    if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(10);
    {
      COperationLog log(path);
      // The 801st entry triggers the batch, which fails. Exit codes 11 and 12 check that memory
      // was still cut to 500 and that the kept entries remain unsaved.
      for (int i = 0; i < 801; ++i) log.Write(Text("w", i).GetString(), LOG_KIND_INFO);
      if (log.records().size() != 500) _exit(11);
      if (log.records().front().unsaved != 1) _exit(12);
      // The limit is restored before the scope ends, so the destructor can write the 500 unsaved
      // entries w301..w800. The first 301 were dropped from memory and are lost.
      if (setrlimit(RLIMIT_FSIZE, &original) != 0) _exit(13);
    }
    _exit(0);
  });
  ASSERT_EQ(status, 0);
  const std::vector<OperationLogRecord> records = FileRecords(host_);
  ASSERT_EQ(records.size(), 500u) << "the failed batch was not retried at the end";
  EXPECT_EQ(RecordText(records.front()), CString(u"w301"));
  EXPECT_EQ(RecordText(records.back()), CString(u"w800"));
}

TEST_F(OperationLogTest, LockedWritersFromManyThreadsLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 300;
  {
    // Every thread holds the store's lock around each Write; Lock gives 1 when taken.
    CLockedOperationLog log(path_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&log, t] {
        for (int i = 0; i < kEach; ++i) {
          const CString text = FormatText(u"t%d-%d", t, i);
          EXPECT_EQ(log.Lock(), 1);
          log.Write(text.GetString(), LOG_KIND_INFO);
          log.Unlock();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  const std::vector<OperationLogRecord> records = FileRecords(host_);
  ASSERT_EQ(records.size(), size_t{kThreads * kEach});
  // The next expected index per thread: each thread's entries must appear in the file in its own
  // writing order, with none missing.
  int next[kThreads] = {};
  for (const OperationLogRecord& record : records) {
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(RecordText(record).ToUtf8().c_str(), "t%d-%d", &t, &i), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    ASSERT_EQ(i, next[t]++) << "thread " << t << " lost or reordered an entry";
  }
}

// The store of the process: made on first use under the program directory, written at exit, and
// refused after it is gone. Runs in a child so that the singleton never exists in this process.
TEST_F(OperationLogTest, ProcessStoreIsWrittenAtExitAndRefusedAfterwards) {
  // The store needs the log directory under the program directory to exist; it does not create it.
  ASSERT_EQ(mkdir(dir_.Join("log").c_str(), 0755), 0);
  const CString program_dir = HostToWindowsPath(dir_.path());
  const int status = InChild([&program_dir] {
    // Registered before the singleton exists, so this handler runs after the singleton is
    // destroyed at exit. Instance must then throw with that text, giving status 42.
    std::atexit([] {
      try {
        CLockedOperationLog::Instance();
      } catch (const std::logic_error& error) {
        _exit(std::strcmp(error.what(), "Dead Reference Detected") == 0 ? 42 : 2);
      }
      // Reached only if Instance did not throw.
      _exit(3);
    });
    SetModuleDirectoryForTesting(program_dir);
    if (GetOperationLogPath() != program_dir + u"\\log\\Corvane.Log") _exit(4);
    // First use creates the singleton, which writes this entry when it is destroyed at exit.
    WriteOperationLog(u"应用程序启动");
    if (CLockedOperationLog::Instance().records().size() != 1) _exit(5);
    // std::exit, not _exit, so static destructors run and the entry reaches the file.
    std::exit(0);
  });
  EXPECT_EQ(status, 42);
  const std::vector<OperationLogRecord> records = FileRecords(dir_.Join("log/Corvane.Log"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(RecordText(records[0]), CString(u"应用程序启动"));
  EXPECT_EQ(records[0].kind, LOG_KIND_INFO);
}

}  // namespace
