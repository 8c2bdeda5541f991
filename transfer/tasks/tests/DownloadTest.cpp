#include <gtest/gtest.h>

#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/SOCK_Acceptor.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <numeric>
#include <optional>
#include <thread>

#include "common/log/OperationLog.h"
#include "common/paths/FileHelpers.h"
#include "common/paths/PathHelpers.h"
#include "platform/sync/Event.h"
#include "tests/support/FakeListView.h"
#include "tests/support/Descriptors.h"
#include "tests/support/LogEntries.h"
#include "tests/support/PrintCString.h"
#include "tests/support/ProcessCpu.h"
#include "tests/support/Wait.h"
#include "transfer/cache/PageFetch.h"
#include "transfer/links/LinkAhead.h"
#include "transfer/protocol/PeerStream.h"
#include "transfer/protocol/PeerTimeouts.h"
#include "transfer/tasks/DirectoryListing.h"
#include "transfer/tasks/DownloadTaskManager.h"
#include "transfer/tasks/TaskEnd.h"
#include "transfer/tasks/tests/TaskFixture.h"
#include "transfer/tasks/tests/TestPeer.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace zelvano::testing {
namespace {

class DownloadTest : public TaskTest {
 protected:
  CDownloadTask* Add(const CString& remote, uint32_t size, const std::string& local) {
    return manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", remote, TASK_DOWNLOAD_FILE, size, WinPath(local));
  }
  // Ticks (the clock moving on) until the manager holds no task.
  bool TickUntilEmpty(IListView* list) {
    return TickUntil(manager_, list, [&] { return manager_.GetTaskCount() == 0; });
  }
  // Ticks until every task left has failed, and `left` of them are.
  bool TickUntilOnlyFailed(IListView* list, int left) {
    return TickUntil(manager_, list, [&] {
      for (int i = 0; i < manager_.GetTaskCount(); ++i) {
        if (manager_.GetTask(i)->GetState() != TASK_STATE_FAILED) return false;
      }
      return manager_.GetTaskCount() == left;
    });
  }
  // Settles until no directory listing is under way or waits to be expanded.
  bool SettleListings(IListView* list) {
    return WaitUntil([&] {
      manager_.SettleEndedTasks(list);
      return !manager_.HasListings();
    });
  }
  static bool Registered(const CString& server_path) {
    CDownloadedFiles& registry = CDownloadedFiles::Instance();
    registry.Lock();
    const bool found = registry.Contains(u"127.0.0.1", server_path);
    registry.Unlock();
    return found;
  }
  static bool HasRecord(const CString& remote) {
    return CTaskDocument::Instance().FindDownloadTaskBySource(u"127.0.0.1", remote);
  }

  TestPeer peer_;
  CDownloadTaskManager manager_;
  FakeListView list_;
};

class DownloadFileTest : public DownloadTest, public ::testing::WithParamInterface<bool> {};

// Several connections, compressed or not: the file arrives whole, then leaves the list and the task
// document and enters the downloaded-files registry.
TEST_P(DownloadFileTest, WholeFileByteIdentical) {
  const bool zip = GetParam();
  const CString remote = zip ? u"C:\\share\\zip.bin" : u"C:\\share\\raw.bin";
  const std::string bytes = PatternBytes(700001, 7);
  peer_.AddFile(remote, bytes);
  peer_.SetCompress(zip);
  Add(remote, static_cast<uint32_t>(bytes.size()), "out.bin");
  EXPECT_TRUE(HasRecord(remote));
  ASSERT_TRUE(TickUntilEmpty(&list_));
  EXPECT_EQ(ReadHostFile(dir_.Join("out.bin")), bytes);
  EXPECT_TRUE(list_.rows.empty());
  EXPECT_FALSE(HasRecord(remote));
  EXPECT_TRUE(Registered(remote));
  EXPECT_EQ(peer_.connections(), 3);
}
INSTANTIATE_TEST_SUITE_P(Zip, DownloadFileTest, ::testing::Bool());

// A resumed task keeps the bytes in the file and asks from the first missing page on. A file shorter
// than the stored resume point is continued from its real end.
TEST_F(DownloadTest, ResumeFromStoredProgress) {
  const std::string bytes = PatternBytes(1000000, 11);
  const struct {
    uint32_t write_count;
    size_t present;
    uint32_t first_page;
  } cases[] = {{131072, 131072, 32}, {131072, 70000, 17}};
  int n = 0;
  for (const auto& c : cases) {
    const CString remote = CString(u"C:\\share\\resume") + IntToText(n) + u".bin";
    const std::string local = "resume" + std::to_string(n++) + ".bin";
    peer_.AddFile(remote, bytes);
    WriteHostFile(dir_.Join(local), bytes.substr(0, c.present));
    const size_t asked_before = peer_.requested_pages().size();
    manager_.RestoreTask(u"127.0.0.1", peer_.port(), u"u", u"p", remote, TASK_DOWNLOAD_FILE, 1000000, WinPath(local),
                         245, c.write_count, u"c", TASK_STATE_RESUME);
    ASSERT_TRUE(TickUntilEmpty(&list_));
    EXPECT_EQ(ReadHostFile(dir_.Join(local)), bytes) << local;
    const std::vector<uint32_t> asked = peer_.requested_pages();
    ASSERT_GT(asked.size(), asked_before);
    EXPECT_EQ(*std::min_element(asked.begin() + static_cast<long>(asked_before), asked.end()), c.first_page);
    EXPECT_EQ(asked.size() - asked_before, PageCountForSize(1000000) - c.first_page) << "each page once";
  }
}

// Lying answers to one page never reach the file: the page is fetched again on a retry, or the task
// fails and keeps its record.
TEST_F(DownloadTest, HostileAnswersNeverCorruptTheFile) {
  const std::string bytes = PatternBytes(300000, 5);
  const uint32_t bad_page = 5;
  const struct {
    const char* name;
    PageAnswer answer;
  } cases[] = {
      {"short", {PageAnswer::Normal, bad_page, 100, std::string(100, 'x'), 0}},
      {"wrong index", {PageAnswer::Normal, bad_page + 1, 4096, std::string(4096, 'x'), 0}},
      {"huge length", {PageAnswer::Normal, bad_page, 0x7FFFFFFF, {}, 0}},
      {"bad zip", {PageAnswer::Normal, bad_page, 4096, std::string(4096, 'x'), 1}},
      {"closed", {PageAnswer::Close, 0, 0, {}, 0}},
  };
  int n = 0;
  for (const auto& c : cases) {
    for (const bool always : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (always ? " always" : " once"));
      const CString remote = CString(u"C:\\share\\hostile") + IntToText(n) + u".bin";
      const std::string local = "hostile" + std::to_string(n++) + ".bin";
      peer_.AddFile(remote, bytes);
      auto lies = std::make_shared<int>(0);
      peer_.SetPageHook([&, lies, always](const CString&, uint32_t index, PageAnswer* answer) {
        if (index != bad_page || (!always && *lies > 0)) return false;
        ++*lies;
        *answer = c.answer;
        return true;
      });
      SetMaxRetry(2);
      CDownloadTask* task = Add(remote, static_cast<uint32_t>(bytes.size()), local);
      if (!always) {
        ASSERT_TRUE(TickUntilEmpty(&list_));
        EXPECT_EQ(ReadHostFile(dir_.Join(local)), bytes);
        continue;
      }
      ASSERT_TRUE(
          TickUntil(manager_, static_cast<IListView*>(nullptr), [&] { return task->GetState() == TASK_STATE_FAILED; }));
      EXPECT_EQ(task->GetInfo()->retries_done, 2);
      manager_.RemoveTask(task);
      EXPECT_TRUE(HasRecord(remote));
      EXPECT_FALSE(Registered(remote));
      // Whatever reached the file is the file's own data.
      const std::string got = ReadHostFile(dir_.Join(local));
      EXPECT_LE(got.size(), bad_page * 4096u);
      EXPECT_EQ(got, bytes.substr(0, got.size()));
    }
  }
  peer_.SetPageHook(nullptr);
}

// A far peer (each answer leaves a round trip after its request) lets the worker's window grow; it
// stops answering once hundreds of requests wait unanswered or half the file went out, takes the
// requests the worker still sends, and closes. Every page in flight goes back to the queue, in order,
// before any fresh page. A second worker, against a peer that reads one request at a time and sends
// header and data in two writes with Nagle's rule on, completes the file byte-identical.
TEST_F(DownloadTest, PagesInFlightReturnWhenThePeerClosesMidWindow) {
  const std::string bytes = PatternBytes(1600 * PEER_PAGE_SIZE + 123, 9);
  const uint32_t page_count = PageCountForSize(bytes.size());
  const CString remote = u"C:\\share\\window.bin";
  constexpr auto kRoundTrip = std::chrono::milliseconds(10);
  constexpr size_t kUnanswered = 300;
  ACE_SOCK_Acceptor acceptor;
  ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1", AF_INET);
  ASSERT_EQ(acceptor.open(any, 1, PF_INET), 0);
  ACE_INET_Addr bound;
  acceptor.get_local_addr(bound);
  size_t unanswered_at_close = 0;
  uint32_t answered = 0;
  std::thread far_peer([&] {
    using Clock = std::chrono::steady_clock;
    ACE_SOCK_Stream stream;
    ACE_Time_Value limit(Scaled(std::chrono::seconds(5)).count() / 1000, 0);
    if (acceptor.accept(stream, nullptr, &limit) != 0) return;
    std::deque<std::pair<uint32_t, Clock::time_point>> waiting;
    std::vector<uint8_t> records(64 * PageRequest::kSize);
    bool answering = true;
    Clock::time_point last_request = Clock::now();
    // Once it stopped answering, it closes when no request came for a while: the worker's window is
    // all out then.
    while (answering || Clock::now() - last_request < std::chrono::milliseconds(200)) {
      const int got = ReceiveRecords(stream, records.data(), PageRequest::kSize, 64, false, std::chrono::seconds(2));
      if (got < 0) break;
      for (int i = 0; i < got; ++i) {
        waiting.emplace_back(PageRequest::PageIndexOf(records.data() + i * PageRequest::kSize), Clock::now());
        last_request = Clock::now();
      }
      answering = answering && waiting.size() < kUnanswered && answered < page_count / 2;
      while (answering && !waiting.empty() && Clock::now() - waiting.front().second >= kRoundTrip) {
        PageHeader header;
        header.page_index = waiting.front().first;
        header.length = PEER_PAGE_SIZE;
        SendRecord(stream, header, std::chrono::seconds(2));
        SendExact(stream, bytes.data() + size_t{header.page_index} * PEER_PAGE_SIZE, PEER_PAGE_SIZE,
                  std::chrono::seconds(2));
        waiting.pop_front();
        ++answered;
      }
      if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    unanswered_at_close = waiting.size();
    // Closed for sending only, then drained: unread requests would turn the close into a reset.
    ACE_OS::shutdown(stream.get_handle(), SHUT_WR);
    while (ReceiveRecord<PageRequest>(stream, std::chrono::seconds(2))) {
    }
    stream.close();
  });
  CLockedBlockCache cache;
  ASSERT_TRUE(cache.Open(WinPath("window.bin"), CACHE_MODE_WRITE, 0));
  cache.SetSizeFresh(static_cast<uint32_t>(bytes.size()));
  std::vector<int> codes;
  const DownloadStatusFn note = [](void* context, int code) {
    static_cast<std::vector<int>*>(context)->push_back(code);
  };
  DownloadWorker(remote, u"127.0.0.1", bound.get_port_number(), u"u", u"p", &cache, note, &codes, 0, 2, 2);
  far_peer.join();
  acceptor.close();
  EXPECT_GT(unanswered_at_close, size_t{CFetchWindow::kMinPages}) << "the window grew";
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), DOWNLOAD_RESULT_PAGE_FAILED);
  EXPECT_EQ(cache.GetBytesReceived(), answered * PEER_PAGE_SIZE);
  {
    // The pages after the answered ones come back first, oldest first, then the fresh ones: every
    // page from the first unanswered one on, each once, in order.
    cache.Lock();
    std::vector<uint32_t> again;
    std::vector<CachePage*> pages;
    while (CachePage* page = cache.NextPageToFetch()) {
      again.push_back(page->page_index);
      pages.push_back(page);
    }
    std::vector<uint32_t> expected(page_count - answered);
    std::iota(expected.begin(), expected.end(), answered);
    EXPECT_EQ(again, expected);
    for (CachePage* page : pages) cache.RequeuePage(page);
    cache.Unlock();
  }
  peer_.SetNoDelay(false);
  peer_.AddFile(remote, bytes);
  codes.clear();
  DownloadWorker(remote, u"127.0.0.1", peer_.port(), u"u", u"p", &cache, note, &codes, 0, 2, 2);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), DOWNLOAD_RESULT_DONE);
  EXPECT_EQ(cache.GetBytesReceived(), bytes.size());
  cache.WriteAllBlocks();
  cache.Close();
  EXPECT_EQ(ReadHostFile(dir_.Join("window.bin")), bytes);
  const std::vector<uint32_t> asked = peer_.requested_pages();
  EXPECT_EQ(asked.size(), page_count - answered) << "each missing page once";
}

// A directory task is replaced by its entries in listing order, nested directories too, each listed
// as soon as the listing before it came back, on threads of their own (no file task runs meanwhile,
// max_mission 0); names that are not one plain component never become tasks; the tree arrives
// byte-identical.
TEST_F(DownloadTest, DirectoryTreeExpandsInListingOrder) {
  const std::string a = PatternBytes(5000, 1), b = PatternBytes(300000, 2), c = PatternBytes(4096, 3);
  peer_.AddListing(
      u"C:\\share\\tree\\",
      {Entry(u"a.txt", true, 5000), Entry(u"..", false, 0), Entry(u"sub", false, 0), Entry(u"x\\..\\..\\esc", true, 1),
       Entry(u"c:esc", true, 1), Entry(u"", false, 0), Entry(u"empty", false, 0), Entry(u"same.txt", true, 300000)});
  peer_.AddListing(u"C:\\share\\tree\\sub\\", {Entry(u"same.txt", true, 4096), Entry(u"zero", true, 0)});
  peer_.AddFile(u"C:\\share\\tree\\a.txt", a);
  peer_.AddFile(u"C:\\share\\tree\\same.txt", b);
  peer_.AddFile(u"C:\\share\\tree\\sub\\same.txt", c);
  std::filesystem::create_directory(dir_.Join("dl"));
  SetMaxMission(0);
  CDownloadTask* root = manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\tree", TASK_DOWNLOAD_DIR,
                                         0, WinPath("dl/tree"));
  ASSERT_TRUE(manager_.InsertRow(&list_, root));
  manager_.OnTimer(&list_);
  ASSERT_TRUE(SettleListings(&list_));

  std::vector<CString> sources;
  for (int i = 0; i < manager_.GetTaskCount(); ++i) sources.push_back(manager_.GetTask(i)->GetInfo()->source_file);
  const std::vector<CString> expected = {u"C:\\share\\tree\\a.txt", u"C:\\share\\tree\\sub\\same.txt",
                                         u"C:\\share\\tree\\sub\\zero", u"C:\\share\\tree\\same.txt"};
  EXPECT_EQ(sources, expected);
  std::vector<CString> rows;
  for (const auto& row : list_.rows) rows.push_back(reinterpret_cast<CDownloadTask*>(row.data)->GetInfo()->source_file);
  EXPECT_EQ(rows, expected);
  EXPECT_FALSE(HasRecord(u"C:\\share\\tree"));

  SetMaxMission(10);
  ASSERT_TRUE(TickUntilEmpty(&list_));
  EXPECT_EQ(ReadHostFile(dir_.Join("dl/tree/a.txt")), a);
  EXPECT_EQ(ReadHostFile(dir_.Join("dl/tree/same.txt")), b);
  EXPECT_EQ(ReadHostFile(dir_.Join("dl/tree/sub/same.txt")), c);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Join("dl/tree/sub/zero")));
  EXPECT_EQ(std::filesystem::file_size(dir_.Join("dl/tree/sub/zero")), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Join("dl/tree/empty")));
  size_t entries = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 8u) << "dl, tree, a.txt, same.txt, sub, sub/same.txt, sub/zero, empty";
}

// A small file's task opens a connection ahead to its peer only for a waiting file of that peer: none
// is left unused after one file, nor after a folder of small files, one or three at a time.
TEST_F(DownloadTest, ConnectionAheadOnlyForAWaitingFileOfThePeer) {
  const struct {
    const char* name;
    int files;
    int max_mission;
  } cases[] = {{"one file", 1, 1}, {"a folder, one at a time", 6, 1}, {"a folder, three at a time", 6, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CString folder = CString::FromUtf8(std::string("C:\\share\\ahead-") + std::to_string(c.files) + "-" +
                                             std::to_string(c.max_mission));
    const std::string local = "ahead-" + std::to_string(c.files) + "-" + std::to_string(c.max_mission);
    std::vector<BrowseEntry> entries;
    for (int i = 0; i < c.files; ++i) {
      const CString name = CString::FromUtf8("f" + std::to_string(i) + ".txt");
      peer_.AddFile(folder + u"\\" + name, PatternBytes(9000, i));
      entries.push_back(Entry(name, true, 9000));
    }
    SetMaxMission(c.max_mission);
    if (c.files == 1) {
      Add(folder + u"\\f0.txt", 9000, local + ".txt");
    } else {
      peer_.AddListing(folder + u"\\", entries);
      std::filesystem::create_directory(dir_.Join("dl"));
      manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", folder, TASK_DOWNLOAD_DIR, 0, WinPath("dl/" + local));
    }
    ASSERT_TRUE(TickUntilEmpty(&list_));
    ACE_SOCK_Stream unused;
    const ACE_Time_Value limit(2);
    EXPECT_FALSE(CLinkAhead::Instance().Take(u"127.0.0.1", peer_.port(), unused, &limit));
    unused.close();
  }
}

// With max_mission 1 only one task runs; the next starts once the first no longer runs.
std::atomic<int> g_worker_ends{0};
void CountWorkerEnd() { ++g_worker_ends; }

// Without any tick: added tasks start at once up to max_mission, each worker's end is told as it
// happens, and settling then lets the finished task leave and the next one start.
TEST_F(DownloadTest, TasksStartWhenAddedAndLeaveOnceTheirWorkersEnd) {
  SetMaxMission(1);
  SetThreadCount(2);
  const std::string first = PatternBytes(300000, 21);
  const std::string second = PatternBytes(5000, 22);
  peer_.AddFile(u"C:\\share\\first.bin", first);
  peer_.AddFile(u"C:\\share\\second.bin", second);
  g_worker_ends = 0;
  SetTaskWorkerEndListener(&CountWorkerEnd);
  CDownloadTask* tasks[2] = {Add(u"C:\\share\\first.bin", static_cast<uint32_t>(first.size()), "first.bin"),
                             Add(u"C:\\share\\second.bin", static_cast<uint32_t>(second.size()), "second.bin")};
  manager_.StartWaitingFileTasks(&list_);
  // The first started at once; on a busy machine it may have finished before this looks.
  const int first_state = tasks[0]->GetState();
  EXPECT_TRUE(first_state == TASK_STATE_RUNNING || first_state == TASK_STATE_FINISHED) << first_state;
  EXPECT_EQ(tasks[1]->GetState(), TASK_STATE_WAITING);

  ASSERT_TRUE(WaitUntil([&] { return g_worker_ends == 2 && tasks[0]->IsFinished(); }));
  manager_.SettleEndedTasks(&list_);
  ASSERT_EQ(manager_.GetTaskCount(), 1);
  EXPECT_EQ(manager_.GetTask(0), tasks[1]);
  EXPECT_EQ(ReadHostFile(dir_.Join("first.bin")), first);
  EXPECT_EQ(tasks[1]->IsStarted(), 1);

  ASSERT_TRUE(WaitUntil([&] { return g_worker_ends == 3 && tasks[1]->IsFinished(); }));
  manager_.SettleEndedTasks(&list_);
  EXPECT_EQ(manager_.GetTaskCount(), 0);
  EXPECT_EQ(ReadHostFile(dir_.Join("second.bin")), second);
  SetTaskWorkerEndListener(nullptr);
}

TEST_F(DownloadTest, MaxMissionLimitsRunningTasks) {
  peer_.SetPageHook([](const CString&, uint32_t, PageAnswer* answer) {
    answer->kind = PageAnswer::Stall;
    return true;
  });
  SetMaxMission(1);
  SetData(1);
  CDownloadTask* tasks[3];
  for (int i = 0; i < 3; ++i) {
    tasks[i] = Add(CString(u"C:\\share\\mm") + IntToText(i), 10000, "mm" + std::to_string(i));
  }
  manager_.OnTimer(&list_);
  EXPECT_EQ(tasks[0]->GetState(), TASK_STATE_RUNNING);
  EXPECT_EQ(tasks[1]->GetState(), TASK_STATE_WAITING);
  manager_.OnTimer(&list_);
  EXPECT_EQ(tasks[1]->GetState(), TASK_STATE_WAITING);
  tasks[0]->Pause();
  manager_.OnTimer(&list_);
  EXPECT_EQ(tasks[1]->GetState(), TASK_STATE_RUNNING);
  EXPECT_EQ(tasks[2]->GetState(), TASK_STATE_WAITING);
  EXPECT_EQ(list_.rows.size(), 3u);
  peer_.SetPageHook(nullptr);
}

// Refused connections are retried `retry` seconds after each failure, max_retry times, also while no
// list is shown; then the task fails.
TEST_F(DownloadTest, RefusedConnectionRetriesThenFails) {
  const HeldLoopbackPort closed;
  ASSERT_NE(closed.port(), 0);
  const u_short closed_port = closed.port();
  SetMaxRetry(2);
  SetRetry(5);
  SetThreadCount(1);
  CDownloadTask* task = manager_.AddTask(u"127.0.0.1", closed_port, u"u", u"p", u"C:\\share\\refused",
                                         TASK_DOWNLOAD_FILE, 10000, WinPath("refused"));
  manager_.OnTimer(nullptr);
  for (int retry = 1; retry <= 2; ++retry) {
    ASSERT_TRUE(WaitUntil([&] { return task->AreWorkersIdle() && task->GetInfo()->pending_retries == 1; }));
    Advance(4999);
    manager_.OnTimer(nullptr);
    EXPECT_EQ(task->GetInfo()->retries_done, retry - 1) << "too early";
    Advance(1);
    manager_.OnTimer(nullptr);
    EXPECT_EQ(task->GetInfo()->retries_done, retry);
  }
  ASSERT_TRUE(WaitUntil([&] { return task->AreWorkersIdle() && task->GetInfo()->pending_retries == 1; }));
  Advance(5000);
  manager_.OnTimer(nullptr);
  EXPECT_EQ(task->GetState(), TASK_STATE_FAILED);
  EXPECT_EQ(task->GetInfo()->retries_done, 2);
  // The failed task lets its file go at the next tick.
  EXPECT_GT(DescriptorsOn(dir_.Join("refused")), 0);
  Advance(1200);
  manager_.OnTimer(nullptr);
  EXPECT_EQ(DescriptorsOn(dir_.Join("refused")), 0);
}

// An empty file is created (an old one emptied) and the task leaves at the next tick.
TEST_F(DownloadTest, ZeroSizeFileFinishesAndLeaves) {
  WriteHostFile(dir_.Join("zero.bin"), "old");
  CDownloadTask* task = Add(u"C:\\share\\zero.bin", 0, "zero.bin");
  EXPECT_EQ(task->Run(), TASK_STATE_WAITING);
  EXPECT_EQ(task->GetState(), TASK_STATE_FINISHED);
  EXPECT_EQ(ReadHostFile(dir_.Join("zero.bin")), "");
  manager_.OnTimer(&list_);
  EXPECT_EQ(manager_.GetTaskCount(), 0);
  EXPECT_TRUE(Registered(u"C:\\share\\zero.bin"));
}

// Pausing stops the workers after the pages they have in flight; the start command restarts the same
// task without reopening the file, and the file completes. The file is larger than the task's cache can
// hold, so that its pages cannot all be in flight when the pause comes.
TEST_F(DownloadTest, PauseThenStartCompletes) {
  const std::string bytes = PatternBytes(12 * 1024 * 1024 + 1000, 9);
  peer_.AddFile(u"C:\\share\\pause.bin", bytes);
  std::atomic<int> served{0};
  CEvent release(true, false);
  peer_.SetPageHook([&](const CString&, uint32_t, PageAnswer*) {
    if (++served >= 40) release.Lock(5000);
    return false;
  });
  CDownloadTask* task = Add(u"C:\\share\\pause.bin", static_cast<uint32_t>(bytes.size()), "pause.bin");
  manager_.OnTimer(&list_);
  ASSERT_TRUE(WaitUntil([&] { return served.load() >= 40; }));
  task->Pause();
  release.SetEvent();
  ASSERT_TRUE(WaitUntil([&] { return task->AreWorkersIdle(); }));
  EXPECT_EQ(task->GetState(), TASK_STATE_PAUSED);
  EXPECT_LT(task->GetBytesDone(), bytes.size());
  peer_.SetPageHook(nullptr);
  task->SetState(TASK_STATE_RESUME);
  ASSERT_TRUE(TickUntilEmpty(&list_));
  EXPECT_EQ(ReadHostFile(dir_.Join("pause.bin")), bytes);
}

// After a resume the speed and the time left count only the bytes of this run, not those the file held
// before; the percentage has the list's one form.
TEST_F(DownloadTest, SpeedAfterAResumeCountsOnlyTheBytesOfThisRun) {
  const CString remote = u"C:\\share\\speed.bin";
  const uint32_t size = 1000000;
  const uint32_t resumed = 200 * 4096;
  const uint32_t pages_this_run = 10;
  const std::string bytes = PatternBytes(size, 13);
  peer_.AddFile(remote, bytes);
  WriteHostFile(dir_.Join("speed.bin"), bytes.substr(0, resumed));
  std::atomic<uint32_t> served{0};
  CEvent release(true, false);
  peer_.SetPageHook([&](const CString&, uint32_t, PageAnswer*) {
    if (++served > pages_this_run) release.Lock(10000);
    return false;
  });
  CDownloadTask* task = manager_.RestoreTask(u"127.0.0.1", peer_.port(), u"u", u"p", remote, TASK_DOWNLOAD_FILE, size,
                                             WinPath("speed.bin"), 245, resumed, u"c", TASK_STATE_RESUME);
  manager_.OnTimer(&list_);
  const uint32_t done = resumed + pages_this_run * 4096;
  ASSERT_TRUE(WaitUntil([&] { return task->GetBytesDone() == done; }));
  Advance(1500);
  manager_.OnTimer(&list_);
  ASSERT_EQ(1u, list_.rows.size());
  const auto& columns = list_.rows[0].columns;
  const uint32_t speed = (done - resumed) * 1000 / 1500;  // over the run's 1.5 seconds
  EXPECT_EQ(FormatSizeText(speed) + u"/s", columns[TASK_COL_SPEED]);
  EXPECT_EQ(FormatDurationText(static_cast<uint32_t>((size - done) * 1000ull / speed)), columns[TASK_COL_REMAINING]);
  EXPECT_EQ(CString(u"86.02%"), columns[TASK_COL_PERCENT]);
  release.SetEvent();
  peer_.SetPageHook(nullptr);
  ASSERT_TRUE(TickUntilEmpty(&list_));
  EXPECT_EQ(ReadHostFile(dir_.Join("speed.bin")), bytes);
}

// The speed and the time left follow the last seconds: a task whose pages stopped coming shows them
// falling, and a paused task shows neither.
TEST_F(DownloadTest, SpeedFollowsTheLastSecondsAndAPausedTaskShowsNone) {
  const CString remote = u"C:\\share\\rate.bin";
  const uint32_t size = 2000000;
  const std::string bytes = PatternBytes(size, 5);
  peer_.AddFile(remote, bytes);
  std::atomic<uint32_t> allowed{10};
  std::atomic<uint32_t> served{0};
  peer_.SetPageHook([&](const CString&, uint32_t, PageAnswer*) {
    while (served.load() >= allowed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++served;
    return false;
  });
  // However the test ends, the hook lets every page through and is taken back before the counters go.
  struct Release {
    TestPeer& peer;
    std::atomic<uint32_t>& allowed;
    ~Release() {
      allowed = UINT32_MAX;
      peer.SetPageHook(nullptr);
    }
  } release{peer_, allowed};
  CDownloadTask* task = Add(remote, size, "rate.bin");
  manager_.OnTimer(&list_);
  const auto columns = [&] { return list_.rows.at(0).columns; };
  const auto tick_after = [&](uint32_t pages) {
    allowed = pages;
    EXPECT_TRUE(WaitUntil([&] { return task->GetBytesDone() == pages * 4096; }));
    Advance(1000);
    manager_.OnTimer(&list_);
  };
  tick_after(10);  // 10 pages in the first second
  EXPECT_EQ(FormatSizeText(40960) + u"/s", columns()[TASK_COL_SPEED]);
  EXPECT_EQ(FormatDurationText(static_cast<uint32_t>((size - 40960) * 1000ull / 40960)), columns()[TASK_COL_REMAINING]);
  for (int second = 0; second < 6; ++second) tick_after(10);  // then none for six seconds
  EXPECT_EQ(FormatSizeText(0) + u"/s", columns()[TASK_COL_SPEED]);
  EXPECT_EQ(CString(), columns()[TASK_COL_REMAINING]);
  tick_after(30);  // 20 pages in one second
  EXPECT_EQ(FormatSizeText(20 * 4096 * 1000 / 5000) + u"/s", columns()[TASK_COL_SPEED]);

  task->Pause();
  allowed = 1000000;
  ASSERT_TRUE(WaitUntil([&] { return task->AreWorkersIdle(); }));
  Advance(100);
  manager_.OnTimer(&list_);
  EXPECT_EQ(CString(), columns()[TASK_COL_SPEED]);
  EXPECT_EQ(CString(), columns()[TASK_COL_REMAINING]);
  EXPECT_EQ(0u, manager_.GetTotalSpeed());
}

// A task whose workers fail tells why in its row and, once, in the operation log: a peer that cannot be
// reached, or one that ends the connection without answering (here: it has no such file).
TEST_F(DownloadTest, RetriedTaskTellsWhyInItsRowAndOnceInTheLog) {
  SetMaxRetry(2);
  const HeldLoopbackPort closed;
  struct Case {
    const char* name;
    int port;
    CString text;
  };
  const std::vector<Case> cases = {
      {"nobody listens", closed.port(), CString().Format(u"连接服务器 127.0.0.1 %d 失败", closed.port())},
      {"refused", peer_.port(), u"服务器拒绝了下载请求: 用户名或密码不对, 没有下载权限, 或者没有这个文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CString name = CString::FromUtf8(std::string("why-") + c.name + ".bin");
    const int logged = LogEntriesWith((u"下载任务 " + name + u" 出错: " + c.text).ToUtf8());
    CDownloadTask* task = manager_.AddTask(u"127.0.0.1", c.port, u"u", u"p", u"C:\\share\\" + name, TASK_DOWNLOAD_FILE,
                                           100000, WinPath(name.ToUtf8()));
    ASSERT_TRUE(TickUntilOnlyFailed(&list_, 1));
    manager_.OnTimer(&list_);
    ASSERT_EQ(1u, list_.rows.size());
    EXPECT_EQ(c.text, list_.rows[0].columns[TASK_COL_COMMENT]);
    EXPECT_EQ(logged + 1, LogEntriesWith((u"下载任务 " + name + u" 出错: " + c.text).ToUtf8()));
    // Refused before its first byte: no empty file is left.
    EXPECT_FALSE(FileExists(WinPath(name.ToUtf8())));
    manager_.RemoveTask(task);
    list_.rows.clear();
  }

  // Once the peer has the file, the start command makes it again and fetches it whole.
  const std::string bytes = PatternBytes(100000, 11);
  peer_.AddFile(u"C:\\share\\later.bin", bytes);
  CDownloadTask* task = manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\later.bin",
                                         TASK_DOWNLOAD_FILE, 100000, WinPath("later.bin"));
  peer_.SetPageHook([](const CString&, uint32_t, PageAnswer* answer) {
    answer->kind = PageAnswer::Close;
    return true;
  });
  ASSERT_TRUE(TickUntilOnlyFailed(&list_, 1));
  manager_.OnTimer(&list_);
  EXPECT_FALSE(FileExists(WinPath("later.bin")));
  peer_.SetPageHook(nullptr);
  task->SetState(TASK_STATE_RESUME);
  ASSERT_TRUE(TickUntilEmpty(&list_));
  EXPECT_EQ(bytes, ReadHostFile(dir_.Join("later.bin")));
}

// Deleting a running task pauses it first: its workers stop taking pages instead of finishing the file,
// and its record stays, paused, with what the file holds.
TEST_F(DownloadTest, DeletingARunningTaskStopsItsTransfer) {
  const std::string bytes = PatternBytes(600000, 17);  // 147 pages
  const CString remote = u"C:\\share\\deleted.bin";
  peer_.AddFile(remote, bytes);
  std::atomic<int> served{0};
  peer_.SetPageHook([&](const CString&, uint32_t, PageAnswer*) {
    ++served;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return false;
  });
  CDownloadTask* task = Add(remote, static_cast<uint32_t>(bytes.size()), "deleted.bin");
  manager_.OnTimer(&list_);
  ASSERT_TRUE(WaitUntil([&] { return served.load() >= 20; }));
  ASSERT_TRUE(manager_.RemoveTask(task));
  EXPECT_LT(served.load(), 100);
  CTaskNode* record = CTaskDocument::Instance().FindDownloadTask(u"127.0.0.1", u"deleted.bin", remote);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetTaskState(), TASK_STATE_PAUSED);
  EXPECT_FALSE(Registered(remote));
  peer_.SetPageHook(nullptr);
}

// A pause or a delete ends the workers' waits on a peer that stopped answering at once, not after the
// data limit: their streams are shut down and the pages under way go back to the queue, so that the
// resumed task still brings the whole file.
TEST_F(DownloadTest, AStopEndsTheWaitOnAStalledPeerAtOnce) {
  // Outlives both rounds: a serving thread may still run the first round's hook after it was replaced.
  std::atomic<int> served{0};
  for (const bool delete_task : {false, true}) {
    SCOPED_TRACE(delete_task ? "delete" : "pause");
    SetData(600);  // far beyond any wait of the test: only the stop can end the receive in time
    const std::string bytes = PatternBytes(2 * 1024 * 1024, 31);
    const CString remote = delete_task ? u"C:\\share\\stall-d.bin" : u"C:\\share\\stall-p.bin";
    const std::string local = delete_task ? "stall-d.bin" : "stall-p.bin";
    peer_.AddFile(remote, bytes);
    served = 0;
    peer_.SetPageHook([&](const CString&, uint32_t, PageAnswer* answer) {
      if (++served > 40) answer->kind = PageAnswer::Stall;
      return served > 40;
    });
    CDownloadTask* task = Add(remote, static_cast<uint32_t>(bytes.size()), local);
    manager_.OnTimer(&list_);
    ASSERT_TRUE(WaitUntil([&] { return served.load() >= 40 + 3; })) << "every worker waits on the peer";
    if (delete_task) {
      // The delete waits for the workers: it returns long before the data limit.
      auto removed = std::async(std::launch::async, [&] { return manager_.RemoveTask(task); });
      ASSERT_EQ(removed.wait_for(zelvano::testing::Scaled(std::chrono::seconds(20))), std::future_status::ready);
      EXPECT_TRUE(removed.get());
      CTaskNode* record = CTaskDocument::Instance().FindDownloadTask(u"127.0.0.1", u"stall-d.bin", remote);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->GetTaskState(), TASK_STATE_PAUSED);
      peer_.SetPageHook(nullptr);
      continue;
    }
    task->Pause();
    ASSERT_TRUE(WaitUntil([&] { return task->AreWorkersIdle(); }));
    EXPECT_EQ(task->GetState(), TASK_STATE_PAUSED);
    EXPECT_LE(task->GetBytesDone(), 40u * 4096);
    peer_.SetPageHook(nullptr);
    task->SetState(TASK_STATE_RESUME);
    ASSERT_TRUE(TickUntilEmpty(&list_));
    EXPECT_EQ(ReadHostFile(dir_.Join(local)), bytes);
  }
}

// While a task runs, a checkpoint stores the bytes already in the file, as a resumable record; the
// record of the stopped task keeps them too. Both count the bytes received as download_count.
TEST_F(DownloadTest, RecordsStoreBytesWrittenAndReceived) {
  const std::string bytes = PatternBytes(300000, 13);
  const CString remote = u"C:\\share\\checkpoint.bin";
  peer_.AddFile(remote, bytes);
  std::atomic<int> served{0};
  peer_.SetPageHook([&](const CString&, uint32_t index, PageAnswer* answer) {
    if (index < 50) {
      ++served;
      return false;
    }
    answer->kind = PageAnswer::Stall;
    return true;
  });
  SetThreadCount(1);
  SetData(1);
  CDownloadTask* task = Add(remote, static_cast<uint32_t>(bytes.size()), "checkpoint.bin");
  manager_.OnTimer(&list_);
  ASSERT_TRUE(WaitUntil([&] { return served.load() == 50; }));
  ASSERT_TRUE(WaitUntil([&] { return task->GetBytesDone() == 50 * 4096u; }));
  // The complete blocks reach the file outside the cache lock, perhaps a moment after they count as
  // received: the checkpoint stores only what is in the file.
  CTaskNode* record = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    manager_.CheckpointTasks();
    record = CTaskDocument::Instance().FindDownloadTask(u"127.0.0.1", u"checkpoint.bin", remote);
    return record != nullptr && record->GetWriteCount() == 3 * 65536u;
  }));
  EXPECT_EQ(record->GetAttr(u"download_count"), IntToText(50 * 4096));
  EXPECT_EQ(record->GetTaskState(), TASK_STATE_RESUME);
  EXPECT_EQ(ReadHostFile(dir_.Join("checkpoint.bin")), bytes.substr(0, 3 * 65536));

  ASSERT_TRUE(manager_.RemoveTask(task));
  record = CTaskDocument::Instance().FindDownloadTask(u"127.0.0.1", u"checkpoint.bin", remote);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetTaskState(), TASK_STATE_PAUSED);
  EXPECT_EQ(record->GetWriteCount(), 3 * 65536u);
  EXPECT_EQ(record->GetAttr(u"download_count"), IntToText(50 * 4096));
  peer_.SetPageHook(nullptr);
}

// A directory whose listing fails is no success: the task stays, failed, with its record, and the start
// command lists it again. Only a peer that closes without a word has an empty directory.
TEST_F(DownloadTest, FailedDirectoryListingKeepsTheTaskFailed) {
  const HeldLoopbackPort closed;
  ASSERT_NE(closed.port(), 0);
  const auto with_count = [](uint32_t count) {
    BrowseReplyHeader header;
    header.count = count;
    const auto bytes = header.Encode();
    return std::string(bytes.begin(), bytes.end());
  };
  struct Case {
    const char* name;
    bool refused;
    std::string reply;
  };
  const Case cases[] = {
      {"closed port", true, {}},
      {"broken header", false, std::string(5, '\1')},
      {"too many entries", false, with_count(PEER_BROWSE_COUNT_CAP + 1)},
      {"entries missing", false, with_count(3)},
  };
  std::filesystem::create_directory(dir_.Join("dl"));
  SetMaxMission(10);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CString remote = CString(u"C:\\share\\broken") + IntToText(n);
    const std::string local = "dl/broken" + std::to_string(n++);
    if (!c.refused) peer_.AddRawListing(AddTrailingBackslash(remote), c.reply);
    CDownloadTask* task = manager_.AddTask(u"127.0.0.1", c.refused ? closed.port() : peer_.port(), u"u", u"p", remote,
                                           TASK_DOWNLOAD_DIR, 0, WinPath(local));
    manager_.OnTimer(&list_);
    ASSERT_TRUE(SettleListings(&list_));
    ASSERT_EQ(manager_.GetTaskCount(), 1);
    EXPECT_EQ(task->GetState(), TASK_STATE_FAILED);
    EXPECT_TRUE(HasRecord(remote));
    Advance(1200);
    manager_.OnTimer(&list_);
    ASSERT_EQ(list_.rows.size(), 1u);
    EXPECT_EQ(list_.rows[0].image, TaskStateIcon(TASK_STATE_FAILED));

    // Started again against a peer that lists the directory, it is replaced by its entry.
    peer_.AddListing(AddTrailingBackslash(remote), {Entry(u"f.txt", true, 5)});
    peer_.AddFile(remote + u"\\f.txt", "hello");
    task->GetInfo()->server_port = peer_.port();
    task->SetState(TASK_STATE_RESUME);
    ASSERT_TRUE(TickUntilEmpty(&list_));
    EXPECT_FALSE(HasRecord(remote));
    EXPECT_EQ(ReadHostFile(dir_.Join(local + "/f.txt")), "hello");
  }

  // An empty directory: the peer closes without a word.
  peer_.AddRawListing(u"C:\\share\\empty\\", "");
  manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\empty", TASK_DOWNLOAD_DIR, 0,
                   WinPath("dl/empty"));
  manager_.OnTimer(&list_);
  ASSERT_TRUE(SettleListings(&list_));
  EXPECT_EQ(manager_.GetTaskCount(), 0);
  EXPECT_FALSE(HasRecord(u"C:\\share\\empty"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Join("dl/empty")));
}

// A failed task whose port the user corrected reaches the peer when started again: its workers take
// the login from the record each time they start.
TEST_F(DownloadTest, EditedPortReachesTheRestartedWorkers) {
  const std::string bytes = PatternBytes(300000, 21);
  const CString remote = u"C:\\share\\moved.bin";
  peer_.AddFile(remote, bytes);
  const HeldLoopbackPort closed;
  ASSERT_NE(closed.port(), 0);
  SetMaxRetry(0);
  SetThreadCount(1);
  CDownloadTask* task = manager_.AddTask(u"127.0.0.1", closed.port(), u"u", u"p", remote, TASK_DOWNLOAD_FILE,
                                         static_cast<uint32_t>(bytes.size()), WinPath("moved.bin"));
  manager_.OnTimer(nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    Advance(10);
    manager_.OnTimer(nullptr);
    return task->GetState() == TASK_STATE_FAILED;
  }));
  EXPECT_EQ(peer_.connections(), 0);
  {
    CTaskLock lock(*task);
    task->GetInfo()->server_port = peer_.port();
  }
  task->SetState(TASK_STATE_RESUME);
  ASSERT_TRUE(TickUntilEmpty(nullptr));
  EXPECT_EQ(ReadHostFile(dir_.Join("moved.bin")), bytes);
}

// A task whose local file cannot be opened fails at once, with a log entry, instead of waiting for
// ever: no path, a directory in the way, or a path another started task writes (three records of one
// path: the first downloads it).
TEST_F(DownloadTest, TasksThatCannotOpenTheirFileFailWithALogEntry) {
  const std::string bytes = PatternBytes(5000, 31);
  const CString remote = u"C:\\share\\one.bin";
  peer_.AddFile(remote, bytes);
  std::filesystem::create_directory(dir_.Join("a-directory"));
  const int unopened = LogEntriesWith("无法打开文件");
  const int held = LogEntriesWith("文件已被另一个任务使用");
  CDownloadTask* no_path =
      manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", remote, TASK_DOWNLOAD_FILE, 5000, u"");
  CDownloadTask* directory = Add(remote, 5000, "a-directory");
  CDownloadTask* same[3];
  for (CDownloadTask*& task : same) {
    task = manager_.RestoreTask(u"127.0.0.1", peer_.port(), u"u", u"p", remote, TASK_DOWNLOAD_FILE, 5000,
                                WinPath("same.bin"), 2, 0, u"c", TASK_STATE_RESUME);
  }
  manager_.OnTimer(&list_);
  for (CDownloadTask* task : {no_path, directory, same[1], same[2]}) EXPECT_EQ(task->GetState(), TASK_STATE_FAILED);
  EXPECT_EQ(LogEntriesWith("无法打开文件"), unopened + 2);
  EXPECT_EQ(LogEntriesWith("文件已被另一个任务使用"), held + 2);
  ASSERT_TRUE(TickUntilOnlyFailed(&list_, 4));
  EXPECT_EQ(ReadHostFile(dir_.Join("same.bin")), bytes);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Join("a-directory")));
}

// A listed file whose local file exists and is no task's is not written over: its task fails with a log
// entry and the file stays as it is, until the start command, which then downloads it whole. The other
// entries come as usual.
TEST_F(DownloadTest, ListedFileOverAFileOfTheUserWaitsForTheStartCommand) {
  const std::string theirs = PatternBytes(9000, 35);
  const std::string other = PatternBytes(3000, 36);
  // The user's files: one of another size, one of the listed size (which proves nothing).
  const std::string mine = "the user's own text, longer than nothing";
  const std::string same_size(9000, 'u');
  peer_.AddListing(u"C:\\share\\kept\\",
                   {Entry(u"mine.txt", true, 9000), Entry(u"same.txt", true, 9000), Entry(u"new.txt", true, 3000)});
  peer_.AddFile(u"C:\\share\\kept\\mine.txt", theirs);
  peer_.AddFile(u"C:\\share\\kept\\same.txt", theirs);
  peer_.AddFile(u"C:\\share\\kept\\new.txt", other);
  std::filesystem::create_directories(dir_.Join("dl/kept"));
  WriteHostFile(dir_.Join("dl/kept/mine.txt"), mine);
  WriteHostFile(dir_.Join("dl/kept/same.txt"), same_size);
  const int notes = LogEntriesWith("文件已经存在");
  manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\kept", TASK_DOWNLOAD_DIR, 0,
                   WinPath("dl/kept"));
  manager_.OnTimer(&list_);
  ASSERT_TRUE(SettleListings(&list_));
  ASSERT_TRUE(TickUntilOnlyFailed(&list_, 2));
  EXPECT_EQ(LogEntriesWith("文件已经存在"), notes + 2);
  EXPECT_EQ(ReadHostFile(dir_.Join("dl/kept/mine.txt")), mine);
  EXPECT_EQ(ReadHostFile(dir_.Join("dl/kept/same.txt")), same_size);
  EXPECT_EQ(ReadHostFile(dir_.Join("dl/kept/new.txt")), other);

  for (int i = 0; i < manager_.GetTaskCount(); ++i) manager_.GetTask(i)->SetState(TASK_STATE_RESUME);
  ASSERT_TRUE(TickUntilEmpty(&list_));
  EXPECT_EQ(ReadHostFile(dir_.Join("dl/kept/mine.txt")), theirs);
  EXPECT_TRUE(ReadHostFile(dir_.Join("dl/kept/same.txt")) == theirs);
}

// A symbolic link where a listed file would go is the user's entry, whatever it leads to: its task is
// held (failed, with a log entry) and nothing is written through it; a link to a folder is followed,
// and a file in that folder is asked about as usual. The start command then writes the file in place
// of the link, and the file the link led to stays as it was.
TEST_F(DownloadTest, SymbolicLinksWhereFilesGoAreTheUsersEntries) {
  namespace fs = std::filesystem;
  const std::string peers = PatternBytes(20000, 61);
  fs::create_directories(dir_.Join("outside/dir"));
  fs::create_directories(dir_.Join("dl/links"));
  WriteHostFile(dir_.Join("outside/target.txt"), "outside text!");
  WriteHostFile(dir_.Join("outside/dir/old.bin"), "old content");
  fs::create_symlink(dir_.Join("outside/target.txt"), dir_.Join("dl/links/to-file.bin"));
  fs::create_symlink(dir_.Join("outside/nothing.bin"), dir_.Join("dl/links/dangling.bin"));
  fs::create_symlink(dir_.Join("outside/dir"), dir_.Join("dl/links/linked-dir"));
  fs::create_symlink(dir_.Join("outside/dir"), dir_.Join("dl/links/to-dir.bin"));
  const struct {
    const char* local;    // under dl/links
    bool held;            // until the start command
    const char* outside;  // what the entry leads to, under outside
    std::optional<std::string> outside_before;
  } cases[] = {
      {"to-file.bin", true, "target.txt", "outside text!"},
      {"dangling.bin", true, "nothing.bin", std::nullopt},
      {"to-dir.bin", true, nullptr, std::nullopt},
      {"linked-dir/old.bin", true, "dir/old.bin", "old content"},
      {"linked-dir/new.bin", false, "dir/new.bin", std::nullopt},
  };
  peer_.AddListing(u"C:\\share\\links\\", {Entry(u"to-file.bin", true, 20000), Entry(u"dangling.bin", true, 20000),
                                           Entry(u"to-dir.bin", true, 20000), Entry(u"linked-dir", false, 0)});
  peer_.AddListing(u"C:\\share\\links\\linked-dir\\", {Entry(u"old.bin", true, 20000), Entry(u"new.bin", true, 20000)});
  for (const auto& c : cases) {
    std::string remote = std::string("C:\\share\\links\\") + c.local;
    std::replace(remote.begin(), remote.end(), '/', '\\');
    peer_.AddFile(CString::FromUtf8(remote), peers);
  }
  const int notes = LogEntriesWith("文件已经存在");
  manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\links", TASK_DOWNLOAD_DIR, 0,
                   WinPath("dl/links"));
  manager_.OnTimer(&list_);
  ASSERT_TRUE(SettleListings(&list_));
  ASSERT_TRUE(TickUntilOnlyFailed(&list_, 4));
  EXPECT_EQ(LogEntriesWith("文件已经存在"), notes + 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    if (c.outside == nullptr) continue;
    const std::string outside = dir_.Join(std::string("outside/") + c.outside);
    if (c.held) {
      EXPECT_EQ(fs::exists(outside), c.outside_before.has_value());
      if (c.outside_before) {
        EXPECT_EQ(ReadHostFile(outside), *c.outside_before);
      }
    } else {
      EXPECT_TRUE(ReadHostFile(outside) == peers) << "written in the folder the link leads to";
    }
  }

  for (int i = 0; i < manager_.GetTaskCount(); ++i) manager_.GetTask(i)->SetState(TASK_STATE_RESUME);
  ASSERT_TRUE(TickUntilEmpty(&list_));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.local);
    const std::string local = dir_.Join(std::string("dl/links/") + c.local);
    EXPECT_TRUE(ReadHostFile(local) == peers);
    if (std::string(c.local).find('/') == std::string::npos) {
      EXPECT_FALSE(fs::is_symlink(local)) << "the file took the link's place";
      if (c.outside != nullptr) {
        EXPECT_EQ(fs::exists(dir_.Join(std::string("outside/") + c.outside)), c.outside_before.has_value());
      }
      if (c.outside_before) {
        EXPECT_EQ(ReadHostFile(dir_.Join(std::string("outside/") + c.outside)), *c.outside_before);
      }
    }
  }
  EXPECT_TRUE(fs::is_directory(dir_.Join("outside/dir")));
  EXPECT_TRUE(fs::is_symlink(dir_.Join("dl/links/linked-dir")));
}

// A download command's one question: the files of the user that its own file tasks and the listings of
// its directories, sub-folders too, would write over are held, failed and unlogged, until the last of
// those directories is listed; then they are named in one question. No leaves them out with their
// records; yes downloads them. The other files come meanwhile.
TEST_F(DownloadTest, OneQuestionNamesTheFilesOfTheUserInEverySubFolderOnceAllAreListed) {
  const std::string peers = PatternBytes(6000, 41);
  peer_.AddListing(u"C:\\share\\ask\\",
                   {Entry(u"a.txt", true, 6000), Entry(u"b.txt", true, 6000), Entry(u"deep", false, 0)});
  peer_.AddListing(u"C:\\share\\ask\\deep\\", {Entry(u"c.txt", true, 6000), Entry(u"d.txt", true, 6000)});
  for (const char16_t* remote : {u"C:\\share\\top.txt", u"C:\\share\\ask\\a.txt", u"C:\\share\\ask\\b.txt",
                                 u"C:\\share\\ask\\deep\\c.txt", u"C:\\share\\ask\\deep\\d.txt"}) {
    peer_.AddFile(remote, peers);
  }
  const std::string mine = "the user's own text";
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    const std::string root = overwrite ? "yes" : "no";
    std::filesystem::create_directories(dir_.Join(root + "/ask/deep"));
    for (const std::string file : {"top.txt", "ask/a.txt", "ask/deep/c.txt"}) {
      WriteHostFile(dir_.Join(root + "/" + file), mine);
    }
    const int notes = LogEntriesWith("文件已经存在");

    const uint64_t question = manager_.NewOverwriteQuestion();
    CDownloadTask* directory = manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\ask",
                                                TASK_DOWNLOAD_DIR, 0, WinPath(root + "/ask"));
    manager_.JoinOverwriteQuestion(question, directory);
    manager_.AddHeldTask(question, u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\top.txt", 6000,
                         WinPath(root + "/top.txt"));
    EXPECT_FALSE(manager_.TakeOverwriteQuestion().has_value()) << "asked before the folders were listed";
    manager_.OnTimer(&list_);
    ASSERT_TRUE(SettleListings(&list_));
    const std::optional<CDownloadTaskManager::PendingOverwrite> pending = manager_.TakeOverwriteQuestion();
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->paths, (std::vector<CString>{WinPath(root + "/top.txt"), WinPath(root + "/ask/a.txt"),
                                                    WinPath(root + "/ask/deep/c.txt")}));
    EXPECT_FALSE(manager_.TakeOverwriteQuestion().has_value()) << "asked twice";
    EXPECT_EQ(LogEntriesWith("文件已经存在"), notes);
    EXPECT_TRUE(HasRecord(u"C:\\share\\ask\\deep\\c.txt"));

    // The files that write over nothing came without waiting for the answer.
    ASSERT_TRUE(TickUntilOnlyFailed(&list_, 3));
    EXPECT_EQ(ReadHostFile(dir_.Join(root + "/ask/b.txt")), peers);
    EXPECT_EQ(ReadHostFile(dir_.Join(root + "/ask/deep/d.txt")), peers);

    manager_.AnswerOverwriteQuestion(question, overwrite, &list_);
    manager_.StartWaitingFileTasks(&list_);
    ASSERT_TRUE(TickUntilEmpty(&list_));
    for (const std::string file : {"top.txt", "ask/a.txt", "ask/deep/c.txt"}) {
      EXPECT_EQ(ReadHostFile(dir_.Join(root + "/" + file)), overwrite ? peers : mine) << file;
    }
    EXPECT_FALSE(HasRecord(u"C:\\share\\ask\\deep\\c.txt"));
    EXPECT_FALSE(HasRecord(u"C:\\share\\top.txt"));
    EXPECT_TRUE(list_.rows.empty());
  }
}

// Under a directory task of the task document, a listed file in the way is left out only when the
// downloaded-files registry holds it as downloaded from that site and path into that file, at the size
// it has (also in a sub-folder); any other file in the way, of the listed size or not, is the user's: its
// task fails with a log entry and the file stays as it is, as under a directory task a command added.
TEST_F(DownloadTest, RestoredDirectoryLeavesOutOnlyFilesTheRegistryHolds) {
  const std::string peers = PatternBytes(6000, 51);
  const struct {
    const char* file;
    std::optional<std::string> local;  // the local file before the listing
    const char16_t* registered_from;   // the site of its record in the registry, if any
    bool fails_when_restored;
  } files[] = {
      {"done.bin", peers, u"127.0.0.1", false},
      {"same-size.bin", std::string(6000, 'm'), nullptr, true},
      {"same-bytes.bin", peers, nullptr, true},
      {"short.bin", std::string("a part"), nullptr, true},
      {"changed.bin", std::string("changed by the user"), u"127.0.0.1", true},
      {"elsewhere.bin", peers, u"127.0.0.2", true},
      {"new.bin", std::nullopt, nullptr, false},
      {"deep/inner.bin", peers, u"127.0.0.1", false},
      {"deep/unknown.bin", peers, nullptr, true},
  };
  for (const bool restored : {true, false}) {
    SCOPED_TRACE(restored ? "restored" : "added");
    const std::string root = restored ? "restored" : "added";
    const CString remote = CString(u"C:\\share\\") + CString::FromUtf8(root);
    std::vector<BrowseEntry> top{Entry(u"deep", false, 0)};
    std::vector<BrowseEntry> deep;
    std::filesystem::create_directories(dir_.Join(root + "/deep"));
    CDownloadedFiles& registry = CDownloadedFiles::Instance();
    int failing = 0;
    for (const auto& f : files) {
      std::string remote_name = f.file;
      std::replace(remote_name.begin(), remote_name.end(), '/', '\\');
      const size_t slash = remote_name.find('\\');
      const CString name = CString::FromUtf8(slash == std::string::npos ? remote_name : remote_name.substr(slash + 1));
      (slash == std::string::npos ? top : deep).push_back(Entry(name, true, 6000));
      peer_.AddFile(remote + u"\\" + CString::FromUtf8(remote_name), peers);
      if (f.local) WriteHostFile(dir_.Join(root + "/" + f.file), *f.local);
      if (f.registered_from != nullptr) {
        registry.Lock();
        registry.Add(name, WinPath(root + "/" + f.file), 6000, f.registered_from,
                     remote + u"\\" + CString::FromUtf8(remote_name), u"");
        registry.Unlock();
      }
      if (!restored ? f.local.has_value() : f.fails_when_restored) ++failing;
    }
    peer_.AddListing(remote + u"\\", top);
    peer_.AddListing(remote + u"\\deep\\", deep);
    const int notes = LogEntriesWith("文件已经存在");

    if (restored) {
      manager_.RestoreDirectoryTask(u"127.0.0.1", peer_.port(), u"u", u"p", remote, WinPath(root));
    } else {
      manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", remote, TASK_DOWNLOAD_DIR, 0, WinPath(root));
    }
    manager_.OnTimer(&list_);
    ASSERT_TRUE(SettleListings(&list_));
    ASSERT_TRUE(TickUntilOnlyFailed(&list_, failing));
    EXPECT_EQ(LogEntriesWith("文件已经存在"), notes + failing);
    for (const auto& f : files) {
      SCOPED_TRACE(f.file);
      EXPECT_TRUE(ReadHostFile(dir_.Join(root + "/" + f.file)) == f.local.value_or(peers));
      registry.Lock();
      int registered = 0;
      for (int i = 0; i < registry.GetCount(); ++i) {
        if (registry.GetRecord(i).local_path == WinPath(root + "/" + f.file)) ++registered;
      }
      registry.Unlock();
      EXPECT_EQ(registered, f.registered_from != nullptr || !f.local ? 1 : 0);
    }
    while (manager_.GetTaskCount() > 0) manager_.RemoveTask(manager_.GetTask(0));
    list_.rows.clear();
  }
}

// The task document that the saver of the test writes, and how often it wrote it.
std::string g_saved_tasks_path;
int g_task_saves = 0;
// The saves fail, as on a full disk.
bool g_task_saves_fail = false;

bool SaveTasksForTest() {
  if (g_task_saves_fail) return false;
  CTaskDocument& doc = CTaskDocument::Instance();
  doc.Lock();
  const bool saved = doc.SaveXmlDocument(HostToWindowsPath(g_saved_tasks_path));
  doc.Unlock();
  ++g_task_saves;
  return saved;
}

// A file task makes its file only once its record is on disk, whether a command added the task or a
// listing did; a crash at any moment leaves no file without its record. One save covers the tasks a
// listing added, not one per file.
TEST_F(DownloadTest, FileTasksMakeTheirFilesOnlyOnceTheirRecordsAreOnDisk) {
  const std::string bytes = PatternBytes(5000, 52);
  g_saved_tasks_path = dir_.Join("saved.xml");
  SetTaskRecordSaver(&SaveTasksForTest);
  struct Reset {
    ~Reset() { SetTaskRecordSaver(nullptr); }
  } reset;
  std::atomic<bool> hold{true};
  peer_.SetPageHook([&hold](const CString&, uint32_t, PageAnswer* answer) {
    if (!hold) return false;
    answer->kind = PageAnswer::Stall;
    return true;
  });
  SetData(1);
  SetMaxMission(8);
  const int kListed = 12;
  std::vector<BrowseEntry> entries;
  for (int i = 0; i < kListed; ++i) {
    const CString name = CString(u"f") + IntToText(i) + u".bin";
    entries.push_back(Entry(name, true, 5000));
    peer_.AddFile(u"C:\\share\\saved\\" + name, bytes);
  }
  peer_.AddListing(u"C:\\share\\saved\\", entries);
  peer_.AddFile(u"C:\\share\\one.bin", bytes);
  const struct {
    const char* how;
    CString remote;
    int type;
    std::string local;  // the local file or folder
  } cases[] = {
      {"a command's file task", u"C:\\share\\one.bin", TASK_DOWNLOAD_FILE, "one.bin"},
      {"a listing's file tasks", u"C:\\share\\saved", TASK_DOWNLOAD_DIR, "saved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    hold = true;
    g_task_saves = 0;
    std::remove(g_saved_tasks_path.c_str());
    manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", c.remote, c.type, c.type == TASK_DOWNLOAD_FILE ? 5000 : 0,
                     WinPath(c.local));
    manager_.StartWaitingFileTasks(&list_);
    if (c.type == TASK_DOWNLOAD_DIR) {
      ASSERT_TRUE(SettleListings(&list_));
    }
    // Each file that exists now is held by a task that stalls: a crash now must find its record.
    CTaskDocument saved;
    saved.Lock();
    saved.Load(HostToWindowsPath(g_saved_tasks_path));
    int made = 0;
    for (int i = 0; i < manager_.GetTaskCount(); ++i) {
      const TaskInfo& info = *manager_.GetTask(i)->GetInfo();
      if (info.task_type != TASK_DOWNLOAD_FILE || !FileExists(info.save_pathname)) continue;
      ++made;
      EXPECT_TRUE(saved.FindDownloadTaskBySource(u"127.0.0.1", info.source_file)) << info.source_file.ToUtf8();
    }
    saved.Unlock();
    EXPECT_EQ(made, c.type == TASK_DOWNLOAD_FILE ? 1 : 8);
    hold = false;
    ASSERT_TRUE(TickUntilEmpty(&list_));
    EXPECT_LE(g_task_saves, 2);
  }
  for (int i = 0; i < kListed; ++i) {
    EXPECT_EQ(ReadHostFile(dir_.Join("saved/f" + std::to_string(i) + ".bin")), bytes);
  }
  EXPECT_EQ(ReadHostFile(dir_.Join("one.bin")), bytes);
  peer_.SetPageHook(nullptr);
}

// While its record cannot be saved, a file task waits and its file is not made, through the ticks;
// once a save succeeds it runs.
TEST_F(DownloadTest, AFileTaskWhoseRecordCannotBeSavedWaitsWithoutItsFile) {
  const std::string bytes = PatternBytes(5000, 53);
  g_saved_tasks_path = dir_.Join("saved.xml");
  SetTaskRecordSaver(&SaveTasksForTest);
  struct Reset {
    ~Reset() {
      SetTaskRecordSaver(nullptr);
      g_task_saves_fail = false;
    }
  } reset;
  peer_.AddFile(u"C:\\share\\kept.bin", bytes);
  g_task_saves_fail = true;
  manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\kept.bin", TASK_DOWNLOAD_FILE, 5000,
                   WinPath("kept.bin"));
  manager_.StartWaitingFileTasks(&list_);
  for (int tick = 0; tick < 3; ++tick) manager_.OnTimer(&list_);
  ASSERT_EQ(manager_.GetTaskCount(), 1);
  EXPECT_FALSE(manager_.GetTask(0)->IsStarted());
  EXPECT_EQ(manager_.GetTask(0)->GetState(), TASK_STATE_WAITING);
  EXPECT_FALSE(FileExists(WinPath("kept.bin")));
  g_task_saves_fail = false;
  ASSERT_TRUE(TickUntilEmpty(&list_));
  EXPECT_EQ(ReadHostFile(dir_.Join("kept.bin")), bytes);
}

// Two entries of one listing never write one local file: a repeated name (also one that differs only
// in ASCII case, or a file named like a directory before it) becomes a failed task with a log entry;
// a name with an unpaired surrogate becomes no task at all.
TEST_F(DownloadTest, TwoListedNamesNeverShareOneFile) {
  const std::string dup = PatternBytes(5000, 32);
  const std::string upper = PatternBytes(7000, 33);
  peer_.AddListing(u"C:\\share\\dups\\",
                   {Entry(u"dup.bin", true, 5000), Entry(u"DUP.BIN", true, 7000), Entry(u"dup.bin", true, 5000),
                    Entry(u"both", false, 0), Entry(u"both", true, 3000),
                    Entry(CString(std::u16string{u'x', char16_t(0xD800)}), true, 1)});
  peer_.AddRawListing(u"C:\\share\\dups\\both\\", "");
  peer_.AddFile(u"C:\\share\\dups\\dup.bin", dup);
  peer_.AddFile(u"C:\\share\\dups\\DUP.BIN", upper);
  std::filesystem::create_directory(dir_.Join("dl"));
  const int notes = LogEntriesWith("文件名重复");
  manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\dups", TASK_DOWNLOAD_DIR, 0,
                   WinPath("dl/dups"));
  manager_.OnTimer(&list_);
  ASSERT_TRUE(SettleListings(&list_));
  ASSERT_TRUE(TickUntilOnlyFailed(&list_, 3));
  EXPECT_EQ(LogEntriesWith("文件名重复"), notes + 3);
  EXPECT_EQ(ReadHostFile(dir_.Join("dl/dups/dup.bin")), dup);
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("dl/dups/DUP.BIN")));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Join("dl/dups/both")));
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Join("dl/dups"))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "dup.bin and both";
  CDownloadedFiles& registry = CDownloadedFiles::Instance();
  registry.Lock();
  int registered = 0;
  for (int i = 0; i < registry.GetCount(); ++i) {
    if (registry.GetRecord(i).local_path == WinPath("dl/dups/dup.bin")) ++registered;
  }
  registry.Unlock();
  EXPECT_EQ(registered, 1);
}

// A full disk fails the task (not paused), said once in the log with the file and the system's reason,
// as soon as its workers ended, without a tick; once there is room again the start command resumes it
// and the file comes out whole. The disk is made full by the file size limit.
TEST_F(DownloadTest, FullDiskFailsTheTaskOnceAndItResumesWhenThereIsRoom) {
  const std::string bytes = PatternBytes(1000000, 34);
  const CString remote = u"C:\\share\\full.bin";
  peer_.AddFile(remote, bytes);
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct Restore {
    rlimit limit;
    ~Restore() { setrlimit(RLIMIT_FSIZE, &limit); }
  } restore{old};
  rlimit small = old;
  small.rlim_cur = 300000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int notes = LogEntriesWith("写入文件失败");
  const std::string said = "写入文件失败: " + WinPath("full.bin").ToUtf8() + ", " + std::strerror(EFBIG);
  const int reasons = LogEntriesWith(said);
  CDownloadTask* task = Add(remote, static_cast<uint32_t>(bytes.size()), "full.bin");
  manager_.StartWaitingFileTasks(&list_);
  ASSERT_TRUE(WaitUntil([&] {
    manager_.SettleEndedTasks(&list_);
    return task->GetState() == TASK_STATE_FAILED && task->AreWorkersIdle() && LogEntriesWith(said) > reasons;
  }));
  for (int i = 0; i < 3; ++i) {
    Advance(1200);
    manager_.OnTimer(&list_);
  }
  EXPECT_EQ(task->GetState(), TASK_STATE_FAILED);
  EXPECT_EQ(LogEntriesWith("写入文件失败"), notes + 1);
  EXPECT_EQ(LogEntriesWith(said), reasons + 1);
  // The full disk's file is not held open by the failed task.
  EXPECT_EQ(DescriptorsOn(dir_.Join("full.bin")), 0);

  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  task->SetState(TASK_STATE_RESUME);
  ASSERT_TRUE(TickUntilEmpty(&list_));
  EXPECT_EQ(ReadHostFile(dir_.Join("full.bin")), bytes);
  EXPECT_TRUE(Registered(remote));
}

std::atomic<bool> g_disk_confirms{false};
bool SyncWhenConfirmed(CFile& file) { return g_disk_confirms.load() && file.FlushData(); }

// A checkpoint counts only the bytes the disk confirmed: while the data cannot be forced to the disk
// the record keeps its last count, however much the file was given.
TEST_F(DownloadTest, CheckpointCountsOnlyBytesTheDiskConfirmed) {
  const std::string bytes = PatternBytes(300000, 35);
  const CString remote = u"C:\\share\\synced.bin";
  peer_.AddFile(remote, bytes);
  peer_.SetPageHook([](const CString&, uint32_t index, PageAnswer* answer) {
    if (index < 50) return false;
    answer->kind = PageAnswer::Stall;
    return true;
  });
  g_disk_confirms = false;
  SetCacheDataSyncForTesting(&SyncWhenConfirmed);
  SetThreadCount(1);
  SetData(1);
  CDownloadTask* task = Add(remote, static_cast<uint32_t>(bytes.size()), "synced.bin");
  manager_.OnTimer(&list_);
  // The written count, not the file's size: a worker writes its blocks outside the lock and counts
  // them afterwards.
  ASSERT_TRUE(WaitUntil([&] {
    manager_.CheckpointTasks();
    return task->GetBytesWritten() == 3 * 65536u;
  }));
  EXPECT_EQ(ReadHostFile(dir_.Join("synced.bin")).size(), 3 * 65536u);
  manager_.CheckpointTasks();
  CTaskNode* record = CTaskDocument::Instance().FindDownloadTask(u"127.0.0.1", u"synced.bin", remote);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetWriteCount(), 0u);
  g_disk_confirms = true;
  manager_.CheckpointTasks();
  EXPECT_EQ(record->GetWriteCount(), 3 * 65536u);
  ASSERT_TRUE(manager_.RemoveTask(task));
  SetCacheDataSyncForTesting(nullptr);
  peer_.SetPageHook(nullptr);
}

// A peer that trickles a long listing holds up neither the tick nor the deletion of the task: the
// listing runs on its own thread, ends at one deadline for the whole answer (long before the last
// entry), and is cut off when its task goes.
TEST_F(DownloadTest, TricklingListingHoldsUpNeitherTheTickNorTheStop) {
  constexpr int kEntries = 3000;
  std::vector<BrowseEntry> entries;
  for (int i = 0; i < kEntries; ++i) entries.push_back(Entry(CString(u"f") + IntToText(i), true, 1));
  peer_.AddListing(u"C:\\share\\slow\\", entries);
  peer_.SetEntryDelay(20);
  std::filesystem::create_directory(dir_.Join("dl"));
  const std::chrono::milliseconds io_limit = PeerIoTimeout();
  SetPeerIoTimeout(std::chrono::milliseconds(1500));
  int ticks = 0;
  const auto tick = [&] {
    Advance(1200);
    manager_.OnTimer(&list_);
    manager_.SettleEndedTasks(&list_);
    ++ticks;
  };
  CDownloadTask* task = manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\slow", TASK_DOWNLOAD_DIR,
                                         0, WinPath("dl/slow"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        tick();
        return task->GetState() == TASK_STATE_FAILED;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(20)));
  // A tick that waited for the listing would have been one of very few.
  EXPECT_GE(ticks, 5);
  EXPECT_LT(peer_.entries_sent(), kEntries) << "one deadline for the whole listing";
  EXPECT_EQ(manager_.GetTaskCount(), 1);

  // Started again, and deleted while the peer trickles: the listing is cut off at once.
  SetPeerIoTimeout(std::chrono::milliseconds(60000));
  task->SetState(TASK_STATE_RESUME);
  for (int i = 0; i < 5; ++i) {
    tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(manager_.HasListings());
  auto removed = std::async(std::launch::async, [&] { return manager_.RemoveTask(task); });
  EXPECT_TRUE(WaitUntil([&] { return removed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                        std::chrono::seconds(5)))
      << "the listing was not cut off";
  EXPECT_TRUE(removed.get());
  SetPeerIoTimeout(io_limit);
  peer_.SetEntryDelay(0);
}

std::atomic<int> g_settle_requests{0};
void CountSettleRequest() { ++g_settle_requests; }

// A listing of more entries than one settling adds: the first settling adds as many of them as can
// start (max_mission) and starts them at once, the next one kEntriesPerSettle more, the directory keeps
// its record until its last entry is a task, the owner is asked to settle again, and the entries end
// up in listing order, rows and records alike.
TEST_F(DownloadTest, LargeListingStartsFilesBeforeItsLastEntriesAreTasks) {
  const size_t count = 2 * kEntriesPerSettle + 5;
  std::vector<BrowseEntry> entries;
  for (size_t i = 0; i < count; ++i) entries.push_back(Entry(CString(u"f") + IntToText(static_cast<int>(i)), true, 10));
  peer_.AddListing(u"C:\\share\\big\\", entries);
  std::filesystem::create_directory(dir_.Join("dl"));
  SetMaxMission(2);
  manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\big", TASK_DOWNLOAD_DIR, 0, WinPath("dl/big"));
  manager_.OnTimer(&list_);
  ASSERT_TRUE(WaitUntil([&] { return manager_.GetTask(0)->GetListing()->IsDone(); }));
  g_settle_requests = 0;
  SetTaskWorkerEndListener(&CountSettleRequest);
  manager_.SettleEndedTasks(&list_);
  EXPECT_EQ(manager_.GetTaskCount(), 2 + 1);
  int started = 0;
  for (int i = 0; i < manager_.GetTaskCount(); ++i) started += manager_.GetTask(i)->IsStarted() ? 1 : 0;
  EXPECT_EQ(started, 2);
  EXPECT_TRUE(HasRecord(u"C:\\share\\big"));
  EXPECT_GE(g_settle_requests.load(), 1);

  SetMaxMission(0);
  g_settle_requests = 0;
  manager_.SettleEndedTasks(&list_);
  SetTaskWorkerEndListener(nullptr);
  EXPECT_EQ(manager_.GetTaskCount(), static_cast<int>(2 + kEntriesPerSettle) + 1);
  EXPECT_TRUE(HasRecord(u"C:\\share\\big"));
  EXPECT_GE(g_settle_requests.load(), 1);
  ASSERT_TRUE(SettleListings(&list_));
  EXPECT_FALSE(HasRecord(u"C:\\share\\big"));
  ASSERT_EQ(manager_.GetTaskCount(), static_cast<int>(count));
  ASSERT_EQ(list_.rows.size(), count);
  for (size_t i = 0; i < count; ++i) {
    const CString source = CString(u"C:\\share\\big\\f") + IntToText(static_cast<int>(i));
    EXPECT_EQ(manager_.GetTask(static_cast<int>(i))->GetInfo()->source_file, source);
    EXPECT_EQ(reinterpret_cast<CDownloadTask*>(list_.rows[i].data)->GetInfo()->source_file, source);
    if (i % 500 == 0 || i + 1 == count) {
      EXPECT_TRUE(HasRecord(source)) << i;
    }
  }
}

// A directory listed again after a restart cut its expansion short: the entries that are tasks
// already (same remote file into the same local file) stay single; the others become tasks.
TEST_F(DownloadTest, ListingAgainLeavesOutEntriesThatAreTasksAlready) {
  peer_.AddListing(u"C:\\share\\again\\", {Entry(u"a.txt", true, 10), Entry(u"b.txt", true, 10)});
  std::filesystem::create_directories(dir_.Join("dl/again"));
  SetMaxMission(0);
  Add(u"C:\\share\\again\\a.txt", 10, "dl/again/a.txt");
  // Another remote file into a local file of the listing is not the same task.
  Add(u"C:\\share\\other\\b.txt", 10, "dl/again/b.txt");
  manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", u"C:\\share\\again", TASK_DOWNLOAD_DIR, 0,
                   WinPath("dl/again"));
  manager_.OnTimer(&list_);
  ASSERT_TRUE(SettleListings(&list_));
  std::vector<CString> sources;
  for (int i = 0; i < manager_.GetTaskCount(); ++i) sources.push_back(manager_.GetTask(i)->GetInfo()->source_file);
  const std::vector<CString> expected = {u"C:\\share\\again\\a.txt", u"C:\\share\\other\\b.txt",
                                         u"C:\\share\\again\\b.txt"};
  EXPECT_EQ(sources, expected);
}

// A directory of 10,000 entries becomes 10,000 tasks, rows and records, at a CPU cost per entry no
// higher than for a directory of 1,250: a cost that grew with the entries already there would be
// eight times higher.
TEST_F(DownloadTest, TenThousandEntriesExpandInLinearTime) {
  std::filesystem::create_directory(dir_.Join("dl"));
  SetMaxMission(0);
  const auto expand = [&](const std::string& name, int count) {
    const CString folder = CString(u"C:\\share\\") + CString::FromUtf8(name);
    std::vector<BrowseEntry> entries;
    for (int i = 0; i < count; ++i) entries.push_back(Entry(CString(u"file-") + IntToText(i) + u".bin", true, 4096));
    peer_.AddListing(folder + u"\\", entries);
    FakeListView list;
    const double cpu_before = ProcessCpuMs();
    manager_.AddTask(u"127.0.0.1", peer_.port(), u"u", u"p", folder, TASK_DOWNLOAD_DIR, 0, WinPath("dl/" + name));
    manager_.OnTimer(&list);
    EXPECT_TRUE(SettleListings(&list));
    Advance(1200);
    manager_.OnTimer(&list);
    const double cpu_ms = ProcessCpuMs() - cpu_before;
    EXPECT_EQ(manager_.GetTaskCount(), count);
    EXPECT_EQ(list.rows.size(), static_cast<size_t>(count));
    const CString last_name = CString(u"file-") + IntToText(count - 1) + u".bin";
    const CString last_source = folder + u"\\" + last_name;
    EXPECT_EQ(manager_.GetTask(count - 1)->GetInfo()->source_file, last_source);
    CTaskDocument& doc = CTaskDocument::Instance();
    doc.Lock();
    const CTaskNode* last = doc.FindDownloadTask(u"127.0.0.1", last_name, last_source);
    const bool whole = last != nullptr && last->GetTaskType() == TASK_DOWNLOAD_FILE && last->GetFilesize() == 4096;
    doc.Unlock();
    EXPECT_TRUE(whole);
    while (manager_.GetTaskCount() > 0) manager_.RemoveTask(manager_.GetTask(manager_.GetTaskCount() - 1));
    // The records go too: what an expansion leaves behind would make the next one's heap and
    // document larger than this one's.
    doc.Lock();
    int removed = 0;
    for (int i = count - 1; i >= 0; --i) {
      const CString name = CString(u"file-") + IntToText(i) + u".bin";
      removed += doc.RemoveDownloadTask(u"127.0.0.1", name, folder + u"\\" + name) ? 1 : 0;
    }
    doc.Unlock();
    EXPECT_EQ(removed, count);
    return cpu_ms / count;
  };
  // Both measured expansions reuse the memory of a first one of the larger size, so that neither pays
  // for growing the heap.
  expand("warm", 10000);
  const double small_per_entry = expand("narrow", 1250);
  const double large_per_entry = expand("wide", 10000);
  EXPECT_LT(large_per_entry, 3 * small_per_entry)
      << small_per_entry << " ms per entry of 1,250, " << large_per_entry << " ms per entry of 10,000";
}

}  // namespace
}  // namespace zelvano::testing
