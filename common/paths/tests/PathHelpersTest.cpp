/*
 * Table tests of the string-only path helpers: each case names the function, calls it through a
 * lambda and compares the result with the expected text. They pin down that only backslashes cut a
 * path, where the last '.' and the last backslash fall, how doubled backslashes and null input are
 * handled, which texts count as a drive root, and how paths on a drive are shown with one
 * separator, alone or inside messages.
 */
#include "common/paths/PathHelpers.h"

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/PrintCString.h"

namespace {

// One table row; call wraps a helper so that helpers with different parameter forms share one
// table.
struct PathCase {
  const char* function;
  std::function<CString(const char16_t*)> call;
  const char16_t* input;  // may be null
  const char16_t* expected;
};

TEST(PathHelpersTest, CutsAtBackslashesOnly) {
  // Each lambda takes the raw pointer, so a null input reaches the helper's own overload or
  // conversion.
  auto name = [](const char16_t* p) { return GetFileNameFromPath(p); };
  auto extension = [](const char16_t* p) { return GetFileExtension(p); };
  auto folder = [](const char16_t* p) { return GetParentFolderName(p); };
  auto parent = [](const char16_t* p) { return GetParentDirectory(p); };
  auto trailing = [](const char16_t* p) { return AddTrailingBackslash(p); };
  // Forward slashes never cut, so c:/dir/a.txt has no file name. The extension is taken after the
  // last '.' even when a backslash follows it, so c:\a.b\file gives b\file.
  const PathCase cases[] = {
      {"name", name, u"c:\\dir\\a.txt", u"a.txt"},
      {"name", name, u"c:\\x\\y", u"y"},
      {"name", name, u"c:\\x\\", u""},
      {"name", name, u"abc", u""},
      {"name", name, u"c:/dir/a.txt", u""},
      {"extension", extension, u"c:\\dir\\a.tar.gz", u"gz"},
      {"extension", extension, u"c:\\a.b\\file", u"b\\file"},
      {"extension", extension, u"c:\\dir\\file", u""},
      {"extension", extension, u"a.", u""},
      {"folder", folder, u"c:\\dir\\a.txt", u"dir"},
      {"folder", folder, u"C:\\\\dir\\a.txt", u"dir"},
      {"folder", folder, u"D:\\music\\docs\\a.txt", u"docs"},
      {"folder", folder, u"c:\\a.txt", u"c:\\"},
      {"folder", folder, u"c:\\\\a.txt", u"c:\\"},
      {"folder", folder, u"abcd\\f", u""},
      {"folder", folder, u"abc", u"abc"},
      {"folder", folder, u"", u""},
      {"folder", folder, nullptr, u""},
      {"parent", parent, u"c:\\dir\\a.txt", u"c:\\dir\\"},
      {"parent", parent, u"C:\\\\dir\\a.txt", u"C:\\\\dir\\"},
      {"parent", parent, u"c:\\a.txt", u"c:\\"},
      {"parent", parent, u"c:\\dir\\", u"c:\\dir\\"},
      {"parent", parent, u"abc", u"abc\\"},
      {"parent", parent, u"", u"\\"},
      {"parent", parent, nullptr, u""},
      {"trailing", trailing, u"c:\\dir", u"c:\\dir\\"},
      {"trailing", trailing, u"c:\\dir\\", u"c:\\dir\\"},
      {"trailing", trailing, u"c:/dir/", u"c:/dir/\\"},
      {"trailing", trailing, u"", u"\\"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(c.call(c.input), CString(c.expected))
        << c.function << "(" << (c.input ? CString(c.input).ToUtf8() : "null") << ")";
  }
}

TEST(PathHelpersTest, DriveRoots) {
  const struct {
    const char16_t* path;
    bool root;
  } cases[] = {
      {u"C:\\", true},  {u"d:\\", true}, {u"z:\\", true}, {u"Z:\\", true},   {u"c?\\", true},  {u"a:\\", false},
      {u"B:\\", false}, {u"c:", false},  {u"c:/", false}, {u"c:\\x", false}, {u"1:\\", false}, {u"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDriveRoot(c.path), c.root) << CString(c.path).ToUtf8();
}

// Paths on a drive are shown with one backslash between components; other texts stay as they are.
TEST(PathHelpersTest, DisplayPathShowsOneSeparator) {
  const struct {
    const char16_t* path;
    const char16_t* shown;
  } cases[] = {
      {u"Z:\\\\home\\user\\shareB\\", u"Z:\\home\\user\\shareB\\"},
      {u"C:\\\\", u"C:\\"},
      {u"d:/music//docs\\a.mp3", u"d:\\music\\docs\\a.mp3"},
      {u"Z:\\dl\\big\\one_gib.bin", u"Z:\\dl\\big\\one_gib.bin"},
      {u"a.txt", u"a.txt"},
      {u"1.50 KB/s", u"1.50 KB/s"},
      {u"\\\\server\\share", u"\\\\server\\share"},
      {u"", u""},
  };
  // A UNC path (\\server\share) and a rate text like 1.50 KB/s have no drive letter before a
  // colon, so they stay as they are.
  for (const auto& c : cases) EXPECT_EQ(DisplayPath(c.path), CString(c.shown)) << CString(c.path).ToUtf8();
}

TEST(PathHelpersTest, DisplayPathsInShowsEachPathOfATextWithOneSeparator) {
  const struct {
    const char16_t* text;
    const char16_t* shown;
  } cases[] = {
      {u"保存文件 Z:\\\\home\\user//task\\\\client_task.xml 失败",
       u"保存文件 Z:\\home\\user\\task\\client_task.xml 失败"},
      {u"文件 c:\\\\a\\x 无法读取,已改名为 c:\\\\a\\x.bad", u"文件 c:\\a\\x 无法读取,已改名为 c:\\a\\x.bad"},
      {u"文件已经存在, 没有覆盖: Z:\\\\dl\\a.txt", u"文件已经存在, 没有覆盖: Z:\\dl\\a.txt"},
      {u"“Z:\\\\dl\\\\b”不能保存", u"“Z:\\dl\\b”不能保存"},
      {u"下载任务 127.0.0.1 D:\\\\pub\\\\x.bin 已经在下载任务列表中了.",
       u"下载任务 127.0.0.1 D:\\pub\\x.bin 已经在下载任务列表中了."},
      // Not on a drive, or no path at all: as it is.
      {u"1.50 KB/s a:b//c ab:\\\\x 9:\\\\y", u"1.50 KB/s a:b//c ab:\\\\x 9:\\\\y"},
      {u"收到搜索请求: 10.0.0.1:9000", u"收到搜索请求: 10.0.0.1:9000"},
      {u"Z:\\\\", u"Z:\\"},
      {u"", u""},
  };
  // In ab:\\x the letter follows another letter, and in 9:\\y the unit before the colon is a
  // digit, so neither starts a path. An address with a port has no ":\" or ":/". In the quoted
  // case the path runs to the next white space and takes the closing quote and the text after it,
  // which hold no separator and so stay as they are.
  for (const auto& c : cases) EXPECT_EQ(DisplayPathsIn(c.text), CString(c.shown)) << CString(c.text).ToUtf8();
}

}  // namespace
