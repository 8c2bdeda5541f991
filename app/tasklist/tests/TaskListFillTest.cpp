/*
 * Tests how CTaskList fills a list control: the columns and image kind of each list mode, a
 * listing of a directory, the rows of the downloaded-files registry and the rows of the operation
 * log. The fixture wires one CTaskList to a fake list view, a fake icon list, a fake host that
 * records the image kinds it is asked to use and answers shell lookups, a log file in a temporary
 * directory and a downloaded-files registry. Each test sets a mode, calls a fill method and then
 * reads back the titles, widths, texts, images and data of the fake list.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "app/tasklist/TaskList.h"
#include "app/tasklist/tests/TaskListTestSupport.h"
#include "common/log/OperationLog.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/FakeListView.h"
#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"

namespace {

using zelvano::testing::FakeFileIconList;
using zelvano::testing::FakeListView;
using zelvano::testing::FakeTaskListHost;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

// view_ is declared last because members are built in declaration order, so the list, icons, host,
// log and registry it takes already exist when it is constructed.
class TaskListFillTest : public ::testing::Test {
 protected:
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (const auto& column : list_.columns) titles.push_back(CString(column.title).ToUtf8());
    return titles;
  }
  // The rows by their column 0 text.
  std::map<std::string, FakeListView::Row> RowsByName() const {
    // A later row with the same column 0 text overwrites an earlier one; the map also sorts by
    // name, so the comparisons below do not depend on the order the directory was read in.
    std::map<std::string, FakeListView::Row> rows;
    for (const auto& row : list_.rows) rows[row.columns.at(0).ToUtf8()] = row;
    return rows;
  }

  TempDir dir_;
  FakeListView list_;
  FakeFileIconList icons_;
  FakeTaskListHost host_;
  // The log file sits in the fixture's temporary directory, so the log is backed by a real file on
  // disk.
  CLockedOperationLog log_{HostToWindowsPath(dir_.Join("op.log"))};
  CDownloadedFiles downloaded_;
  CTaskList view_{list_, icons_, host_, log_, downloaded_};
};

TEST_F(TaskListFillTest, ColumnsOfEveryMode) {
  // The nine columns shared by the transfer lists; each transfer mode then appends three of its
  // own, giving twelve.
  const std::vector<std::string> transfer = {"",     "文件名",   "大小", "完成数", "百分比",
                                             "用时", "剩余时间", "速度", "块数"};
  auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Twelve widths, one for each of the 9 + 3 columns of a transfer mode.
  const std::vector<int> transfer_widths = {40, 200, 80, 80, 80, 80, 80, 80, 80, 80, 80, 80};
  struct Case {
    int mode;
    std::vector<std::string> titles;
    std::vector<int> widths;
    TaskListImages images;
  };
  const std::vector<Case> cases = {
      {1, with(transfer, {"重试次数", "文件位置", "注释"}), transfer_widths, TaskListImages::Rows},
      {2, with(transfer, {"重试次数", "文件位置", "注释"}), transfer_widths, TaskListImages::Rows},
      {3, {"文件名称", "类型", "大小", "修改时间"}, {300, 200, 80, 150}, TaskListImages::FileIcons},
      {4,
       {"文件名称", "本地文件名称", "大小", "服务器ip", "注释", "下载时间"},
       {100, 300, 80, 100, 150, 80},
       TaskListImages::FileIcons},
      {5, with(transfer, {"ip地址", "用户", "线程数"}), transfer_widths, TaskListImages::Rows},
      {6, with(transfer, {"ip地址", "用户", "线程数"}), transfer_widths, TaskListImages::Rows},
      {7, {"类型", "日期时间", "描述说明"}, {80, 150, 380}, TaskListImages::Rows},
  };
  // Each case first inserts an "old row", so an empty list afterwards shows that BuildColumns
  // cleared it; host_.images.back() is the image kind asked for by this build.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    list_.InsertRow(0, {u"old row"}, -1, 0);
    view_.BuildColumns(c.mode);
    EXPECT_EQ(c.titles, Titles());
    std::vector<int> widths;
    std::vector<int> header_images;
    for (const auto& column : list_.columns) {
      widths.push_back(column.width);
      header_images.push_back(column.header_image);
    }
    EXPECT_EQ(c.widths, widths);
    // Only the image and name columns of the task and connection lists show header images.
    const bool transfer_mode = c.mode == 1 || c.mode == 2 || c.mode == 5 || c.mode == 6;
    for (size_t i = 0; i < header_images.size(); ++i) {
      // Example: in mode 1, column 0 expects header image 0, column 1 expects 1 and every later
      // column expects -1; in mode 3 every column expects -1.
      EXPECT_EQ(transfer_mode && i < 2 ? static_cast<int>(i) : -1, header_images[i]) << i;
    }
    EXPECT_TRUE(list_.rows.empty());
    ASSERT_FALSE(host_.images.empty());
    EXPECT_EQ(c.images, host_.images.back());
  }
}

TEST_F(TaskListFillTest, ModeOutsideTheTableLeavesNoColumnsAndNoRows) {
  // Modes 0, 8 and -1 lie outside 1..7. Each pass first builds mode 1 columns and adds a row, then
  // clears the recorded images, so the checks see only what the invalid mode does.
  for (int mode : {0, 8, -1}) {
    view_.BuildColumns(1);
    list_.InsertRow(0, {u"row"}, -1, 0);
    host_.images.clear();
    view_.BuildColumns(mode);
    EXPECT_TRUE(list_.columns.empty()) << mode;
    EXPECT_TRUE(list_.rows.empty()) << mode;
    EXPECT_TRUE(host_.images.empty()) << mode;
  }
}

TEST_F(TaskListFillTest, SetModeRebuildsOnlyForAnotherMode) {
  EXPECT_EQ(LIST_MODE_DOWNLOAD_TASKS, view_.GetMode());
  view_.BuildColumns(view_.GetMode());
  list_.InsertRow(0, {u"", u"a task"}, 2, 0);
  // Setting the current mode again keeps the row and the twelve columns; only a different mode
  // clears the rows and rebuilds the columns.
  view_.SetMode(LIST_MODE_DOWNLOAD_TASKS);
  EXPECT_EQ(1u, list_.rows.size());
  EXPECT_EQ(12u, list_.columns.size());
  view_.SetMode(LIST_MODE_OPERATION_LOG);
  EXPECT_EQ(LIST_MODE_OPERATION_LOG, view_.GetMode());
  EXPECT_TRUE(list_.rows.empty());
  EXPECT_EQ((std::vector<std::string>{"类型", "日期时间", "描述说明"}), Titles());
}

TEST_F(TaskListFillTest, DirectoryListingShowsVisibleEntriesWithTheirIcons) {
  ASSERT_EQ(0, mkdir(dir_.Join("share").c_str(), 0755));
  WriteHostFile(dir_.Join("share/.hidden"), "h");
  WriteHostFile(dir_.Join("share/a.txt"), std::string(2048, 'a'));
  WriteHostFile(dir_.Join("share/b.txt"), "b");
  WriteHostFile(dir_.Join("share/a.exe"), "x");
  WriteHostFile(dir_.Join("share/b.EXE"), "y");
  WriteHostFile(dir_.Join("share/README"), "r");
  WriteHostFile(dir_.Join("share/odd.dat"), "o");
  ASSERT_EQ(0, mkdir(dir_.Join("share/sub").c_str(), 0755));
  // The fifo and ".hidden" are expected to be left out of the listing.
  ASSERT_EQ(0, mkfifo(dir_.Join("share/pipe").c_str(), 0600));  // counts as a system entry
  // The fake host returns no shell info for this name, and the icon list has no icon for README.
  host_.unknown_names.insert(u"odd.dat");
  icons_.missing_files.insert(HostToWindowsPath(dir_.Join("share/README")));

  view_.SetMode(LIST_MODE_SHARE_FILES);
  view_.ListDirectory(HostToWindowsPath(dir_.Join("share")) + u"\\");

  const auto rows = RowsByName();
  // Sorted by byte value, so the upper-case README comes first.
  ASSERT_EQ((std::vector<std::string>{"README", "a.exe", "a.txt", "b.EXE", "b.txt", "odd.dat", "sub"}), [&] {
    std::vector<std::string> names;
    for (const auto& [name, row] : rows) names.push_back(name);
    return names;
  }());
  for (const auto& row : list_.rows) EXPECT_EQ(0u, row.data);
  // A directory: its type, no size, no time.
  const auto& sub = rows.at("sub");
  EXPECT_EQ(u"type of sub", sub.columns.at(1));
  EXPECT_EQ(icons_.images.at(u"directory"), sub.image);
  // A directory row carries only the name and type columns.
  EXPECT_EQ(2u, sub.columns.size());
  // Files: size text and the modification time to the minute.
  const auto& a_txt = rows.at("a.txt");
  // 2048 bytes shows as "2 KB"; the one-byte files show as "1 BYTE".
  EXPECT_EQ(u"2 KB", a_txt.columns.at(2));
  // Sixteen characters, the length of a "%Y-%m-%d %H:%M" time.
  EXPECT_EQ(16, a_txt.columns.at(3).GetLength());
  EXPECT_EQ(u"1 BYTE", rows.at("b.txt").columns.at(2));
  // One image per extension, one per program, one per name without an extension.
  EXPECT_EQ(a_txt.image, rows.at("b.txt").image);
  EXPECT_EQ(icons_.images.at(u"txt"), a_txt.image);
  // Programs get one image per file, even when they share an extension, while the two .txt files
  // share a single image.
  EXPECT_NE(rows.at("a.exe").image, rows.at("b.EXE").image);
  EXPECT_EQ(icons_.images.at(u"a.exe"), rows.at("a.exe").image);
  EXPECT_EQ(icons_.images.at(u"b.EXE"), rows.at("b.EXE").image);
  EXPECT_EQ(-1, rows.at("README").image);  // the icon list had no icon for it
  // The shell knew nothing of it: the row stays, without type or image.
  EXPECT_EQ(u"", rows.at("odd.dat").columns.at(1));
  EXPECT_EQ(-1, rows.at("odd.dat").image);
  EXPECT_EQ(u"1 BYTE", rows.at("odd.dat").columns.at(2));
}

TEST_F(TaskListFillTest, DirectoryThatCannotBeListedLeavesTheListEmpty) {
  view_.SetMode(LIST_MODE_SHARE_FILES);
  // The stale row shows that a folder that cannot be read still clears the old rows.
  list_.InsertRow(0, {u"stale"}, -1, 0);
  view_.ListDirectory(HostToWindowsPath(dir_.Join("missing")) + u"\\");
  EXPECT_TRUE(list_.rows.empty());
}

TEST_F(TaskListFillTest, DownloadedFilesComeFromTheRegistry) {
  downloaded_.Add(u"a.bin", u"c:\\download\\a.bin", 10, u"10.0.0.5", u"d:\\x\\a.bin", u"first");
  // The local path is stored with a doubled separator, and the row is expected to show only one.
  downloaded_.Add(u"b.bin", u"c:\\\\download\\b.bin", 20, u"10.0.0.6", u"d:\\x\\b.bin", u"second");
  view_.SetMode(LIST_MODE_DOWNLOADED_FILES);
  list_.InsertRow(0, {u"stale"}, -1, 0);
  view_.FillDownloadedFiles();
  ASSERT_EQ(2u, list_.rows.size());
  EXPECT_EQ(u"a.bin", list_.rows[0].columns.at(0));
  // Shown with one separator; the record keeps its own spelling.
  EXPECT_EQ(u"c:\\download\\b.bin", list_.rows[1].columns.at(1));
  EXPECT_EQ(u"c:\\\\download\\b.bin", downloaded_.GetRecord(1).local_path);
  EXPECT_EQ(u"10.0.0.6", list_.rows[1].columns.at(3));
}

TEST_F(TaskListFillTest, OperationLogShowsPathsWithOneSeparatorAndKeepsTheStoredText) {
  const CString stored = u"保存文件 Z:\\\\srv\\task//client_task.xml 失败";
  log_.Write(stored.GetString(), LOG_KIND_ERROR);
  view_.SetMode(LIST_MODE_OPERATION_LOG);
  view_.FillOperationLog();
  ASSERT_EQ(1u, list_.rows.size());
  EXPECT_EQ(u"保存文件 Z:\\srv\\task\\client_task.xml 失败", list_.rows[0].columns.at(2));
  EXPECT_EQ(stored, CString(log_.records().front().text));
}

TEST_F(TaskListFillTest, OperationLogNewestFirstWithKindTextsAndImages) {
  for (int i = 0; i < 500; ++i) {
    // Kinds cycle through 0, 1 and 2 as i % 3.
    log_.Write(CString::FromUtf8("entry " + std::to_string(i)).GetString(), static_cast<uint8_t>(i % 3));
  }
  view_.SetMode(LIST_MODE_OPERATION_LOG);
  view_.FillOperationLog();
  ASSERT_EQ(500u, list_.rows.size());
  EXPECT_EQ(u"entry 499", list_.rows[0].columns.at(2));
  EXPECT_EQ(u"entry 0", list_.rows[499].columns.at(2));
  // Kinds 1 (499 % 3), 0, 2 in the first three rows.
  const std::vector<std::pair<std::u16string, int>> expected = {{u"错误", 10}, {u"信息", 9}, {u"问题", -1}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(CString(expected[i].first), list_.rows[i].columns.at(0)) << i;
    EXPECT_EQ(expected[i].second, list_.rows[i].image) << i;
    EXPECT_EQ(19, list_.rows[i].columns.at(1).GetLength()) << i;  // "%Y-%m-%d %H:%M:%S"
    EXPECT_EQ(0u, list_.rows[i].data);
  }
}

TEST_F(TaskListFillTest, DamagedLogRecordsAreShownWithoutKindOrImage) {
  OperationLogRecord damaged;
  damaged.kind = 7;
  // Every date field is out of range and the text buffer is full, with no terminating zero.
  damaged.time = SYSTEMTIME{65535, 13, 9, 40, 99, 99, 99, 0};
  std::fill(std::begin(damaged.text), std::end(damaged.text), u'x');  // no terminating zero
  log_.Add(damaged);
  OperationLogRecord zeroed;
  zeroed.kind = 255;
  log_.Add(zeroed);
  view_.SetMode(LIST_MODE_OPERATION_LOG);
  view_.FillOperationLog();
  // Newest first, so row 0 is the zeroed record with empty text; row 1 is the damaged one, whose
  // text is cut at kTextUnits. Kinds 7 and 255 both get no kind text and no image.
  ASSERT_EQ(2u, list_.rows.size());
  EXPECT_EQ(u"", list_.rows[0].columns.at(0));
  EXPECT_EQ(-1, list_.rows[0].image);
  EXPECT_EQ(u"", list_.rows[0].columns.at(2));
  EXPECT_EQ(u"", list_.rows[1].columns.at(0));
  EXPECT_EQ(-1, list_.rows[1].image);
  EXPECT_EQ(CString(u'x', OperationLogRecord::kTextUnits), list_.rows[1].columns.at(2));
}

}  // namespace
