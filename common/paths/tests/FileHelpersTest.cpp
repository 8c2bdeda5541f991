/*
 * Tests the file helpers against real files in a per-test temporary directory. Each test writes
 * host files, then calls the helpers with the same files spelled as Windows paths through At.
 * Sizes are checked in three forms: text, 32-bit and 64-bit. Missing files and directories give
 * empty or zero results, EnsureDirectory makes only a last missing level, and the module directory
 * is set for the test and read back whole.
 */
#include "common/paths/FileHelpers.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/ModulePath.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"

namespace {

using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

class FileHelpersTest : public ::testing::Test {
 protected:
  // Joins the name to the temporary directory and converts the host path to its Windows form,
  // which is the form every helper under test takes.
  CString At(const char* name) const { return HostToWindowsPath(temp_.Join(name)); }

  TempDir temp_;
};

TEST_F(FileHelpersTest, SizeTexts) {
  const struct {
    const char* name;
    size_t size;
    const char16_t* text;
  } cases[] = {
      {"empty", 0, u""},
      {"one", 1, u"1 BYTE"},
      {"k", 1024, u"1024 BYTE"},
      {"k1", 1025, u"1 KB"},
      {"five-million", 5000000, u"4882 KB"},
  };
  for (const auto& c : cases) {
    WriteHostFile(temp_.Join(c.name), std::string(c.size, 'x'));
    EXPECT_EQ(FormatFileSizeText(At(c.name)), CString(c.text)) << c.name;
    EXPECT_EQ(GetFileSizeByPath(At(c.name)), c.size) << c.name;
    EXPECT_EQ(GetFileSize64ByPath(At(c.name)), c.size) << c.name;
  }
  EXPECT_EQ(FormatFileSizeText(At("missing")), u"");
  EXPECT_EQ(GetFileSizeByPath(At("missing")), 0u);
  EXPECT_FALSE(GetFileSize64ByPath(At("missing")));
  // A directory has no size text, just as a missing file has none.
  EXPECT_EQ(FormatFileSizeText(HostToWindowsPath(temp_.path())), u"");
}

// The peer records carry 32 bits; the whole size stays visible to the callers that must refuse it.
TEST_F(FileHelpersTest, FilesOf4GiBAndMore) {
  const uint64_t five_gib = uint64_t(5) << 30;
  std::filesystem::path path = temp_.Join("big");
  WriteHostFile(path, "");
  std::filesystem::resize_file(path, five_gib);  // sparse
  EXPECT_EQ(GetFileSize64ByPath(At("big")), five_gib);
  // 5 GiB is 5368709120 bytes; cut to 32 bits it leaves 5368709120 - 4294967296 = 1073741824, that
  // is 1 << 30, while the text uses the whole size (5368709120 / 1024 = 5242880 KB).
  EXPECT_EQ(GetFileSizeByPath(At("big")), uint32_t(1) << 30);
  EXPECT_EQ(FormatFileSizeText(At("big")), u"5242880 KB");
}

TEST_F(FileHelpersTest, ExistenceAndEnsureDirectory) {
  WriteHostFile(temp_.Join("file"), "x");
  EXPECT_TRUE(FileExists(At("file")));
  EXPECT_TRUE(FileExists(HostToWindowsPath(temp_.path()) + u"\\"));
  EXPECT_FALSE(FileExists(At("missing")));
  EXPECT_FALSE(FileExists(u"d:\\"));

  EXPECT_EQ(EnsureDirectory(HostToWindowsPath(temp_.path())), 1);
  EXPECT_EQ(EnsureDirectory(At("new") + u"\\"), 1);
  EXPECT_TRUE(std::filesystem::is_directory(temp_.Join("new")));
  EXPECT_EQ(EnsureDirectory(At("new")), 1);
  // Two missing levels fail, and the first of them is not left behind.
  EXPECT_EQ(EnsureDirectory(At("a/b")), 0);
  EXPECT_FALSE(std::filesystem::exists(temp_.Join("a")));
  EXPECT_EQ(EnsureDirectory(At("file")), 0);
  EXPECT_EQ(EnsureDirectory(u"d:\\x"), 0);
}

TEST_F(FileHelpersTest, ModuleDirectoryIsWholeWithoutTrailingBackslash) {
  // The program file is `<dir>\zelvano`; a long directory is never cut.
  CString dir = HostToWindowsPath(temp_.path());
  // Appends components until the directory passes 300 units, so a length cap near that size would
  // show.
  for (int i = 0; dir.GetLength() <= 300; ++i) dir += FormatText(u"\\directory%d", i);
  SetModuleDirectoryForTesting(dir);
  EXPECT_EQ(GetModuleDirectory(), dir);
  EXPECT_EQ(CopyModuleDirectory(), dir);
  // A trailing backslash given in is dropped when the directory is read back.
  SetModuleDirectoryForTesting(dir + u"\\");
  EXPECT_EQ(GetModuleDirectory(), dir);
}

}  // namespace
