/*
 * Checks the task rules that need no connection (page counts, state icons, thread clamping,
 * percent, the rate window and time left), then the download manager's records, list rows and
 * ordering. The plain `TaskRules` tests set up nothing, except one that installs the fake clock
 * for itself. The `DownloadManagerTest` ones use the `TaskTest` fixture, which gives a fake task
 * clock, default options and a fresh directory. They pair a manager with a fake list view and read
 * stored progress back through the task document.
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "tests/support/FakeListView.h"
#include "tests/support/FakeTreeView.h"
#include "tests/support/PrintCString.h"
#include "transfer/tasks/DownloadTaskManager.h"
#include "transfer/tasks/TransferRate.h"
#include "transfer/tasks/tests/TaskFixture.h"
#include "xmlconfig/tasks/TaskDocument.h"

namespace zelvano::testing {
namespace {

TEST(TaskRules, PageCountIconAndThreadCount) {
  // Pages are rounded up: 4096 bytes is one page and 4097 is two, and the largest 32-bit size
  // gives 1048576. A size of 0 needs no page at all.
  const struct { uint32_t size, pages; } pages[] = {{0, 0}, {1, 1}, {4096, 1}, {4097, 2}, {0xFFFFFFFFu, 1048576}};
  for (const auto& c : pages) EXPECT_EQ(PageCountForSize(c.size), c.pages) << c.size;
  const struct {
    int state, icon;
  } icons[] = {{0, 3}, {1, 2}, {2, 5}, {3, 7}, {4, 3}, {5, 7}, {6, 7}, {-1, 7}, {99, 7}};
  for (const auto& c : icons) EXPECT_EQ(TaskStateIcon(c.state), c.icon) << c.state;
  // Thread counts are clamped to 1..10, so -3 and 0 become 1 and 20 becomes 10.
  const struct { int value, threads; } counts[] = {{-3, 1}, {0, 1}, {1, 1}, {10, 10}, {20, 10}};
  for (const auto& c : counts) EXPECT_EQ(ClampThreadCount(c.value), c.threads) << c.value;
  // A total of 0 yields 0% instead of dividing by zero. Equal maximal 32-bit values must still
  // give exactly 100.
  EXPECT_DOUBLE_EQ(TaskPercent(5, 0), 0.0);
  EXPECT_DOUBLE_EQ(TaskPercent(0xFFFFFFFFu, 0xFFFFFFFFu), 100.0);
}

// A default-built `TaskInfo` reads the tick source when it is constructed. The fake source is
// removed again before any check, so the fixed value 4242 reaches no other test.
TEST(TaskRules, FreshRecordTakesTheTaskTick) {
  g_fake_tick = 4242;
  SetTaskTickSource(&FakeTick);
  const TaskInfo info;
  SetTaskTickSource(nullptr);
  EXPECT_EQ(info.task_type, TASK_DOWNLOAD_FILE);
  EXPECT_EQ(info.start_tick, 4242u);
  EXPECT_TRUE(info.server_ip.IsEmpty() && info.filename.IsEmpty() && info.comment.IsEmpty());
  EXPECT_EQ(info.filesize + info.write_count + info.block_count + info.pending_retries, 0u);
}

// With the 5000 ms window, only growth inside the last window counts. In "a burst long ago",
// 900000 becomes 910000 between ticks 3000 and 8000, so the rate is 10000 bytes over 5000 ms,
// which is 2000 per second. In "across the tick's wrap", 0xFFFFFC18 is 1000 ms before zero, so
// 20000 bytes over 2000 ms gives 10000.
TEST(TaskRules, RateCountsOnlyTheLastSecondsOfTheCounter) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint64_t>> samples;  // (tick, bytes)
    uint32_t min_span;
    std::optional<uint32_t> rate;
  };
  const std::vector<Case> cases = {
      {"no sample", {}, 1000, std::nullopt},
      {"one sample", {{0, 500}}, 0, std::nullopt},
      {"shorter than the least span", {{0, 0}, {900, 9000}}, 1000, std::nullopt},
      {"one second", {{0, 0}, {1000, 4096}}, 1000, 4096},
      {"a burst that stopped is forgotten",
       {{0, 0}, {1000, 900000}, {3000, 900000}, {6000, 900000}, {8000, 900000}},
       1000,
       0},
      {"a burst long ago, moving again",
       {{0, 0},
        {1000, 900000},
        {2000, 900000},
        {3000, 900000},
        {4000, 900000},
        {5000, 900000},
        {6000, 900000},
        {7000, 905000},
        {8000, 910000}},
       1000,
       2000},
      {"a gap longer than the window", {{0, 0}, {1000, 900000}, {9000, 908000}}, 1000, 1000},
      {"counter going back counts nothing", {{0, 800}, {2000, 100}}, 1000, 0},
      {"across the tick's wrap", {{0xFFFFFC18u, 0}, {1000, 20000}}, 1000, 10000},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh counter with a 5000 ms window.
    CTransferRate rate(5000);
    for (const auto& [tick, bytes] : c.samples) rate.Sample(tick, bytes);
    EXPECT_EQ(c.rate, rate.Rate(c.min_span)) << c.name;
  }
  // `TimeLeftMs(remaining, rate)`: 1000 bytes at 500 per second takes 2000 ms. A rate of 0 gives
  // no estimate, and a result too large for 32 bits saturates at 0xFFFFFFFF.
  EXPECT_EQ(std::nullopt, TimeLeftMs(1000, 0));
  EXPECT_EQ(std::optional<uint32_t>(2000), TimeLeftMs(1000, 500));
  EXPECT_EQ(std::optional<uint32_t>(0xFFFFFFFFu), TimeLeftMs(0xFFFFFFFFull, 1));
}

class DownloadManagerTest : public TaskTest {
 protected:
  // The source path is part of the key, which is how two files of one name on one server stay
  // apart.
  static CTaskNode* Record(const CString& filename, const CString& source) {
    return CTaskDocument::Instance().FindDownloadTask(u"127.0.0.1", filename, source);
  }
  CDownloadTaskManager manager_;
  FakeListView list_;
};

// The comment column shows the paths in a task's stored comment as every path is shown.
TEST(TaskRules, CommentShowsItsPathsWithOneSeparator) {
  // `WriteComment` finds the row by the data pointer stored with it. The `int` only supplies a
  // unique address.
  FakeListView list;
  const int task = 0;
  list.InsertRow(0, {u"a.bin"}, 0, reinterpret_cast<uintptr_t>(&task));
  // Doubled backslashes and forward slashes in the stored text both come out as a single
  // backslash.
  CTaskManagerBase::WriteComment(&list, &task, u"源文件: 10.0.0.2 Z:\\\\home\\user/shareB\\\\a.bin");
  EXPECT_EQ(CString(u"源文件: 10.0.0.2 Z:\\home\\user\\shareB\\a.bin"), list.rows[0].columns[TASK_COL_COMMENT]);
}

TEST_F(DownloadManagerTest, TreeNodeAndNewTaskRecord) {
  FakeTreeView tree;
  manager_.InsertTreeItem(&tree, 0);
  ASSERT_EQ(tree.items.size(), 1u);
  EXPECT_EQ(tree.items[0].text, CString(u"正在下载的任务"));
  // The tree item carries the value 100 as its data.
  EXPECT_EQ(tree.items[0].data, 100u);

  // 4097 bytes makes `block_count` 2, as in `PageCountForSize`. The stored comment is the prefix,
  // the server and the source path. The record exists at once, but no row appears before a timer
  // tick.
  CDownloadTask* task = manager_.AddTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\share\\new.bin", TASK_DOWNLOAD_FILE, 4097,
                                         WinPath("new.bin"));
  const TaskInfo* info = task->GetInfo();
  EXPECT_EQ(info->filename, CString(u"new.bin"));
  EXPECT_EQ(info->block_count, 2u);
  EXPECT_EQ(info->comment, CString(u"源文件: 127.0.0.1 C:\\share\\new.bin"));
  EXPECT_NE(Record(u"new.bin", u"C:\\share\\new.bin"), nullptr);
  EXPECT_TRUE(list_.rows.empty());
}

// Two files of the same name from one server keep their own records through update and removal.
TEST_F(DownloadManagerTest, SameNamedFilesKeepTheirOwnRecords) {
  CDownloadTask* a =
      manager_.AddTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\a\\same.txt", TASK_DOWNLOAD_FILE, 10, WinPath("a.txt"));
  CDownloadTask* b =
      manager_.AddTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\b\\same.txt", TASK_DOWNLOAD_FILE, 20, WinPath("b.txt"));
  // Progress is set directly on the task info. `RemoveTask` is what copies it into the record.
  a->GetInfo()->write_count = 7;
  b->GetInfo()->write_count = 9;
  EXPECT_TRUE(manager_.RemoveTask(a));  // stores a's progress
  ASSERT_NE(Record(u"same.txt", u"C:\\s\\a\\same.txt"), nullptr);
  EXPECT_EQ(Record(u"same.txt", u"C:\\s\\a\\same.txt")->GetWriteCount(), 7u);
  EXPECT_TRUE(manager_.RemoveTask(b));
  EXPECT_EQ(Record(u"same.txt", u"C:\\s\\b\\same.txt")->GetWriteCount(), 9u);
  EXPECT_EQ(Record(u"same.txt", u"C:\\s\\a\\same.txt")->GetWriteCount(), 7u);
  // A task already removed is not found again, so the second removal returns false.
  EXPECT_FALSE(manager_.RemoveTask(a));
}

// A restored task that never ran stores back what it was restored with; download_count stays 0.
TEST_F(DownloadManagerTest, RestoredTaskStoresItsRestoredProgress) {
  // The record exists before the restore, as it would for a task read back from storage.
  AddDownloadTaskRecord(u"127.0.0.1", u"restored.bin", u"C:\\s\\restored.bin");
  // The arguments are 245 blocks, 131072 bytes written, the comment "c" and the paused state.
  // After removal the record holds these values, and `download_count` stays "0" because nothing
  // was downloaded.
  CDownloadTask* task = manager_.RestoreTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\restored.bin", TASK_DOWNLOAD_FILE,
                                             1000000, WinPath("restored.bin"), 245, 131072, u"c", TASK_STATE_PAUSED);
  manager_.RemoveTask(task);
  CTaskNode* record = Record(u"restored.bin", u"C:\\s\\restored.bin");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetWriteCount(), 131072u);
  EXPECT_EQ(record->GetAttr(u"download_count"), CString(u"0"));
  EXPECT_EQ(record->GetTaskState(), TASK_STATE_PAUSED);
  EXPECT_EQ(record->GetFilesize(), 1000000u);
}

// Rows of paused and failed tasks that never ran show their stored progress; an empty file shows 0%.
TEST_F(DownloadManagerTest, RowsOfRestoredTasks) {
  CDownloadTask* half = manager_.RestoreTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\half.bin", TASK_DOWNLOAD_FILE,
                                             1000000, WinPath("half.bin"), 245, 500000, u"c", TASK_STATE_PAUSED);
  CDownloadTask* empty = manager_.RestoreTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\empty.bin", TASK_DOWNLOAD_FILE, 0,
                                              WinPath("empty.bin"), 0, 0, u"c", TASK_STATE_FAILED);
  CDownloadTask* dir = manager_.RestoreTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\s\\dir", TASK_DOWNLOAD_DIR, 0,
                                            WinPath("dir"), 0, 0, u"c", TASK_STATE_PAUSED);
  // With no mission allowed, no task starts, so each row shows only its restored numbers.
  SetMaxMission(0);  // nothing starts
  manager_.OnTimer(&list_);
  ASSERT_EQ(list_.rows.size(), 3u);
  const auto& row = list_.rows[0];
  EXPECT_EQ(row.data, reinterpret_cast<uintptr_t>(half));
  EXPECT_EQ(row.image, 5);
  EXPECT_EQ(row.columns[TASK_COL_NAME], CString(u"half.bin"));
  EXPECT_EQ(row.columns[TASK_COL_DONE], FormatSizeText(500000));
  // 500000 of 1000000 bytes gives 50.00%.
  EXPECT_EQ(row.columns[TASK_COL_PERCENT], CString(u"50.00%"));
  EXPECT_EQ(row.columns[TASK_COL_BLOCKS], CString(u"245"));
  EXPECT_EQ(row.columns[TASK_COL_SOURCE], CString(u"C:\\s\\half.bin"));
  // The comment column shows the server, not the restored comment "c".
  EXPECT_EQ(row.columns[TASK_COL_COMMENT], CString(u"127.0.0.1"));
  EXPECT_EQ(list_.rows[1].data, reinterpret_cast<uintptr_t>(empty));
  EXPECT_EQ(list_.rows[1].columns[TASK_COL_PERCENT], CString(u"0.00%"));
  // A zero-byte file shows 0.00% and leaves the size column empty.
  EXPECT_TRUE(list_.rows[1].columns[TASK_COL_SIZE].IsEmpty());
  EXPECT_EQ(list_.rows[2].data, reinterpret_cast<uintptr_t>(dir));
  EXPECT_EQ(list_.rows[2].columns[TASK_COL_NAME], CString(u"dir <DIR>"));

  // A second tick keeps one row per task.
  manager_.OnTimer(&list_);
  EXPECT_EQ(list_.rows.size(), 3u);
}

// A move past either end returns false and leaves the order as it was.
TEST_F(DownloadManagerTest, MoveUpAndDownAtTheEnds) {
  CDownloadTask* a = manager_.AddTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\m\\a", TASK_DOWNLOAD_FILE, 1, WinPath("a"));
  CDownloadTask* b = manager_.AddTask(u"127.0.0.1", 1, u"u", u"p", u"C:\\m\\b", TASK_DOWNLOAD_FILE, 1, WinPath("b"));
  EXPECT_FALSE(manager_.MoveUp(a));
  EXPECT_FALSE(manager_.MoveDown(b));
  EXPECT_TRUE(manager_.MoveDown(a));
  EXPECT_EQ(manager_.GetTask(0), b);
  EXPECT_EQ(manager_.GetTask(1), a);
  EXPECT_TRUE(manager_.MoveUp(a));
  EXPECT_EQ(manager_.GetTask(0), a);
}

}  // namespace
}  // namespace zelvano::testing
