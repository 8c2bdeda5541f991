/*
 * Lists a temporary directory through CFileFind and checks which host names it shows and what it
 * reports for each. The fixture makes one entry of each kind, including names a Windows path
 * cannot hold (a backslash, bytes that are not UTF-8), a FIFO and a dangling link. Walk calls
 * FindFile, then FindNextFile before every read as the class expects, and keys the results by
 * UTF-8 name so a repeat is caught.
 */
#include "platform/fs/FileFind.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/WindowsPath.h"
#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"

namespace {

using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

struct Seen {
  CString path;
  bool directory;
  bool dots;
  bool hidden;
  bool system;
  uint64_t length;
  bool has_time;
  bool link;
};

class FileFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHostFile(temp_.Join("a.txt"), "12345");
    WriteHostFile(temp_.Join(".hidden"), "h");
    // This host name holds a backslash and the next one is not valid UTF-8, so neither may be
    // listed.
    WriteHostFile(temp_.Join("back\\slash"), "b");
    WriteHostFile(temp_.Join("bad\xFF.bin"), "x");
    WriteHostFile(temp_.Join("\xE4\xB8\xAD.txt"), "zh");
    ASSERT_EQ(mkfifo(temp_.Join("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(temp_.Join("sub"));
    WriteHostFile(temp_.Join("sub/inner.txt"), "i");
    // The link points at a name that is never made, so it dangles.
    std::filesystem::create_symlink(temp_.Join("gone"), temp_.Join("dangling"));
    dir_ = HostToWindowsPath(temp_.path());
  }

  // Walks the finder the way its callers do and records every entry by name.
  static std::map<std::string, Seen> Walk(CFileFind& find, const CString& pattern, bool* found = nullptr) {
    std::map<std::string, Seen> seen;
    bool more = find.FindFile(pattern);
    if (found) *found = more;
    // FindNextFile runs before each read, so the entry left current when it returns false is still
    // recorded.
    while (more) {
      more = find.FindNextFile();
      EXPECT_EQ(seen.count(find.GetFileName().ToUtf8()), 0u) << "listed twice";
      seen[find.GetFileName().ToUtf8()] = Seen{find.GetFilePath(),
                                               find.IsDirectory(),
                                               find.IsDots(),
                                               find.IsHidden(),
                                               find.IsSystem(),
                                               find.GetLength(),
                                               find.GetLastWriteTime().has_value(),
                                               find.IsSymbolicLink()};
    }
    return seen;
  }

  TempDir temp_;
  CString dir_;
};

TEST_F(FileFindTest, ListsEveryNameAWindowsPathCanHold) {
  CFileFind find;
  std::map<std::string, Seen> seen = Walk(find, dir_ + u"\\*.*");
  std::map<std::string, Seen> star = Walk(find, dir_ + u"/*");
  EXPECT_EQ(seen.size(), star.size());

  std::string names;
  for (const auto& [name, entry] : seen) names += name + "|";
  // std::map orders names by byte, so `.` and `..` come first and the multibyte name last; the
  // backslash and non-UTF-8 names are absent.
  EXPECT_EQ(names, ".|..|.hidden|a.txt|dangling|pipe|sub|\xE4\xB8\xAD.txt|");

  const Seen& file = seen["a.txt"];
  EXPECT_EQ(file.path, dir_ + u"\\a.txt");
  EXPECT_FALSE(file.directory || file.dots || file.hidden || file.system);
  EXPECT_EQ(file.length, 5u);
  EXPECT_TRUE(file.has_time);

  const Seen& sub = seen["sub"];
  EXPECT_TRUE(sub.directory);
  EXPECT_FALSE(sub.hidden || sub.system || sub.dots);
  EXPECT_EQ(sub.length, 0u);

  EXPECT_TRUE(seen[".hidden"].hidden);
  EXPECT_FALSE(seen[".hidden"].system);
  EXPECT_TRUE(seen["pipe"].system);
  EXPECT_FALSE(seen["pipe"].directory);
  // A dangling link cannot be examined, so it counts as system.
  EXPECT_TRUE(seen["dangling"].system);
  EXPECT_TRUE(seen["."].dots && seen["."].directory);
  EXPECT_TRUE(seen[".."].dots && seen[".."].directory);
  // The multibyte UTF-8 host name must come back as its UTF-16 Windows form.
  EXPECT_EQ(seen["\xE4\xB8\xAD.txt"].path, dir_ + u"\\\u4E2D.txt");
}

TEST_F(FileFindTest, LinksAreMarkedAndDescribeTheirTargets) {
  std::filesystem::create_symlink(temp_.Join("a.txt"), temp_.Join("file-link"));
  std::filesystem::create_directory_symlink(temp_.Join("sub"), temp_.Join("dir-link"));
  CFileFind find;
  std::map<std::string, Seen> seen = Walk(find, dir_ + u"\\*.*");
  EXPECT_TRUE(seen["file-link"].link);
  EXPECT_TRUE(seen["dir-link"].link);
  EXPECT_TRUE(seen["dangling"].link);
  EXPECT_FALSE(seen["a.txt"].link || seen["sub"].link || seen["pipe"].link || seen["."].link);
  // The link's length and directory flag are those of its target, while the link flag marks the
  // entry itself.
  EXPECT_EQ(seen["file-link"].length, 5u);
  EXPECT_TRUE(seen["dir-link"].directory);
}

TEST_F(FileFindTest, LastEntryStaysCurrent) {
  CFileFind find;
  ASSERT_TRUE(find.FindFile(dir_ + u"\\sub\\*.*"));
  int entries = 0;
  bool more = true;
  while (more) {
    more = find.FindNextFile();
    ++entries;
  }
  // `.`, `..` and inner.txt make three entries.
  EXPECT_EQ(entries, 3);
  CString last = find.GetFileName();
  // Calling again past the end returns false and keeps the last entry current.
  EXPECT_FALSE(find.FindNextFile());
  EXPECT_EQ(find.GetFileName(), last);
  find.Close();
  // After Close no entry is current and nothing more is listed.
  EXPECT_EQ(find.GetFileName(), u"");
  EXPECT_FALSE(find.FindNextFile());
}

TEST_F(FileFindTest, PlainNameFindsThatEntryOnly) {
  CFileFind find;
  bool found = false;
  // The doubled separator counts as one, so this pattern names a.txt exactly and lists only it.
  std::map<std::string, Seen> seen = Walk(find, dir_ + u"\\\\a.txt", &found);
  EXPECT_TRUE(found);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.begin()->first, "a.txt");
  EXPECT_EQ(seen.begin()->second.length, 5u);

  // Names compare exactly, so the upper-case form misses; `back\slash` reads as two components,
  // not as the host name that holds a backslash.
  EXPECT_FALSE(find.FindFile(dir_ + u"\\A.TXT"));
  EXPECT_FALSE(find.FindFile(dir_ + u"\\back\\slash"));
  EXPECT_FALSE(find.FindFile(dir_ + u"\\missing"));
}

TEST_F(FileFindTest, UnusablePatternsFindNothing) {
  CFileFind find;
  for (const CString& pattern : {dir_ + u"\\missing\\*.*", dir_ + u"\\a.txt\\*.*", dir_ + u"\\*.txt", dir_ + u"\\a?txt",
                                 dir_ + u"\\", CString(u"d:\\*.*"), CString(u"c:*.*")}) {
    EXPECT_FALSE(find.FindFile(pattern)) << pattern.ToUtf8();
    // A failed FindFile leaves nothing to step to.
    EXPECT_FALSE(find.FindNextFile());
  }
}

}  // namespace
