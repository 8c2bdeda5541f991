/*
 * Checks the file-attribute functions against real entries made in a temporary directory. It
 * covers GetFileInfo for each kind of entry, creation of one directory level at a time, deletion
 * that refuses directories, and moves that replace their target.
 */
#include "platform/fs/FileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/fs/WindowsPath.h"
#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"

namespace {

using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

class FileAttributesTest : public ::testing::Test {
 protected:
  CString At(const char* name) const { return HostToWindowsPath(temp_.Join(name)); }

  TempDir temp_;
};

TEST_F(FileAttributesTest, InfoOfEachKindOfEntry) {
  WriteHostFile(temp_.Join("a.txt"), "12345");
  WriteHostFile(temp_.Join(".h"), "");
  std::filesystem::create_directory(temp_.Join("sub"));
  ASSERT_EQ(mkfifo(temp_.Join("pipe").c_str(), 0600), 0);
  // UTIME_OMIT leaves the access time alone, while the modification time becomes exactly
  // 1000000000 seconds, so the reported time can be compared.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, temp_.Join("a.txt").c_str(), times, 0), 0);

  std::optional<FileInfo> file = GetFileInfo(At("a.txt"));
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->is_directory || file->is_hidden || file->is_system);
  EXPECT_EQ(file->size, 5u);
  EXPECT_EQ(file->modified, 1000000000);

  // A trailing backslash on a directory still finds it.
  std::optional<FileInfo> dir = GetFileInfo(At("sub") + u"\\");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_directory);
  EXPECT_FALSE(dir->is_hidden || dir->is_system);
  EXPECT_EQ(dir->size, 0u);

  ASSERT_TRUE(GetFileInfo(At(".h")));
  EXPECT_TRUE(GetFileInfo(At(".h"))->is_hidden);
  ASSERT_TRUE(GetFileInfo(At("pipe")));
  EXPECT_TRUE(GetFileInfo(At("pipe"))->is_system);
  ASSERT_TRUE(GetFileInfo(u"Z:\\"));
  // The root's name does not begin with '.', so it is not hidden.
  EXPECT_FALSE(GetFileInfo(u"Z:\\")->is_hidden);

  EXPECT_FALSE(GetFileInfo(At("missing")));
  // `q:` is neither drive C nor drive Z, so nothing is found.
  EXPECT_FALSE(GetFileInfo(u"q:\\"));
}

TEST_F(FileAttributesTest, DirectoriesAreCreatedOneLevelAndOnlyFilesDeleted) {
  EXPECT_TRUE(CreateDirectoryW(At("one")));
  EXPECT_TRUE(std::filesystem::is_directory(temp_.Join("one")));
  EXPECT_FALSE(CreateDirectoryW(At("one")));
  // No parent is created: a missing middle level fails the call and leaves nothing behind.
  EXPECT_FALSE(CreateDirectoryW(At("missing/two")));
  EXPECT_FALSE(std::filesystem::exists(temp_.Join("missing")));

  WriteHostFile(temp_.Join("one/f"), "x");
  // DeleteFileW refuses a directory even when it holds only a file; deleting the file succeeds
  // once and fails the second time.
  EXPECT_FALSE(DeleteFileW(At("one")));
  EXPECT_TRUE(DeleteFileW(At("one/f")));
  EXPECT_FALSE(DeleteFileW(At("one/f")));
}

TEST_F(FileAttributesTest, MoveRenamesAndReplaces) {
  WriteHostFile(temp_.Join("from"), "new");
  WriteHostFile(temp_.Join("to"), "old");
  EXPECT_TRUE(MoveFileW(At("from"), At("to")));
  EXPECT_FALSE(std::filesystem::exists(temp_.Join("from")));
  EXPECT_EQ(ReadHostFile(temp_.Join("to")), "new");
  EXPECT_FALSE(MoveFileW(At("from"), At("again")));
  // A target on an unknown drive fails and the source stays where it was.
  EXPECT_FALSE(MoveFileW(At("to"), u"d:\\to"));
  EXPECT_TRUE(std::filesystem::exists(temp_.Join("to")));
}

}  // namespace
