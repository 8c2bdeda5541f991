/*
 * Checks the share and upload path rules against a real temporary tree, reached through its
 * Windows form. FindSharePlace must place request paths relative to the configured shares.
 * IsUploadRelativePathAllowed together with UploadTargetPath must keep upload names inside the
 * upload directory. Symbolic links in the tree check that a path is judged by where it leads, not
 * by its text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fs/WindowsPath.h"
#include "tests/support/TempDir.h"
#include "transfer/service/PathRules.h"

namespace {

using zelvano::testing::TempDir;
using zelvano::testing::WriteHostFile;

// A temporary tree: share/ (a.txt, sub/b.txt, out-link -> outside/, file-link -> outside/secret.txt,
// in-link -> sub/), share2/c.txt, outside/secret.txt, upload/ (with a link out and a dangling link).
class PathRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"share", "share/sub", "share2", "outside", "upload", "upload/made"}) {
      ASSERT_EQ(mkdir(temp_.Join(dir).c_str(), 0755), 0);
    }
    WriteHostFile(temp_.Join("share/a.txt"), "a");
    WriteHostFile(temp_.Join("share/sub/b.txt"), "b");
    WriteHostFile(temp_.Join("share2/c.txt"), "c");
    WriteHostFile(temp_.Join("outside/secret.txt"), "s");
    WriteHostFile(temp_.Join("upload/file.txt"), "f");
    // Paths through out-link and file-link are expected to be Outside; paths through in-link,
    // which stays in the share, are accepted.
    ASSERT_EQ(symlink(temp_.Join("outside").c_str(), temp_.Join("share/out-link").c_str()), 0);
    ASSERT_EQ(symlink(temp_.Join("outside/secret.txt").c_str(), temp_.Join("share/file-link").c_str()), 0);
    ASSERT_EQ(symlink(temp_.Join("share/sub").c_str(), temp_.Join("share/in-link").c_str()), 0);
    // A link leading out of the upload directory and a link whose target does not exist; both must
    // be refused as upload targets.
    ASSERT_EQ(symlink(temp_.Join("outside").c_str(), temp_.Join("upload/out-link").c_str()), 0);
    ASSERT_EQ(symlink(temp_.Join("nowhere/x").c_str(), temp_.Join("upload/dangling").c_str()), 0);
    root_ = HostToWindowsPath(temp_.path());
    // The cases build their drive-letter variants on the tree being mapped to drive Z:.
    ASSERT_EQ(root_.Left(3), CString(u"Z:\\"));
  }

  // The Windows form of a path below the temporary tree, `\` between components.
  CString Win(const char16_t* relative) const { return root_ + u"\\" + relative; }

  TempDir temp_;
  CString root_;
};

TEST_F(PathRulesTest, RequestPathsOutsideEveryShareAreRefused) {
  // The share stored as the share page does: two backslashes after the drive, a trailing one.
  const CString stored = u"Z:\\\\" + root_.Mid(3) + u"\\share\\";
  const std::vector<CString> shares = {stored};
  struct Case {
    CString path;
    SharePlace place;
  };
  const CString tail = root_.Mid(2);  // "\tmp\..." without the drive
  // Accepted forms include a trailing or missing separator, forward slashes, doubled separators,
  // dot components, a lower-case drive letter and a link that stays inside. Refused forms include
  // climbing out, a sibling sharing the name prefix, the share name in other case, links out, and
  // rooted, relative, drive-relative or other-drive forms.
  const std::vector<Case> cases = {
      {Win(u"share\\"), SharePlace::Share},
      {Win(u"share"), SharePlace::Share},
      {Win(u"share\\a.txt"), SharePlace::TopLevel},
      {u"z:" + tail + u"\\share\\a.txt", SharePlace::TopLevel},
      {Win(u"share\\sub\\b.txt"), SharePlace::BelowTop},
      {Win(u"share/sub/b.txt"), SharePlace::BelowTop},
      {Win(u"share\\\\sub\\.\\b.txt"), SharePlace::BelowTop},
      {Win(u"share\\sub\\..\\a.txt"), SharePlace::TopLevel},
      {Win(u"share\\in-link\\b.txt"), SharePlace::BelowTop},
      {Win(u"share\\..\\outside\\secret.txt"), SharePlace::Outside},
      {Win(u"share/../outside/secret.txt"), SharePlace::Outside},
      {Win(u"share\\sub\\..\\..\\outside\\secret.txt"), SharePlace::Outside},
      {Win(u"share\\..\\share2\\c.txt"), SharePlace::Outside},
      {Win(u"share2\\c.txt"), SharePlace::Outside},
      {Win(u"share2"), SharePlace::Outside},
      {Win(u"SHARE\\a.txt"), SharePlace::Outside},
      {Win(u"Share\\"), SharePlace::Outside},
      {Win(u"share\\out-link\\secret.txt"), SharePlace::Outside},
      {Win(u"share\\out-link\\"), SharePlace::Outside},
      {Win(u"share\\file-link"), SharePlace::Outside},
      {tail + u"\\share\\a.txt", SharePlace::Outside},  // rooted, no drive
      {u"/" + tail.Mid(1) + u"/share/a.txt", SharePlace::Outside},
      {u"share\\a.txt", SharePlace::Outside},                          // relative
      {u"Z:" + tail.Mid(1) + u"\\share\\a.txt", SharePlace::Outside},  // drive-relative
      {u"D:" + tail + u"\\share\\a.txt", SharePlace::Outside},
      {u"C:" + tail + u"\\share\\a.txt", SharePlace::Outside},
      {u"Z:\\", SharePlace::Outside},
      {u"", SharePlace::Outside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.ToUtf8());
    EXPECT_EQ(FindSharePlace(c.path, shares), c.place);
  }
}

TEST_F(PathRulesTest, NearestShareCountsAndUnusableSharesAreIgnored) {
  // With nested shares the nearest one decides: b.txt lies directly in share\sub, so it is
  // TopLevel, and share\sub itself is a Share although it lies below share.
  const std::vector<CString> nested = {Win(u"share"), Win(u"share\\sub\\")};
  EXPECT_EQ(FindSharePlace(Win(u"share\\sub\\b.txt"), nested), SharePlace::TopLevel);
  EXPECT_EQ(FindSharePlace(Win(u"share\\sub"), nested), SharePlace::Share);
  // Empty, relative and drive-less shares would otherwise stand for the current directory.
  ASSERT_EQ(chdir(temp_.path().c_str()), 0);
  const std::vector<CString> unusable = {u"", u"share", u".", u"\\"};
  EXPECT_EQ(FindSharePlace(Win(u"share\\a.txt"), unusable), SharePlace::Outside);
  // The root of a drive as a share.
  EXPECT_EQ(FindSharePlace(Win(u"share2\\c.txt"), {u"Z:\\"}), SharePlace::BelowTop);
  EXPECT_EQ(FindSharePlace(u"Z:\\tmp", {u"Z:\\"}), SharePlace::TopLevel);
}

TEST_F(PathRulesTest, UploadPathsStayInsideTheUploadDirectory) {
  // The same stored form as the share above, which the upload rules must accept as well.
  const CString upload = u"Z:\\\\" + root_.Mid(3) + u"\\upload\\";
  struct Case {
    const char16_t* relative;
    bool allow_empty;
    bool accepted;
  };
  // Refused: an empty name unless allow_empty, any ".." component, rooted or drive forms, a colon
  // anywhere, links out, dangling links, control characters and a lone surrogate. A name that only
  // starts with dots, and non-ASCII letters, pass.
  const std::vector<Case> cases = {
      {u"new.txt", false, true},
      {u"made\\new.txt", false, true},
      {u"made/new.txt", false, true},
      {u"made\\.\\x", false, true},
      {u"..x", false, true},
      {u"", false, false},
      {u"", true, true},
      {u"..", true, false},
      {u"..\\x", false, false},
      {u"../x", false, false},
      {u"made\\..\\x", false, false},
      {u"made/../../x", false, false},
      {u"made\\..", true, false},
      {u"\\x", false, false},
      {u"/x", false, false},
      {u"c:\\x", false, false},
      {u"c:x", false, false},
      {u"made:x", false, false},
      {u"out-link\\secret.txt", false, false},
      {u"out-link\\new", true, false},
      {u"dangling", false, false},
      // Names a browse would not list are never created.
      {u"new\ttab.txt", false, false},
      {u"made\\line\nbreak", true, false},
      {u"bell\a\\x", false, false},
      {u"c1\u0085.txt", false, false},
      {u"lone\xD800.txt", false, false},
      {u"\u4E2D\u6587.txt", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CString(c.relative).ToUtf8());
    // A case counts as accepted only when both checks pass; && runs UploadTargetPath only on names
    // the first check lets through, and its result is true when it holds a path.
    EXPECT_EQ(
        IsUploadRelativePathAllowed(c.relative, c.allow_empty) && UploadTargetPath(upload, c.relative, c.allow_empty),
        c.accepted);
  }
  // The result is the plain Windows path, with doubled separators collapsed and single
  // backslashes, unlike the stored directory string.
  EXPECT_EQ(*UploadTargetPath(upload, u"made//new.txt", false), Win(u"upload\\made\\new.txt"));
  // An allowed empty name resolves to the upload directory itself, without a trailing backslash.
  EXPECT_EQ(*UploadTargetPath(upload, u"", true), Win(u"upload"));
}

TEST_F(PathRulesTest, AnUnusableUploadDirectoryRefusesEverything) {
  // An empty, relative or drive-less directory, a missing one and a regular file must each refuse
  // both a file name and the directory itself.
  for (const CString& dir :
       {CString(), CString(u"upload"), CString(u"\\upload"), Win(u"missing"), Win(u"upload\\file.txt")}) {
    SCOPED_TRACE(dir.ToUtf8());
    EXPECT_FALSE(UploadTargetPath(dir, u"new.txt", false));
    EXPECT_FALSE(UploadTargetPath(dir, u"", true));
  }
}

}  // namespace
