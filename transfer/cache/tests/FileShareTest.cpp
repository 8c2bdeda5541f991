#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/fs/WindowsPath.h"
#include "tests/support/TempDir.h"
#include "transfer/cache/BlockCache.h"

namespace {

using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

class FileShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteHostFile(dir_.Join("f.bin"), content_);
    ASSERT_EQ(symlink(dir_.Join("f.bin").c_str(), dir_.Join("link.bin").c_str()), 0);
  }
  CString File(const std::string& name = "f.bin") const { return HostToWindowsPath(dir_.Join(name)); }

  TempDir dir_;
  const std::string content_ = std::string(70000, 'z');
};

// While a file is served nobody writes it (a refused writer does not even truncate it); while it is
// received nobody else opens it; and a file reached through another path is the same file.
TEST_F(FileShareTest, TransfersOfOneFileExcludeEachOther) {
  {
    CBlockCache served;
    ASSERT_TRUE(served.Open(File(), CACHE_MODE_READ, 0));
    CBlockCache second_reader;
    EXPECT_TRUE(second_reader.Open(File("link.bin"), CACHE_MODE_READ, 0));
    CBlockCache writer;
    EXPECT_FALSE(writer.Open(File(), CACHE_MODE_WRITE, 0));
    EXPECT_FALSE(writer.Open(File("link.bin"), CACHE_MODE_WRITE, 0));
    EXPECT_EQ(ReadHostFile(dir_.Join("f.bin")), content_);
  }
  {
    CBlockCache received;
    ASSERT_TRUE(received.Open(File("link.bin"), CACHE_MODE_WRITE,
                              CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite));
    CBlockCache other;
    EXPECT_FALSE(other.Open(File(), CACHE_MODE_READ, 0));
    EXPECT_FALSE(other.Open(File(), CACHE_MODE_WRITE, 0));
  }
  // Everything was given back when the caches closed.
  CBlockCache writer;
  EXPECT_TRUE(writer.Open(File(), CACHE_MODE_WRITE, 0));
}

}  // namespace
