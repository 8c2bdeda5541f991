/*
 * Exercises the upload task manager against loopback receivers: a test adds or restores tasks,
 * ticks the manager with OnTimer (often advancing the fixture's clock first), and reads the result
 * from the manager's task order, the fake list view's rows, the receiver's record of made
 * directories and arrived bytes, the task document and the operation log. The fixture pairs one
 * FakeListView with one CUploadTaskManager, and its helpers compare task order with row order.
 * Each UploadReceiver serves every connection on a thread of its own and joins those threads when
 * destroyed, so a script that blocks must be released before the receiver goes out of scope.
 */
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/log/OperationLog.h"
#include "tests/support/FakeListView.h"
#include "tests/support/FakeTreeView.h"
#include "tests/support/PrintCString.h"
#include "tests/support/Wait.h"
#include "transfer/tasks/UploadTaskManager.h"
#include "transfer/tasks/tests/TaskFixture.h"
#include "transfer/tasks/tests/TestPeer.h"
#include "transfer/tasks/tests/UploadReceiver.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace {

using zelvano::testing::FakeListView;
using zelvano::testing::HeldLoopbackPort;
using zelvano::testing::PatternBytes;
using zelvano::testing::Scaled;
using zelvano::testing::UploadReceiver;
using zelvano::testing::WaitUntil;
using zelvano::testing::WriteHostFile;

class UploadManagerTest : public zelvano::testing::TaskTest {
 protected:
  // Filenames of the tasks in the manager's own order, as UTF-8, so that a test can compare the
  // order with a literal list.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < manager_.GetTaskCount(); ++i)
      names.push_back(manager_.GetTask(i)->GetInfo()->filename.ToUtf8());
    return names;
  }
  // Texts of the name column of the fake list view, in row order; comparing them with Names()
  // shows whether the rows follow the task order.
  std::vector<std::string> RowNames() const {
    std::vector<std::string> names;
    for (const auto& row : list_.rows) names.push_back(row.columns.at(TASK_COL_NAME).ToUtf8());
    return names;
  }
  // Ticks until no task is left or 20 s passed.
  bool TickUntilEmpty() {
    // Each poll advances the fixture's clock by 10 before the tick, so that timed steps such as
    // retry delays come due without real waiting.
    return WaitUntil([&] {
      Advance(10);
      manager_.OnTimer(&list_);
      return manager_.GetTaskCount() == 0;
    });
  }

  FakeListView list_;
  // Declared after list_, so it is destroyed before the list it was ticked with.
  CUploadTaskManager manager_;
};

// The upload node goes in as one tree item whose text, image and data the tree uses to recognise
// it.
TEST_F(UploadManagerTest, TreeNode) {
  zelvano::testing::FakeTreeView tree;
  manager_.InsertTreeItem(&tree, 0);
  ASSERT_EQ(1u, tree.items.size());
  EXPECT_EQ(CString(u"正在上传的任务"), tree.items[0].text);
  EXPECT_EQ(4, tree.items[0].image);
  EXPECT_EQ(NODE_UPLOAD_TASKS, tree.items[0].data);
}

// A holds B (listed first) with g, a file f, and entries that are never sent: a hidden file, a FIFO,
// a name the receiver cannot take and a link back to A.
TEST_F(UploadManagerTest, DirectoryUploadCreatesParentsFirstAndSendsEveryFile) {
  // The empty directory must still be made on the receiver even though it has no file to send.
  mkdir(dir_.Join("A").c_str(), 0755);
  mkdir(dir_.Join("A/B").c_str(), 0755);
  mkdir(dir_.Join("A/B/empty").c_str(), 0755);
  const std::string g = PatternBytes(300000, 1);
  const std::string f = PatternBytes(4097, 2);
  WriteHostFile(dir_.Join("A/B/g"), g);
  WriteHostFile(dir_.Join("A/f"), f);
  WriteHostFile(dir_.Join("A/.hidden"), "h");
  WriteHostFile(dir_.Join("A/a:b"), "colon");
  mkfifo(dir_.Join("A/pipe").c_str(), 0644);
  // The link points back at A; if it were followed, the walk would never end and more than three
  // directories would be made.
  ASSERT_EQ(0, symlink(dir_.Join("A").c_str(), dir_.Join("A/B/loop").c_str()));
  UploadReceiver receiver;

  CUploadTask* top =
      manager_.AddTask(u"127.0.0.1", receiver.port(), u"user", u"pw", u"A", WinPath("A"), TASK_UPLOAD_DIR, 0, u"A");
  ASSERT_NE(nullptr, top);
  // Each directory is asked for on a thread of its own, its entries as soon as it is made.
  manager_.OnTimer(&list_);
  ASSERT_TRUE(WaitUntil([&] {
    manager_.StartWaitingFileTasks(&list_);
    // Three made directories and two tasks left means the directory task has ended and only the
    // two file tasks remain.
    return receiver.made_dirs().size() == 3u && manager_.GetTaskCount() == 2;
  }));
  // Parents come before children: A, then B inside it, then the empty directory inside B.
  EXPECT_EQ((std::vector<std::u16string>{u"A", u"A\\B", u"A\\B\\empty"}), receiver.made_dirs());
  // B's file comes first because B is listed before f in A.
  EXPECT_EQ((std::vector<std::string>{"A\\B\\g", "A\\f"}), Names());
  EXPECT_EQ(RowNames(), Names());
  for (int i = 0; i < manager_.GetTaskCount(); ++i) {
    // Both file tasks have already been started, so neither is still waiting.
    EXPECT_NE(TASK_STATE_WAITING, manager_.GetTask(i)->GetState());
  }
  ASSERT_TRUE(TickUntilEmpty());
  EXPECT_TRUE(list_.rows.empty());
  // 300000 bytes is 74 pages (73 full pages of 4096 and one short page of 992), so g tests an
  // upload over many pages; f at 4097 bytes ends in a page of one byte.
  EXPECT_EQ(g, receiver.file(u"A\\B\\g")->bytes);
  EXPECT_EQ(f, receiver.file(u"A\\f")->bytes);
  EXPECT_FALSE(receiver.file(u"A\\.hidden").has_value());
  EXPECT_FALSE(receiver.file(u"A\\pipe").has_value());
  EXPECT_FALSE(receiver.file(u"A\\a:b").has_value());
  // Finished tasks leave the task document.
  CTaskDocument& doc = CTaskDocument::Instance();
  doc.Lock();
  // The directory record and a file record are both looked up, as each leaves the task document
  // when it finishes.
  EXPECT_EQ(nullptr, doc.FindUploadTask(u"127.0.0.1", u"A"));
  EXPECT_EQ(nullptr, doc.FindUploadTask(u"127.0.0.1", u"A\\f"));
  doc.Unlock();
}

TEST_F(UploadManagerTest, RefusedDirectoryStaysFailedAndIsAskedAgainAtTheNextTick) {
  UploadReceiver receiver;
  // Every make-directory request is now answered with a refusal, so the directory task fails.
  receiver.make_dir_ok = false;
  mkdir(dir_.Join("D").c_str(), 0755);
  manager_.AddTask(u"127.0.0.1", receiver.port(), u"user", u"pw", u"D", WinPath("D"), TASK_UPLOAD_DIR, 0, u"D");
  ASSERT_TRUE(WaitUntil([&] {
    manager_.OnTimer(&list_);
    return manager_.GetTask(0)->GetState() == TASK_STATE_FAILED;
  }));
  // The failed directory task stays in the queue and is not dropped.
  ASSERT_EQ(1, manager_.GetTaskCount());
  // The count of requests made so far includes the refused ones, so the check below sees exactly
  // one new request once refusals stop.
  const size_t refused = receiver.made_dirs().size();
  receiver.make_dir_ok = true;
  ASSERT_TRUE(WaitUntil([&] {
    manager_.OnTimer(&list_);
    return manager_.GetTaskCount() == 0;
  }));
  // Exactly one further request was needed: the failed task asked again on a later tick and then
  // finished.
  EXPECT_EQ(refused + 1, receiver.made_dirs().size());
}

// A receiver that takes the connection and never answers the make-directory request holds up
// neither the tick nor the deletion of the task.
TEST_F(UploadManagerTest, SilentReceiverHoldsUpNeitherTheTickNorTheDeletion) {
  ACE_SOCK_Acceptor silent;
  ACE_INET_Addr local(static_cast<u_short>(0), "127.0.0.1", AF_INET);
  // Backlog 1 and no accept call: the kernel completes the connection, but nothing ever reads or
  // answers on it.
  ASSERT_EQ(0, silent.open(local, 1, AF_INET));
  ACE_INET_Addr bound;
  silent.get_local_addr(bound);
  mkdir(dir_.Join("D").c_str(), 0755);
  CUploadTask* task = manager_.AddTask(u"127.0.0.1", bound.get_port_number(), u"user", u"pw", u"D", WinPath("D"),
                                       TASK_UPLOAD_DIR, 0, u"D");
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    manager_.OnTimer(&list_);
    EXPECT_LT(Clock::now() - start, Scaled(std::chrono::seconds(1)));  // the link's limit is two
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // With no answer to its request, the directory task has neither failed nor finished.
  EXPECT_EQ(TASK_STATE_WAITING, task->GetState());
  const auto deleting = Clock::now();
  EXPECT_TRUE(manager_.RemoveTask(task));
  // Removing the task must not wait on the connection that gets no answer.
  EXPECT_LT(Clock::now() - deleting, Scaled(std::chrono::seconds(1)));
}

TEST_F(UploadManagerTest, MovesAndRemovalKeepTheListInOrder) {
  CUploadTask* a = manager_.AddTask(u"10.2.0.1", 1, u"u", u"p", u"a", u"c:\\a", TASK_UPLOAD_FILE, 1, u"c:\\a");
  // With a single task there is no neighbour to swap with, so both moves return false.
  EXPECT_FALSE(manager_.MoveUp(a));
  EXPECT_FALSE(manager_.MoveDown(a));
  CUploadTask* b = manager_.AddTask(u"10.2.0.1", 1, u"u", u"p", u"b", u"c:\\b", TASK_UPLOAD_FILE, 1, u"c:\\b");
  CUploadTask* c = manager_.AddTask(u"10.2.0.1", 1, u"u", u"p", u"c", u"c:\\c", TASK_UPLOAD_FILE, 1, u"c:\\c");
  EXPECT_FALSE(manager_.MoveUp(a));
  EXPECT_FALSE(manager_.MoveDown(c));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Names());
  // Moving a down swaps it with b, giving b, a, c; moving c up then swaps it with a, giving b, c,
  // a.
  EXPECT_TRUE(manager_.MoveDown(a));
  EXPECT_TRUE(manager_.MoveUp(c));
  EXPECT_EQ((std::vector<std::string>{"b", "c", "a"}), Names());
  EXPECT_TRUE(manager_.RemoveTask(c));
  // The second removal of c and the removal of null both return false and leave the queue as it
  // was.
  EXPECT_FALSE(manager_.RemoveTask(c));
  EXPECT_FALSE(manager_.RemoveTask(nullptr));
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), Names());
  EXPECT_TRUE(manager_.RemoveTask(a));
  EXPECT_TRUE(manager_.RemoveTask(b));
}

// Settling a worker's end looks at the tasks that started, not at the queue: with nothing allowed to
// start, settling with 10,000 tasks waiting costs about what it costs with 200 (a walk of the queue
// would make it fifty times as much).
TEST_F(UploadManagerTest, SettlingCostsWhatRunsNotWhatWaits) {
  // With no task allowed to run, settling only ever meets waiting tasks.
  SetMaxMission(0);
  const auto thread_cpu_ms = [] {
    timespec now{};
    // Thread CPU time, not wall time, so other threads and sleeps do not count toward the
    // measurement.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  };
  const auto settle_with = [&](int waiting) {
    // Adds tasks only from the present count up, so the second call adds 9800 to the 200 already
    // there.
    for (int i = manager_.GetTaskCount(); i < waiting; ++i) {
      const CString name = CString(u"f") + CString::FromUtf8(std::to_string(i));
      manager_.AddTask(u"10.2.0.1", 1, u"u", u"p", name, u"c:\\" + name, TASK_UPLOAD_FILE, 1, u"c:\\" + name);
    }
    const double before = thread_cpu_ms();
    for (int i = 0; i < 5000; ++i) manager_.SettleEndedTasks(nullptr);
    return thread_cpu_ms() - before;
  };
  const double few = settle_with(200);
  const double many = settle_with(10000);
  EXPECT_EQ(manager_.GetTaskCount(), 10000);
  // The queue grows 50 times (200 to 10000) while the bound allows only 4 times the cost.
  EXPECT_LT(many, 4 * few) << few << " ms of settling with 200 waiting, " << many << " ms with 10,000";
  while (manager_.GetTaskCount() > 0) manager_.RemoveTask(manager_.GetTask(manager_.GetTaskCount() - 1));
}

TEST_F(UploadManagerTest, RowsOfPausedAndFailedTasks) {
  CUploadTask* paused =
      manager_.AddTask(u"10.3.0.1", 1, u"u", u"p", u"big", u"c:\\big", TASK_UPLOAD_FILE, 100000, u"c:\\big");
  // Half the file counts as written: 50000 of 100000.
  paused->GetInfo()->write_count = 50000;
  paused->Start(TASK_STATE_PAUSED);
  CUploadTask* empty =
      manager_.AddTask(u"10.3.0.1", 1, u"u", u"p", u"empty", u"c:\\empty", TASK_UPLOAD_FILE, 0, u"c:\\empty");
  empty->Start(TASK_STATE_FAILED);
  CUploadTask* dir = manager_.AddTask(u"10.3.0.1", 1, u"u", u"p", u"d", u"c:\\d", TASK_UPLOAD_DIR, 0, u"d");

  ASSERT_TRUE(manager_.InsertRow(&list_, paused));
  ASSERT_TRUE(manager_.InsertRow(&list_, empty));
  // Inserting paused again at 0 puts its second row on top, so the rows become paused, paused,
  // empty and dir; rows[1] is the one InsertRow made.
  EXPECT_EQ(0, manager_.InsertRowAt(&list_, 0, paused));
  ASSERT_TRUE(manager_.InsertRow(&list_, dir));
  EXPECT_EQ(4, list_.GetRowCount());
  const auto& row = list_.rows[1];
  EXPECT_EQ(CString(u"big"), row.columns[TASK_COL_NAME]);
  EXPECT_EQ(CString(u"0.00%"), row.columns[TASK_COL_PERCENT]);  // the paused row shows read_count, always 0
  // 100000 bytes at 4096 a page is 24.4, rounded up to 25 pages.
  EXPECT_EQ(CString(u"25"), row.columns[TASK_COL_BLOCKS]);
  EXPECT_EQ(CString(u"c:\\big"), row.columns[TASK_COL_SOURCE]);
  // The comment column holds the receiver's address here.
  EXPECT_EQ(CString(u"10.3.0.1"), row.columns[TASK_COL_COMMENT]);
  EXPECT_EQ(5, row.image);
  // The row made by InsertRowAt shows write_count: 50000 of 100000 gives 50.00%.
  EXPECT_EQ(CString(u"50.00%"), list_.rows[0].columns[TASK_COL_PERCENT]);
  EXPECT_EQ(CString(u"0.00%"), list_.rows[2].columns[TASK_COL_PERCENT]);  // empty file: no division by 0
  EXPECT_TRUE(list_.rows[2].columns[TASK_COL_SIZE].IsEmpty());
  EXPECT_EQ(7, list_.rows[2].image);
  // A directory task's name gets a " <DIR>" suffix.
  EXPECT_EQ(CString(u"d <DIR>"), list_.rows[3].columns[TASK_COL_NAME]);
  for (CUploadTask* task : {paused, empty, dir}) EXPECT_TRUE(manager_.RemoveTask(task));
}

// The operation log's entries that hold `part`.
int LogEntriesWith(const CString& part) {
  // The log is shared, so it is read only while locked, and unlocked before returning.
  CLockedOperationLog& log = CLockedOperationLog::Instance();
  log.Lock();
  int count = 0;
  for (const OperationLogRecord& record : log.records()) {
    // Counts records that contain the text anywhere, not only those equal to it.
    if (CString(record.text).Find(part.GetString()) >= 0) ++count;
  }
  log.Unlock();
  return count;
}

// A failed upload tells why in its row and once in the operation log, as a download does: a receiver
// that cannot be reached, one that closes every stream before asking for a page (a refusal, which also
// looks so when it holds the file or cannot write it), one that breaks the stream off after a page.
TEST_F(UploadManagerTest, AFailedTaskTellsWhyInItsRowAndOnceInTheLog) {
  // One retry at most, so each case reaches the failed state after few attempts.
  SetMaxRetry(1);
  const HeldLoopbackPort closed;
  // This script returns at once, so the stream closes before any page is asked for.
  UploadReceiver refusing([](ACE_SOCK_Stream&, const UploadRequest&) {});
  UploadReceiver breaking([](ACE_SOCK_Stream& stream, const UploadRequest&) {
    // One page is asked for, so the sender has started sending when the stream breaks.
    UploadReceiver::AskPage(stream, 0, 0);
    // Reset at the close.
    linger hard{1, 0};
    // Linger on with a zero timeout makes the close send a reset instead of an orderly end.
    stream.set_option(SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  });
  const struct {
    const char* name;
    int port;
    CString text;
  } cases[] = {
      {"unreachable", closed.port(), CString().Format(u"连接服务器 127.0.0.1 %d 失败", closed.port())},
      {"refused", refusing.port(),
       u"服务器拒绝了上传请求: 用户名或密码不对, 没有上传权限, 对方已有同名文件, 或者对方无法写入这个文件"},
      {"broken", breaking.port(), u"服务器断开了连接, 或者没有应答"},
  };
  for (const auto& c : cases) {
    // Names the case in any failure message, as the same assertions run for all three.
    SCOPED_TRACE(c.name);
    const std::string name = std::string("why-") + c.name + ".bin";
    WriteHostFile(dir_.Join(name), PatternBytes(10000, 5));
    const CString logged_text = u"上传任务 " + CString::FromUtf8(name) + u" 出错: " + c.text;
    // Taken before the task exists, so the check below counts only the entry this task adds.
    const int logged = LogEntriesWith(logged_text);
    CUploadTask* task = manager_.AddTask(u"127.0.0.1", c.port, u"u", u"p", CString::FromUtf8(name), WinPath(name),
                                         TASK_UPLOAD_FILE, 10000, CString::FromUtf8(name));
    ASSERT_TRUE(WaitUntil([&] {
      Advance(10);
      manager_.OnTimer(&list_);
      // Waiting for idle workers as well keeps a worker still ending from adding to the row or the
      // log after the checks.
      return task->GetState() == TASK_STATE_FAILED && task->AreWorkersIdle();
    }));
    manager_.OnTimer(&list_);
    // Two more ticks after the failure, so an entry repeated on each tick would show as more than
    // one.
    manager_.OnTimer(&list_);
    ASSERT_EQ(1u, list_.rows.size());
    EXPECT_EQ(c.text, list_.rows[0].columns[TASK_COL_COMMENT]);
    EXPECT_EQ(logged + 1, LogEntriesWith(logged_text));
    ASSERT_TRUE(manager_.RemoveTask(task));
    // Rows are cleared so the next case again finds its task in the only row.
    list_.rows.clear();
  }
}

TEST_F(UploadManagerTest, RetriesGoOnWithoutTheList) {
  const std::string bytes = PatternBytes(100000, 4);
  std::atomic<int> connection{0};
  UploadReceiver receiver([&](ACE_SOCK_Stream& stream, const UploadRequest&) {
    // The first connection drops after one page; the second takes the rest.
    const uint32_t first = connection++ == 0 ? 0 : 1;
    const uint32_t last = first == 0 ? 0 : 24;
    for (uint32_t index = first; index <= last; ++index) {
      // The second connection announces a resume offset of one page, 4096, and asks for pages 1 to
      // 24; 100000 bytes make 25 pages, indexed 0 to 24.
      if (!UploadReceiver::AskPage(stream, index, first * 4096)) return;
    }
  });
  WriteHostFile(dir_.Join("r.bin"), bytes);
  manager_.AddTask(u"127.0.0.1", receiver.port(), u"u", u"p", u"r.bin", WinPath("r.bin"), TASK_UPLOAD_FILE, 100000,
                   u"r.bin");
  ASSERT_TRUE(WaitUntil([&] {
    Advance(10);
    // No list view is passed, so retries must go on without one.
    manager_.OnTimer(nullptr);
    return manager_.GetTaskCount() == 0;
  }));
  // Exactly two connections: the dropped one and the retry that took the rest.
  EXPECT_EQ(2, connection.load());
}

TEST_F(UploadManagerTest, RestoredFileUploadKeepsItsRemoteNameAndRecord) {
  const std::string bytes = PatternBytes(9000, 6);
  WriteHostFile(dir_.Join("restored.bin"), bytes);
  UploadReceiver receiver;
  // The record must exist before the restore, as a task restored at start-up would have one.
  AddUploadTaskRecord(u"127.0.0.1", u"restored.bin", WinPath("restored.bin"));
  CUploadTask* task =
      manager_.RestoreTask(u"127.0.0.1", receiver.port(), u"u", u"p", WinPath("restored.bin"), TASK_UPLOAD_FILE, 9000,
                           u"restored.bin", WinPath("restored.bin"), 3, 0, u"c", TASK_STATE_RESUME);
  // After the restore, filename holds the remote name and save_pathname the local path.
  EXPECT_EQ(CString(u"restored.bin"), task->GetInfo()->filename);
  EXPECT_EQ(WinPath("restored.bin"), task->GetInfo()->save_pathname);
  ASSERT_TRUE(TickUntilEmpty());
  EXPECT_EQ(bytes, receiver.file(u"restored.bin")->bytes);
  CTaskDocument& doc = CTaskDocument::Instance();
  doc.Lock();
  EXPECT_EQ(nullptr, doc.FindUploadTask(u"127.0.0.1", u"restored.bin"));
  doc.Unlock();
}

// A new upload has its whole record at once, so that a crash before it ends leaves a task and not a
// bare key; while it runs, the tick's checkpoint stores it as one to resume.
TEST_F(UploadManagerTest, RecordsAreWholeFromTheStartAndRunningUploadsAreCheckpointed) {
  WriteHostFile(dir_.Join("up.bin"), PatternBytes(9000, 7));
  std::atomic<bool> release{false};
  UploadReceiver receiver([&](ACE_SOCK_Stream&, const UploadRequest&) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  CUploadTask* file = manager_.AddTask(u"127.0.0.1", receiver.port(), u"u", u"p", u"up.bin", WinPath("up.bin"),
                                       TASK_UPLOAD_FILE, 9000, WinPath("up.bin"));
  CUploadTask* folder = manager_.AddTask(u"127.0.0.1", receiver.port(), u"u", u"p", u"folder", WinPath("folder"),
                                         TASK_UPLOAD_DIR, 0, u"folder");
  CTaskDocument& doc = CTaskDocument::Instance();
  const auto record = [&](const char16_t* name) {
    doc.Lock();
    const CTaskNode* found = doc.FindUploadTask(u"127.0.0.1", name);
    // An empty vector stands for no record; otherwise type, size, port and state, so that one
    // comparison checks all four.
    const std::vector<int> values = found == nullptr
                                        ? std::vector<int>{}
                                        : std::vector<int>{found->GetTaskType(), static_cast<int>(found->GetFilesize()),
                                                           found->GetServerPort(), found->GetTaskState()};
    doc.Unlock();
    return values;
  };
  const int port = receiver.port();
  // The record is whole right after AddTask, before any tick.
  EXPECT_EQ(record(u"up.bin"), (std::vector<int>{TASK_UPLOAD_FILE, 9000, port, TASK_STATE_WAITING}));
  EXPECT_EQ(record(u"folder"), (std::vector<int>{TASK_UPLOAD_DIR, 0, port, TASK_STATE_WAITING}));

  manager_.StartWaitingFileTasks(nullptr);
  ASSERT_EQ(file->GetState(), TASK_STATE_RUNNING);
  // The running upload is stored as one to resume.
  manager_.CheckpointTasks();
  EXPECT_EQ(record(u"up.bin"), (std::vector<int>{TASK_UPLOAD_FILE, 9000, port, TASK_STATE_RESUME}));
  // Set before the end of the test because the receiver's destructor joins this script's thread,
  // which loops until release.
  release = true;
  EXPECT_TRUE(manager_.RemoveTask(file));
  EXPECT_TRUE(manager_.RemoveTask(folder));
}

TEST_F(UploadManagerTest, FilesOf4GiBOrMoreAreRefused) {
  mkdir(dir_.Join("H").c_str(), 0755);
  WriteHostFile(dir_.Join("H/huge"), "");
  // 0x100000000 is 4294967296 bytes, 4 GiB; a sparse file takes no disk space for that size.
  ASSERT_EQ(0, truncate(dir_.Join("H/huge").c_str(), 0x100000000LL));  // sparse
  WriteHostFile(dir_.Join("H/small"), "s");
  EXPECT_EQ(nullptr,
            manager_.AddTask(u"10.4.0.1", 1, u"u", u"p", u"huge", WinPath("H/huge"), TASK_UPLOAD_FILE, 0, u"huge"));
  CUploadTask* dir = manager_.AddTask(u"10.4.0.1", 1, u"u", u"p", u"H", WinPath("H"), TASK_UPLOAD_DIR, 0, u"H");
  manager_.AddDirectoryContents(&list_, dir, 0);
  // Only the small file gets a task, and it is placed ahead of its directory's task.
  EXPECT_EQ((std::vector<std::string>{"H\\small", "H"}), Names());
  while (manager_.GetTaskCount() > 0) manager_.RemoveTask(manager_.GetTask(0));
}

}  // namespace
