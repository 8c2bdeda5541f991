/*
 * Tests the conversions between Windows-style and host paths. CanonicalWindowsPath cleans up C:
 * and Z: paths and refuses everything else. MapToHostPath sends C: to the home directory and Z: to
 * the host root, and HostToWindowsPath maps host paths back the other way. SameWindowsPath
 * compares two paths, and IsPathInside decides containment after following links. Two fixtures
 * change the working directory or build a symlink tree in a temporary directory, and each undoes
 * or owns its setup for one test.
 */
#include "platform/fs/WindowsPath.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"

namespace {

using zelvano::testing::TempDir;

// Turns a result into text so failed comparisons print readably; "(none)" marks a refused path, so
// a refusal never compares equal to an empty path.
std::string Utf8(const std::optional<CString>& text) { return text ? text->ToUtf8() : "(none)"; }

// One row of the canonical-form table; a null expected value means the input must be refused.
struct CanonicalCase {
  const char16_t* input;
  const char16_t* expected;  // null: refused
};

TEST(WindowsPathTest, CanonicalFormOfAbsolutePaths) {
  // Accepted forms: the drive letter is uppercased, slashes become backslashes, repeated
  // separators collapse, "." and ".." are resolved, and a trailing separator goes away except at
  // the root; case past the drive letter is kept; "..." and "a..b" are ordinary names. Refused:
  // drives other than C and Z, drive-relative forms like "c:foo", the empty string, and any climb
  // above the root.
  const CanonicalCase cases[] = {
      {u"c:\\dir\\a.txt", u"C:\\dir\\a.txt"},
      {u"C:/dir/a.txt", u"C:\\dir\\a.txt"},
      {u"z:\\\\tmp//\\x\\", u"Z:\\tmp\\x"},
      {u"Z:\\a\\.\\b\\..\\c", u"Z:\\a\\c"},
      {u"Z:\\a\\b\\..", u"Z:\\a"},
      {u"c:\\", u"C:\\"},
      {u"c:/", u"C:\\"},
      {u"Z:\\a\\..", u"Z:\\"},
      {u"C:\\Dir\\MiXeD", u"C:\\Dir\\MiXeD"},
      {u"Z:\\...\\a..b", u"Z:\\...\\a..b"},
      {u"Z:\\\u4E2D\u6587\\\U0001F600", u"Z:\\\u4E2D\u6587\\\U0001F600"},
      {u"d:\\x", nullptr},
      {u"A:\\x", nullptr},
      {u"c:foo", nullptr},
      {u"c:", nullptr},
      {u"", nullptr},
      {u"C:\\..", nullptr},
      {u"Z:\\a\\..\\..\\etc", nullptr},
      {u"C:\\x\\..\\..\\", nullptr},
  };
  for (const CanonicalCase& c : cases) {
    std::optional<CString> expected;
    // Left empty for a null row, so a refused path must print as "(none)" on both sides.
    if (c.expected) expected = CString(c.expected);
    EXPECT_EQ(Utf8(CanonicalWindowsPath(c.input)), Utf8(expected)) << CString(c.input).ToUtf8();
  }
}

TEST(WindowsPathTest, RefusesNulAndLoneSurrogates) {
  // Built as a std::u16string so that the NUL stays inside the text rather than ending it.
  std::u16string with_nul = u"Z:\\tmp\\a";
  with_nul += u'\0';
  with_nul += u"b";
  EXPECT_FALSE(CanonicalWindowsPath(CString(with_nul)));
  EXPECT_FALSE(MapToHostPath(CString(with_nul)));
  std::u16string lone = u"Z:\\tmp\\a";
  // A high surrogate with no low surrogate after it, and below a low surrogate with nothing before
  // it; neither can become UTF-8, so both are refused.
  lone += char16_t(0xD800);
  EXPECT_FALSE(CanonicalWindowsPath(CString(lone)));
  lone = u"Z:\\tmp\\";
  lone += char16_t(0xDC00);
  EXPECT_FALSE(MapToHostPath(CString(lone)));
}

TEST(WindowsPathTest, MapsDrivesToHostPaths) {
  const std::string& home = HostHomeDirectory();
  // The C: expectations are built from this value, so an empty home would make them meaningless.
  ASSERT_FALSE(home.empty());
  const struct {
    const char16_t* input;
    std::string expected;
  } cases[] = {
      {u"C:\\", home},
      {u"c:\\download\\a.mp3", home + "/download/a.mp3"},
      {u"C:/x//y\\", home + "/x/y"},
      {u"Z:\\", "/"},
      {u"z:\\tmp\\\\x", "/tmp/x"},
      {u"Z:\\tmp\\\u4E2D\u6587", "/tmp/\xE4\xB8\xAD\xE6\x96\x87"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> host = MapToHostPath(c.input);
    ASSERT_TRUE(host) << CString(c.input).ToUtf8();
    EXPECT_EQ(*host, c.expected);
  }
  EXPECT_FALSE(MapToHostPath(u"e:\\x"));
  EXPECT_FALSE(MapToHostPath(u"c:x"));
  EXPECT_FALSE(MapToHostPath(u"Z:\\.."));
  // Exactly two drives are reported, C then Z in that order, and each of them must map to a host
  // path.
  std::vector<CString> roots = GetLogicalDriveRoots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0], u"C:\\");
  EXPECT_EQ(roots[1], u"Z:\\");
  for (const CString& root : roots) EXPECT_TRUE(MapToHostPath(root)) << root.ToUtf8();
}

TEST(WindowsPathTest, HostPathsMapBackAndRoundTrip) {
  const std::string& home = HostHomeDirectory();
  // The Z: expectations below rely on / not being the home directory, which maps to C:\.
  ASSERT_NE(home, "/");
  EXPECT_EQ(HostToWindowsPath(home), u"C:\\");
  EXPECT_EQ(HostToWindowsPath(home + "/download/"), u"C:\\download");
  EXPECT_EQ(HostToWindowsPath("/tmp"), u"Z:\\tmp");
  EXPECT_EQ(HostToWindowsPath("/"), u"Z:\\");
  EXPECT_EQ(HostToWindowsPath("//tmp/./a/../b"), u"Z:\\tmp\\b");
  // A sibling that merely starts with the home directory's name is not under it.
  CString sibling = CString(u"Z:") + CString::FromUtf8(home) + u"x\\y";
  sibling.Replace(u'/', u'\\');
  EXPECT_EQ(HostToWindowsPath(home + "x/y"), sibling);
  // Names that no Windows path can hold have no Windows form.
  EXPECT_EQ(HostToWindowsPath("/tmp/a\\b"), u"");
  // 0xFF can never occur in valid UTF-8, so this name has no UTF-16 form.
  EXPECT_EQ(HostToWindowsPath("/tmp/\xFF"), u"");

  // Covers home, a name with a blank, the root and a UTF-8 name; each one must come back byte for
  // byte.
  for (const std::string& host : {home, home + "/a b/c", std::string("/"), std::string("/tmp/\xE4\xB8\xAD")}) {
    CString windows = HostToWindowsPath(host);
    std::optional<std::string> back = MapToHostPath(windows);
    ASSERT_TRUE(back) << host;
    EXPECT_EQ(*back, host);
  }
}

TEST(WindowsPathTest, HomeComesFromThePasswordDatabaseNotTheEnvironment) {
  // The threadsafe style runs the child in a fresh copy of the test binary, so the setenv in it
  // cannot leak into other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("HOME", "/tmp", 1);
        struct passwd* entry = getpwuid(getuid());
        char* real = realpath(entry->pw_dir, nullptr);
        _exit(real != nullptr && HostHomeDirectory() == real ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Moves the working directory into temp/a/b for each test and restores the saved one in TearDown,
// so later tests see the original directory.
class WorkingDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::create_directories(temp_.Join("a/b"));
    std::filesystem::current_path(temp_.Join("a/b"));
  }
  void TearDown() override { std::filesystem::current_path(saved_); }

  TempDir temp_;
  std::filesystem::path saved_;
};

TEST_F(WorkingDirectoryTest, PathsWithoutDriveAreRelativeToTheCurrentDirectory) {
  CString here = HostToWindowsPath(temp_.Join("a/b"));
  // The ".." counts below hold only when the temporary directory sits directly in /tmp: from
  // /tmp/<dir>/a/b, four steps reach /, and a fifth would climb above Z:\.
  ASSERT_EQ(here.Left(7), u"Z:\\tmp\\");
  EXPECT_EQ(Utf8(CanonicalWindowsPath(u"x\\y")), (here + u"\\x\\y").ToUtf8());
  EXPECT_EQ(Utf8(CanonicalWindowsPath(u".")), here.ToUtf8());
  EXPECT_EQ(Utf8(CanonicalWindowsPath(u"..\\c")), (HostToWindowsPath(temp_.Join("a")) + u"\\c").ToUtf8());
  // A leading backslash without a drive means the root of Z:, not of the current directory's
  // drive.
  EXPECT_EQ(Utf8(CanonicalWindowsPath(u"\\etc")), "Z:\\etc");
  EXPECT_EQ(Utf8(CanonicalWindowsPath(u"../../../..")), "Z:\\");
  EXPECT_FALSE(CanonicalWindowsPath(u"../../../../.."));
  // Relative paths also resolve against the working directory when mapped to the host, and when
  // converted from the host.
  EXPECT_EQ(MapToHostPath(u"x"), temp_.Join("a/b/x"));
  EXPECT_EQ(HostToWindowsPath("x/../y"), here + u"\\y");
}

// Both sides are canonicalized first; only the drive letter folds case, and an unsupported drive
// fails even against itself.
TEST(WindowsPathTest, SamePathComparesExactlyPastTheDriveLetter) {
  EXPECT_TRUE(SameWindowsPath(u"c:\\Music\\a.mp3", u"C:\\\\Music/a.mp3"));
  EXPECT_TRUE(SameWindowsPath(u"Z:\\tmp\\x\\..\\y\\", u"z:/tmp/y"));
  EXPECT_FALSE(SameWindowsPath(u"C:\\music", u"C:\\Music"));
  EXPECT_FALSE(SameWindowsPath(u"C:\\x", u"Z:\\x"));
  EXPECT_FALSE(SameWindowsPath(u"d:\\x", u"d:\\x"));
}

// Builds share (holding a.txt and sub), share2 (whose name starts with share's name) and outside.
// Links: out points outside, in points to sub, dangling names a missing file in outside, loop
// points at itself, sibling points to share2, and linked-share points to share. root_ is the
// Windows form of the temporary directory.
class ContainmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(temp_.Join("share/sub"));
    fs::create_directories(temp_.Join("share2"));
    fs::create_directories(temp_.Join("outside"));
    zelvano::testing::WriteHostFile(temp_.Join("share/a.txt"), "a");
    fs::create_directory_symlink(temp_.Join("outside"), temp_.Join("share/out"));
    fs::create_directory_symlink(temp_.Join("share/sub"), temp_.Join("share/in"));
    fs::create_symlink(temp_.Join("outside/new.txt"), temp_.Join("share/dangling"));
    // The relative target names the link itself, so resolving it never reaches a real file.
    fs::create_symlink("loop", temp_.Join("share/loop"));
    fs::create_directory_symlink(temp_.Join("share2"), temp_.Join("share/sibling"));
    fs::create_directory_symlink(temp_.Join("share"), temp_.Join("linked-share"));
    root_ = HostToWindowsPath(temp_.path());
  }

  // Appends a relative Windows path to the temporary root with one backslash between.
  CString At(const char16_t* relative) const { return root_ + u"\\" + relative; }

  TempDir temp_;
  CString root_;
};

// A path counts as inside only when, after normalizing and following links, it equals the
// directory or lies below it at a whole component. Comparison is case-sensitive past the drive,
// and missing tails are accepted. Links that lead out, dangling links into outside, and loops are
// refused, and a linked directory is itself resolved.
TEST_F(ContainmentTest, InsideOnlyAtComponentBoundariesAndAfterResolvingLinks) {
  const struct {
    const char16_t* dir;
    const char16_t* path;
    bool inside;
  } cases[] = {
      {u"share", u"share", true},
      {u"share", u"share\\a.txt", true},
      {u"share\\", u"share/a.txt", true},
      {u"share", u"share\\\\sub\\..\\a.txt", true},
      {u"share", u"share\\missing\\deeper\\x", true},
      {u"share", u"share2\\a.txt", false},
      {u"share", u"share\\..\\share2\\a.txt", false},
      {u"share", u"share\\..", false},
      {u"share", u"Share\\a.txt", false},
      {u"share", u"SHARE", false},
      {u"share", u"share\\in\\x", true},
      {u"share", u"share\\out", false},
      {u"share", u"share\\out\\x.txt", false},
      {u"share", u"share\\sibling\\x", false},
      {u"share", u"share\\dangling", false},
      {u"share", u"share\\loop\\x", false},
      {u"linked-share", u"linked-share\\a.txt", true},
      {u"linked-share", u"linked-share\\out\\x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPathInside(At(c.dir), At(c.path)), c.inside)
        << CString(c.dir).ToUtf8() << " / " << CString(c.path).ToUtf8();
  }
  // The drive letter folds; the drives themselves differ.
  CString lower_drive = At(u"share\\a.txt");
  // Lowercases the drive letter of an otherwise identical path.
  lower_drive.SetAt(0, u'z');
  EXPECT_TRUE(IsPathInside(At(u"share"), lower_drive));
  // The share lies under the host root, which is Z:, and not on the home drive C:.
  EXPECT_TRUE(IsPathInside(u"Z:\\", At(u"share\\a.txt")));
  EXPECT_FALSE(IsPathInside(u"C:\\", At(u"share\\a.txt")));
  // Unsupported drives and drive-relative forms are refused on the path side as well.
  EXPECT_FALSE(IsPathInside(At(u"share"), u"d:\\x"));
  EXPECT_FALSE(IsPathInside(At(u"share"), u"c:share\\a.txt"));
}

// Two streams of one upload check the same target while the first creates it: a file that appears
// between the looks is inside all the same.
TEST_F(ContainmentTest, AFileMadeWhileItIsCheckedIsInside) {
  constexpr int kFiles = 300;
  // A hand-off: the creating loop waits until the checker announces file i, makes it, then
  // publishes made = i; every false result is counted in refused.
  std::atomic<int> checking{-1};
  std::atomic<int> made{-1};
  std::atomic<int> refused{0};
  std::thread checker([&] {
    for (int i = 0; i < kFiles; ++i) {
      const CString path = At(u"share") + FormatText(u"\\made-%d", i);
      checking.store(i);
      // Checked while and after the file is made.
      while (made.load() < i) {
        if (!IsPathInside(At(u"share"), path)) ++refused;
      }
      if (!IsPathInside(At(u"share"), path)) ++refused;
    }
  });
  for (int i = 0; i < kFiles; ++i) {
    while (checking.load() < i) std::this_thread::yield();
    // The file is written before made is stored, so the checker's final check always sees it
    // existing.
    std::ofstream(temp_.Join("share/made-" + std::to_string(i))) << "x";
    made.store(i);
  }
  checker.join();
  EXPECT_EQ(refused.load(), 0);
}

}  // namespace
