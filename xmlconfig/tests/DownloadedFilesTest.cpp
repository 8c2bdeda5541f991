/*
 * Exercises the downloaded-files registry: the test builds its binary file by hand with the
 * helpers below, loads it with Serialize(0, path), writes it back with Serialize(1, path) or
 * SaveIfModified, and checks record lookups, list-view rows and icons, and the tree node. The
 * helpers fix the file form the loader must accept. It starts with a little-endian 32-bit record
 * count. Each record then holds length-prefixed UTF-16LE texts, a 32-bit size and eight 16-bit
 * time fields. Damaged or truncated files are checked both for what stays in memory and for the
 * .bad copy and the error logged.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/log/OperationLog.h"
#include "common/text/TextHelpers.h"
#include "tests/support/FakeListView.h"
#include "tests/support/FakeTreeView.h"
#include "tests/support/Wait.h"
#include "xmlconfig/downloaded/DownloadedFiles.h"
#include "xmlconfig/tests/XmlTestSupport.h"

namespace zelvano::testing {
namespace {

// Writes the two's-complement bits low byte first, so Int32(2) is 02 00 00 00 and Int32(-1) is
// four FF bytes; the unsigned cast keeps the right shifts well defined for negative values.
std::string Int32(int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// The prefix counts UTF-16 code units, not characters or bytes, and each unit follows low byte
// first; u"ip" becomes 02 00 00 00 'i' 00 'p' 00, eight bytes in all.
std::string Text(const std::u16string& text) {
  std::string out = Int32(static_cast<int32_t>(text.size()));
  for (char16_t unit : text) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

// One record in the file's field order, stamped 2024-03-05 (a Tuesday) 14:07:09.123.
std::string Record(const std::u16string& ip, const std::u16string& name, uint32_t size, const std::u16string& local,
                   const std::u16string& source, const std::u16string& comment) {
  std::string time;
  // The eight fields follow SYSTEMTIME order: year, month, day of week, day, hour, minute, second,
  // millisecond, which is why 2 (Tuesday) sits between the month 3 and the day 5.
  for (uint16_t field : {2024, 3, 2, 5, 14, 7, 9, 123}) {
    time += static_cast<char>(field & 0xFF);
    time += static_cast<char>(field >> 8);
  }
  // The order here is the order the loader reads: ip, name, size, local path, source path,
  // comment, time. It differs from the order of Add's arguments.
  return Text(ip) + Text(name) + Int32(static_cast<int32_t>(size)) + Text(local) + Text(source) + Text(comment) + time;
}

class DownloadedFilesTest : public XmlConfigTest {};

TEST_F(DownloadedFilesTest, FileFormRoundTrip) {
  // The second record, all empty texts and size 0, checks that zero-length texts survive the round
  // trip.
  const std::string bytes = Int32(2) +
                            Record(u"10.0.0.5", u"a\U0001F600.txt", 1025, u"c:\\download\\a\U0001F600.txt",
                                   u"D:\\share\\a\U0001F600.txt", u"源文件") +
                            Record(u"", u"", 0, u"", u"", u"");
  EXPECT_EQ(bytes.substr(0, 16), std::string("\x02\0\0\0"
                                             "\x08\0\0\0"
                                             "1\0"
                                             "0\0"
                                             ".\0"
                                             "0\0",
                                             16));
  Write("downloaded.dat", bytes);

  CDownloadedFileList list;
  ASSERT_TRUE(list.Serialize(0, WinPath("downloaded.dat")));
  ASSERT_EQ(list.GetCount(), 2);
  // A freshly loaded list is not modified, which is what lets a later SaveIfModified skip writing.
  EXPECT_EQ(list.IsModified(), 0);
  const DownloadedFileRecord& first = list.GetRecord(0);
  EXPECT_EQ(first.filename, u"a\U0001F600.txt");
  // The emoji lies outside the Basic Multilingual Plane. So "a", its two surrogate units and
  // ".txt" make 1 + 2 + 4 = 7 units, and the length prefix must count units for this record to
  // load.
  EXPECT_EQ(first.filename.GetLength(), 7) << "a surrogate pair is two units";
  EXPECT_EQ(first.local_path, u"c:\\download\\a\U0001F600.txt");
  EXPECT_EQ(first.size, 1025u);
  EXPECT_EQ(first.server_ip, u"10.0.0.5");
  EXPECT_EQ(first.source_path, u"D:\\share\\a\U0001F600.txt");
  EXPECT_EQ(first.comment, u"源文件");
  EXPECT_EQ(first.time.wYear, 2024);
  // wDayOfWeek is taken from the file as stored; 2 matches the field written, whatever the date.
  EXPECT_EQ(first.time.wDayOfWeek, 2);
  EXPECT_EQ(first.time.wMilliseconds, 123);

  ASSERT_TRUE(list.Serialize(1, WinPath("again.dat")));
  // Serialize(1, ...) must reproduce the input byte for byte, including the surrogate pair and the
  // empty second record.
  EXPECT_EQ(Read("again.dat"), bytes);
}

TEST_F(DownloadedFilesTest, LoadStopsAtTheEndOfTheData) {
  const std::string one = Record(u"ip", u"one", 1, u"c:\\one", u"\\one", u"");
  const std::string two = Record(u"ip", u"two", 2, u"c:\\two", u"\\two", u"");
  const std::string three = Record(u"ip", u"three", 3, u"c:\\three", u"\\three", u"");
  // The third record is cut after 20 bytes: Text(u"ip") takes 8 and Text(u"three") 4 + 10, so the
  // cut falls inside the name's units. In the negative-length case, one.substr(8) drops one's own
  // ip text, so -5 takes the place of that text's length and the rest of the record follows.
  const struct {
    const char* name;
    std::string bytes;
    int count;  // starting from one record in memory
  } cases[] = {
      {"count 0", Int32(0), 1},
      {"negative count", Int32(-3) + one, 1},
      {"cut in the third record", Int32(3) + one + two + three.substr(0, 20), 2},
      {"count far above the data", Int32(0x7FFFFFFF) + one, 1},
      {"huge text length", Int32(1) + Int32(0x7FFFFFFF) + "abc", 0},
      {"negative text length", Int32(1) + Int32(-5) + one.substr(4 + 4), 1},
      {"empty file", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("downloaded.dat", c.bytes);
    CDownloadedFileList list;
    list.Add(u"kept", u"c:\\kept", 1, u"ip", u"\\kept", u"");
    const auto start = std::chrono::steady_clock::now();
    list.Serialize(0, WinPath("downloaded.dat"));
    // Each load must finish within the bound Scaled gives for one second. A count or text length
    // near 0x7FFFFFFF must therefore end the read at the data's end, not drive a loop or
    // allocation of the declared size.
    EXPECT_LT(std::chrono::steady_clock::now() - start, zelvano::testing::Scaled(std::chrono::seconds(1)));
    // The expected count is the total the list holds after the load, with the record added before
    // it counted.
    EXPECT_EQ(list.GetCount(), c.count);
  }
}

// A registry file that exists but does not load whole is kept as downloaded.dat.bad and logged, as the
// XML documents are; the records read from it whole go to a new file at the next save, never over the
// damaged one.
TEST_F(DownloadedFilesTest, DamagedFileIsKeptAside) {
  const std::string one = Record(u"ip", u"one", 1, u"c:\\one", u"\\one", u"");
  const std::string two = Record(u"ip", u"two", 2, u"c:\\two", u"\\two", u"");
  // two.substr(0, 9) keeps the 8 bytes of its ip text and one byte of the name's length. The count
  // case has only two of the four count bytes, and the trailing "x" is one byte past a complete
  // record.
  const struct {
    const char* name;
    std::string bytes;
    int count;  // records read from it whole
  } cases[] = {
      {"cut in the second record", Int32(2) + one + two.substr(0, 9), 1},
      {"count cut short", std::string("\x01\x00", 2), 0},
      {"negative count", Int32(-1) + one, 0},
      {"bytes after the last record", Int32(1) + one + "x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write("downloaded.dat", c.bytes);
    CDownloadedFileList list;
    // Each damaged form makes Serialize return false, and the file is moved aside, not copied:
    // downloaded.dat is gone while .bad holds the exact bytes.
    EXPECT_FALSE(list.Serialize(0, WinPath("downloaded.dat")));
    EXPECT_EQ(Read("downloaded.dat.bad"), c.bytes);
    EXPECT_FALSE(Exists("downloaded.dat"));
    EXPECT_NE(NewestLogText().find("downloaded.dat.bad"), std::string::npos);
    EXPECT_EQ(NewestLogKind(), LOG_KIND_ERROR);
    ASSERT_EQ(list.GetCount(), c.count);

    list.Add(u"new", u"c:\\new", 3, u"ip", u"\\new", u"");
    // The save writes a new downloaded.dat holding the whole records read plus the new one, which
    // the reread below counts as c.count + 1.
    ASSERT_TRUE(list.SaveIfModified(WinPath("downloaded.dat")));
    EXPECT_EQ(Read("downloaded.dat.bad"), c.bytes) << "the next save does not replace it";
    CDownloadedFileList reread;
    ASSERT_TRUE(reread.Serialize(0, WinPath("downloaded.dat")));
    EXPECT_EQ(reread.GetCount(), c.count + 1);
    // Removing the copy makes each case check a .bad file produced by its own load.
    std::filesystem::remove(dir_.Join("downloaded.dat.bad"));
  }
}

TEST_F(DownloadedFilesTest, RecordOperations) {
  CDownloadedFileList list;
  list.Add(u"a.txt", u"c:\\download\\a.txt", 10, u"10.0.0.5", u"D:\\Share\\a.txt", u"first");
  // Adding the same key twice keeps both records; Remove below takes out the earlier one, leaving
  // the record whose comment is "second".
  list.Add(u"a.txt", u"c:\\download\\a.txt", 10, u"10.0.0.5", u"D:\\Share\\a.txt", u"second");
  EXPECT_EQ(list.IsModified(), 1);
  // Contains matches on server address and source path; only the drive letter's case is ignored,
  // as the next test shows for the rest of the path.
  EXPECT_TRUE(list.Contains(u"10.0.0.5", u"d:\\Share\\a.txt")) << "the drive letter folds";
  EXPECT_FALSE(list.Contains(u"10.0.0.6", u"D:\\Share\\a.txt"));
  // Remove matches on file name and local path, again folding the drive letter, here "C:" against
  // the stored "c:".
  EXPECT_TRUE(list.Remove(u"a.txt", u"C:\\download\\a.txt"));
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetRecord(0).comment, u"second");
  EXPECT_FALSE(list.Remove(u"b.txt", u"c:\\download\\a.txt"));
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Add stamps the record with the local time; only the year is compared.
  EXPECT_EQ(list.GetRecord(0).time.wYear, now.wYear);
}

// On a case-sensitive file system A.txt and a.txt are two files: two records, each found and removed
// on its own.
TEST_F(DownloadedFilesTest, NamesDifferingInCaseAreTwoEntries) {
  CDownloadedFileList list;
  list.Add(u"A.txt", u"c:\\download\\A.txt", 1, u"10.0.0.5", u"c:\\share\\A.txt", u"");
  EXPECT_FALSE(list.Contains(u"10.0.0.5", u"c:\\share\\a.txt")) << "a.txt is not downloaded yet";
  EXPECT_FALSE(list.Contains(u"10.0.0.5", u"c:\\SHARE\\A.txt"));
  list.Add(u"a.txt", u"c:\\download\\a.txt", 2, u"10.0.0.5", u"c:\\share\\a.txt", u"");
  EXPECT_TRUE(list.Contains(u"10.0.0.5", u"c:\\share\\a.txt"));
  EXPECT_TRUE(list.Contains(u"10.0.0.5", u"C:\\share\\A.txt"));
  // Each of these removes fails on a case-differing part: the local path in the first, the file
  // name and path in the second.
  EXPECT_FALSE(list.Remove(u"a.txt", u"c:\\download\\A.txt"));
  EXPECT_FALSE(list.Remove(u"A.TXT", u"c:\\download\\A.TXT"));
  EXPECT_TRUE(list.Remove(u"a.txt", u"c:\\download\\a.txt"));
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetRecord(0).size, 1u) << "A.txt stays";
}

// Deleted records stay deleted: an emptied registry is written as a file of count 0.
TEST_F(DownloadedFilesTest, EmptiedRegistryIsSaved) {
  Write("downloaded.dat", Int32(1) + Record(u"ip", u"one", 1, u"c:\\one", u"\\one", u""));
  CDownloadedFileList list;
  ASSERT_TRUE(list.Serialize(0, WinPath("downloaded.dat")));
  // Right after a load nothing is modified, so this save leaves the file as it was, one record
  // long.
  ASSERT_TRUE(list.SaveIfModified(WinPath("downloaded.dat")));
  EXPECT_EQ(Read("downloaded.dat").size(), 4 + Record(u"ip", u"one", 1, u"c:\\one", u"\\one", u"").size())
      << "an unchanged registry is not written";
  ASSERT_TRUE(list.Remove(u"one", u"c:\\one"));
  ASSERT_TRUE(list.SaveIfModified(WinPath("downloaded.dat")));
  // The emptied list is written as a bare count of zero, not skipped.
  EXPECT_EQ(Read("downloaded.dat"), Int32(0));
  EXPECT_EQ(list.IsModified(), 0) << "a successful save clears the flag";
  std::filesystem::remove(dir_.Join("downloaded.dat"));
  // With the flag cleared, SaveIfModified returns true without writing, even though the file was
  // deleted.
  ASSERT_TRUE(list.SaveIfModified(WinPath("downloaded.dat")));
  EXPECT_FALSE(Exists("downloaded.dat")) << "nothing changed since: nothing written";
}

TEST_F(DownloadedFilesTest, ListRowsAndIcons) {
  Write("downloaded.dat", Int32(1) + Record(u"10.0.0.5", u"a.txt", 1025, u"c:\\x\\a.txt", u"\\a.txt", u"note"));
  CDownloadedFileList list;
  ASSERT_TRUE(list.Serialize(0, WinPath("downloaded.dat")));
  // The doubled separator is stored as given; only the row text collapses it, as checked below.
  list.Add(u"b.txt", u"c:\\y\\\\b.txt", 1, u"h", u"\\b", u"");
  list.Add(u"p.EXE", u"c:\\y\\p.EXE", 1, u"h", u"\\p", u"");
  list.Add(u"q.exe", u"c:\\y\\q.exe", 1, u"h", u"\\q", u"");
  // The point in "y.d" belongs to a folder name, so the text after the last point is "d\\noext".
  list.Add(u"noext", u"c:\\y.d\\noext", 1, u"h", u"\\n", u"");
  list.Add(u"gone.doc", u"c:\\gone.doc", 1, u"h", u"\\g", u"");
  // Filling up to 151 records puts one row past the first 150.
  for (int i = list.GetCount(); i < 151; ++i) {
    list.Add(u"f" + IntToText(i), u"c:\\f\\" + IntToText(i) + u".dat", 1, u"h", u"\\f" + IntToText(i), u"");
  }

  FakeListView rows;
  FakeFileIconList icons;
  icons.missing_files.insert(u"c:\\gone.doc");
  // FillListView returns one key per record. Each row's data is the 1-based index of its key in
  // that vector, hence the "- 1" below.
  const std::vector<CDownloadedFileList::RecordKey> keys = list.FillListView(rows, icons);
  // Every record has its row, also past the first 150.
  ASSERT_EQ(rows.rows.size(), 151u);
  // Each row names its record's stored key; the path shows with one separator.
  ASSERT_EQ(keys.size(), 151u);
  EXPECT_EQ(rows.rows[1].columns[1], u"c:\\y\\b.txt");
  EXPECT_EQ(keys[rows.rows[1].data - 1].local_path, u"c:\\y\\\\b.txt");
  for (size_t i = 0; i < rows.rows.size(); ++i) {
    EXPECT_EQ(keys.at(rows.rows[i].data - 1).filename, rows.rows[i].columns[0]) << i;
  }
  EXPECT_EQ(rows.rows.back().columns[0], u"f150") << "the newest record is the last row";

  const FakeListView::Row& first = rows.rows[0];
  // The size 1025 shows as "1.00 KB" because 1025 / 1024 is about 1.001 at two decimals. The time
  // omits the milliseconds and the day of week.
  EXPECT_EQ(first.columns, (std::vector<CString>{u"a.txt", u"c:\\x\\a.txt", u"1.00 KB", u"10.0.0.5", u"note",
                                                 u"2024-03-05 14:07:09"}));
  // b.txt reuses the image kept under the extension "txt" from a.txt.
  EXPECT_EQ(rows.rows[1].image, first.image) << "files of one extension share an image";
  // A program is kept under its full local path instead, so p.EXE and q.exe get different images.
  EXPECT_NE(rows.rows[2].image, rows.rows[3].image) << "each program has its own image";
  EXPECT_EQ(icons.images.count(u"c:\\y\\p.EXE"), 1u);
  EXPECT_EQ(icons.images.count(u"d\\noext"), 1u) << "the extension is the text after the last point";
  // gone.doc is among the fake's missing files, so its row gets image -1.
  EXPECT_EQ(rows.rows[5].image, -1) << "a file without an icon";
  EXPECT_EQ(icons.images.count(u"txt"), 1u);

  // A row that cannot be inserted does not stop the others.
  FakeListView failing;
  failing.fail_inserts = true;
  list.FillListView(failing, icons);
  // With every insert failing, the call still returns and no row is held.
  EXPECT_TRUE(failing.rows.empty());
}

TEST(DownloadedFilesTreeTest, TreeNode) {
  FakeTreeView tree;
  const ITreeView::Handle parent = tree.InsertItem(0, u"Zelvano", 0, 0, 0);
  // AddTreeNode is static and adds one child under the given parent; the text, images and data
  // checked below are fixed values it sets.
  CDownloadedFileList::AddTreeNode(tree, parent);
  ASSERT_EQ(tree.Children(parent).size(), 1u);
  const FakeTreeView::Item& item = tree.At(tree.Children(parent)[0]);
  EXPECT_EQ(item.text, u"已经下载的文件");
  EXPECT_EQ(item.image, 6);
  EXPECT_EQ(item.selected_image, 6);
  EXPECT_EQ(item.data, 500u);
}

}  // namespace
}  // namespace zelvano::testing
