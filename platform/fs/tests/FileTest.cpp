/*
 * Exercises CFile against files in a temporary directory. It covers which open flags create,
 * truncate or keep a file, how the share modes of one open decide another, that only regular files
 * open, and reads, writes and seeks by position. It also covers length changes, behaviour when
 * closed or moved, and close-on-exec descriptors. Files are set up and checked with host calls, so
 * CFile's own reads are not the only witness.
 */
#include "platform/fs/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/WindowsPath.h"
#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"

namespace {

using zelvano::testing::ReadHostFile;
using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

class FileTest : public ::testing::Test {
 protected:
  CString At(const char* name) const { return HostToWindowsPath(temp_.Join(name)); }

  TempDir temp_;
};

TEST_F(FileTest, OpenFlagsCreateTruncateOrKeep) {
  // Create with no-truncate opens an existing file as it is and creates a missing one empty.
  const unsigned keep = CFile::modeCreate | CFile::modeNoTruncate;
  const struct {
    const char* label;
    unsigned flags;
    bool exists_before;
    bool opens;
    const char* content_after;  // null: no file
  } cases[] = {
      {"read, missing", CFile::modeRead, false, false, nullptr},
      {"write, missing", CFile::modeWrite, false, false, nullptr},
      {"read, kept", CFile::modeRead | CFile::shareDenyWrite, true, true, "old"},
      {"read-write, kept", CFile::modeReadWrite | CFile::shareDenyNone, true, true, "old"},
      {"create, missing", CFile::modeCreate | CFile::modeWrite, false, true, ""},
      {"create, truncates", CFile::modeCreate | CFile::modeWrite, true, true, ""},
      {"create alone truncates", CFile::modeCreate, true, true, ""},
      {"create no-truncate, kept", keep | CFile::modeWrite, true, true, "old"},
      {"create no-truncate, missing", keep | CFile::modeReadWrite, false, true, ""},
      {"bad access bits", CFile::modeCreate | 0x3, false, false, nullptr},
  };
  // Each case uses its own file name, so what one case leaves behind cannot decide another.
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "f" + std::to_string(n++);
    if (c.exists_before) WriteHostFile(temp_.Join(name), "old");
    CFile file;
    // Open's result and IsOpen must agree, and the existence check after it shows that a failed
    // open creates nothing.
    EXPECT_EQ(file.Open(At(name.c_str()), c.flags), c.opens) << c.label;
    EXPECT_EQ(file.IsOpen(), c.opens) << c.label;
    // Close is called whether or not Open succeeded.
    file.Close();
    EXPECT_EQ(std::filesystem::exists(temp_.Join(name)), c.content_after != nullptr) << c.label;
    if (c.content_after) {
      EXPECT_EQ(ReadHostFile(temp_.Join(name)), c.content_after) << c.label;
    }
  }
}

// Share modes hold between two opens of one file as on Windows, by whichever path they reach it.
TEST_F(FileTest, ShareModesOfOneOpenDecideAnother) {
  const unsigned r = CFile::modeRead;
  const unsigned w = CFile::modeWrite;
  const unsigned rw = CFile::modeReadWrite;
  const unsigned truncate = CFile::modeCreate | CFile::modeWrite;
  const struct {
    const char* label;
    unsigned first;
    unsigned second;
    bool opens;
  } cases[] = {
      {"deny write, then a reader", rw | CFile::shareDenyWrite, r | CFile::shareDenyNone, true},
      {"deny write, then a writer", rw | CFile::shareDenyWrite, w, false},
      {"deny write, then an emptying writer", r | CFile::shareDenyWrite, truncate, false},
      {"two readers denying write", r | CFile::shareDenyWrite, r | CFile::shareDenyWrite, true},
      {"writer, then a reader denying write", w, r | CFile::shareDenyWrite, false},
      {"exclusive, then a reader", rw | CFile::shareExclusive, r, false},
      {"reader, then exclusive", r, w | CFile::shareExclusive, false},
      {"deny read, then a writer", w | CFile::shareDenyRead, w, true},
      {"deny read, then a reader", w | CFile::shareDenyRead, r, false},
      {"two writers denying read", w | CFile::shareDenyRead, w | CFile::shareDenyRead, true},
      {"no share modes", rw, rw | CFile::shareDenyNone, true},
  };
  // The second open goes through a symbolic link, so share modes must follow the file itself
  // rather than the name used to reach it.
  ASSERT_EQ(symlink(temp_.Join("f").c_str(), temp_.Join("link").c_str()), 0);
  for (const auto& c : cases) {
    // The file is rewritten to `old` for each case, so a truncation shows only in the case that
    // made it.
    WriteHostFile(temp_.Join("f"), "old");
    CFile first;
    ASSERT_TRUE(first.Open(At("f"), c.first)) << c.label;
    CFile second;
    EXPECT_EQ(second.Open(At("link"), c.second), c.opens) << c.label;
    // The file is empty only when the truncating open was allowed; a refused one must not have
    // emptied it first.
    EXPECT_EQ(ReadHostFile(temp_.Join("f")), c.opens && c.second == truncate ? "" : "old") << c.label;
    // A closed file denies nothing.
    first.Close();
    // The second flags are used again while `second` may still be open, so each second mode must
    // also get along with itself.
    EXPECT_TRUE(first.Open(At("f"), c.second)) << c.label;
  }
  CFile file;
  // Share bits that name no share mode make Open fail.
  EXPECT_FALSE(file.Open(At("f"), CFile::modeRead | 0x50)) << "no such share mode";
}

TEST_F(FileTest, OnlyRegularFilesOpen) {
  std::filesystem::create_directory(temp_.Join("dir"));
  ASSERT_EQ(mkfifo(temp_.Join("fifo").c_str(), 0600), 0);
  for (const char* name : {"dir", "fifo"}) {
    // Read, read-write and create-without-truncate must each fail on a directory and on a FIFO.
    for (unsigned flags : {unsigned(CFile::modeRead), unsigned(CFile::modeReadWrite),
                           unsigned(CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite)}) {
      CFile file;
      // A FIFO without a writer would block a plain open forever.
      EXPECT_FALSE(file.Open(At(name), flags)) << name << " " << flags;
      EXPECT_FALSE(file.IsOpen());
    }
  }
  CFile file;
  // An unknown drive fails, and a missing parent directory is not created.
  EXPECT_FALSE(file.Open(u"d:\\x.txt", CFile::modeCreate | CFile::modeWrite));
  EXPECT_FALSE(file.Open(At("missing/x.txt"), CFile::modeCreate | CFile::modeWrite));
}

TEST_F(FileTest, ReadWriteSeekAndPositions) {
  CFile file;
  ASSERT_TRUE(file.Open(At("a.bin"), CFile::modeCreate | CFile::modeReadWrite | CFile::typeBinary));
  ASSERT_TRUE(file.Write("hello world", 11));
  EXPECT_TRUE(file.Write("", 0));
  // Writing zero bytes succeeds and leaves the length at 11.
  EXPECT_EQ(file.GetLength(), 11u);

  char buffer[32] = {};
  // From offset 6 only the 5 bytes `world` remain; the next read, at end of file, returns 0.
  ASSERT_TRUE(file.Seek(6, CFile::begin));
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);

  // End minus 5 is offset 6 and one more back is 5, so three bytes read ` wo` and leave the
  // position at 8.
  ASSERT_TRUE(file.Seek(-5, CFile::end));
  ASSERT_TRUE(file.Seek(-1, CFile::current));
  EXPECT_EQ(file.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), " wo");
  // A seek before the start fails, and the next byte read is still at offset 8, the `r` of
  // `world`.
  EXPECT_FALSE(file.Seek(-100, CFile::current));
  EXPECT_EQ(file.Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'r') << "a failed seek leaves the position";
  ASSERT_TRUE(file.Seek(0, CFile::end));

  // Positional access leaves the file position alone and may extend the file.
  ASSERT_TRUE(file.WriteAt(20, "xy", 2));
  EXPECT_EQ(file.Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 0) << "the position stays at 11";
  EXPECT_EQ(file.GetLength(), 22u);
  // Bytes 9 to 21 are `ld`, the 9 zero bytes, then `xy`.
  EXPECT_EQ(file.ReadAt(9, buffer, 13), 13);
  EXPECT_EQ(std::string(buffer, 13), std::string("ld") + std::string(9, '\0') + "xy");
  // A read at the end returns 0, while an offset of 2^63 returns -1.
  EXPECT_EQ(file.ReadAt(22, buffer, 4), 0);
  EXPECT_EQ(file.ReadAt(uint64_t(1) << 63, buffer, 4), -1);
  file.Close();
  EXPECT_EQ(ReadHostFile(temp_.Join("a.bin")), std::string("hello world") + std::string(9, '\0') + "xy");
}

TEST_F(FileTest, SetLengthShrinksAndGrows) {
  WriteHostFile(temp_.Join("s.bin"), "0123456789");
  CFile file;
  ASSERT_TRUE(file.Open(At("s.bin"), CFile::modeReadWrite));
  // Shrinking the 10 bytes to 4 keeps `0123`, and growing to 6 adds two zero bytes.
  ASSERT_TRUE(file.SetLength(4));
  EXPECT_EQ(file.GetLength(), 4u);
  ASSERT_TRUE(file.SetLength(6));
  ASSERT_TRUE(file.Flush());
  file.Close();
  EXPECT_EQ(ReadHostFile(temp_.Join("s.bin")), std::string("0123") + std::string(2, '\0'));

  CFile reader;
  ASSERT_TRUE(reader.Open(At("s.bin"), CFile::modeRead));
  // A file opened only for reading refuses every change.
  EXPECT_FALSE(reader.SetLength(1));
  EXPECT_FALSE(reader.Write("x", 1));
  EXPECT_FALSE(reader.WriteAt(0, "x", 1));
}

TEST_F(FileTest, ClosedFileFailsAndMoveHandsOverTheFile) {
  CFile closed;
  char byte;
  EXPECT_EQ(closed.Read(&byte, 1), -1);
  EXPECT_EQ(closed.ReadAt(0, &byte, 1), -1);
  EXPECT_FALSE(closed.Write("x", 1));
  // GetLength of a closed file is 0.
  EXPECT_FALSE(closed.GetLength());
  EXPECT_FALSE(closed.Seek(0, CFile::begin));
  EXPECT_FALSE(closed.Flush());

  WriteHostFile(temp_.Join("m.txt"), "moved");
  CFile first;
  ASSERT_TRUE(first.Open(At("m.txt"), CFile::modeRead));
  // Move construction and move assignment each hand the descriptor over and leave the source
  // closed.
  CFile second(std::move(first));
  EXPECT_FALSE(first.IsOpen());
  CFile third;
  third = std::move(second);
  EXPECT_FALSE(second.IsOpen());
  char buffer[8];
  // The last owner still reads all 5 bytes of `moved`.
  EXPECT_EQ(third.Read(buffer, sizeof buffer), 5);
}

// Started programs (the updater) must not inherit the program's open files.
TEST_F(FileTest, DescriptorIsClosedOnExec) {
  CFile file;
  ASSERT_TRUE(file.Open(At("c.txt"), CFile::modeCreate | CFile::modeWrite));
  std::string target = temp_.Join("c.txt");
  int found = 0;
  DIR* fds = opendir("/proc/self/fd");
  ASSERT_NE(fds, nullptr);
  // Every descriptor in /proc/self/fd is matched by the path its link names, so any further
  // descriptor CFile keeps for the same file is checked too.
  while (dirent* item = readdir(fds)) {
    char link[4096];
    std::string entry = std::string("/proc/self/fd/") + item->d_name;
    ssize_t n = readlink(entry.c_str(), link, sizeof link);
    // readlink does not end the text with a NUL, so only n bytes are compared.
    if (n <= 0 || std::string(link, static_cast<size_t>(n)) != target) continue;
    ++found;
    // FD_CLOEXEC closes the descriptor on exec, so a started program does not inherit it.
    EXPECT_TRUE(fcntl(std::stoi(item->d_name), F_GETFD) & FD_CLOEXEC);
  }
  closedir(fds);
  EXPECT_GE(found, 1);  // a write-only file holds its share modes on a second descriptor
  file.Close();
}

}  // namespace
