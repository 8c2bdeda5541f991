/*
 * Checks the directory tree with ticks against a fake tree control and a lister of fixed listings,
 * and lastly against the real file system. The fake's Describe writes the children as names, with
 * "+" for ticked and "*" for bold, and puts listed children in brackets. The tests follow how item
 * paths are formed, how ticked paths set ticks and bold as items get listed, and how a toggle
 * ticks one item or a whole branch.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "app/options/CheckDirTree.h"
#include "app/options/tests/FakeCheckTree.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/PrintCString.h"
#include "tests/support/TempDir.h"

namespace zelvano::testing {
namespace {

// Drives A, C and D with a few directories.
class CheckDirTreeTest : public ::testing::Test {
 protected:
  // Listing keys carry the drive's two backslashes so they match the paths GetItemPath gives; the
  // last argument names the drives to show.
  CheckDirTreeTest()
      : tree_(control_,
              std::make_shared<CFakeLister>(std::map<CString, std::vector<CString>>{
                  {u"A:\\\\", {u"floppy"}},
                  {u"C:\\\\", {u"Windows", u"Music"}},
                  {u"D:\\\\", {u"docs", u"Music", u"Docs"}},
                  {u"D:\\\\Music\\", {u"Rock"}},
                  {u"D:\\\\Music\\Rock\\", {u"70s"}},
              }),
              {u"A:\\", u"C:\\", u"D:\\"}) {}

  std::vector<CString> Checked() const {
    std::vector<CString> paths;
    tree_.GetCheckedPaths(paths);
    return paths;
  }

  CFakeCheckTree control_;
  CCheckDirTree tree_;
};

TEST_F(CheckDirTreeTest, ItemPathsCarryTwoBackslashesAfterTheDrive) {
  tree_.FillDrives();
  EXPECT_EQ(control_.Describe(), "C:\\ D:\\");  // no drive A
  const auto c = control_.Find({u"C:\\"});
  EXPECT_EQ(tree_.GetItemPath(c), u"C:\\\\");
  EXPECT_TRUE(control_.At(c).has_children);
  tree_.OnItemExpanding(c);
  EXPECT_EQ(control_.Describe(c), "Music Windows");
  EXPECT_EQ(tree_.GetItemPath(control_.Find({u"C:\\", u"Music"})), u"C:\\\\Music\\");
  EXPECT_FALSE(control_.At(control_.Find({u"C:\\", u"Music"})).has_children);
  tree_.OnItemExpanding(control_.Find({u"D:\\"}));
  // Docs comes before docs and both before Music, so letter case does not lead the order.
  EXPECT_EQ(control_.Describe(control_.Find({u"D:\\"})), "Docs docs Music");
}

TEST_F(CheckDirTreeTest, TickedAndBoldFollowTheTickedPaths) {
  tree_.SetCheckedPaths({u"C:\\\\", u"d:\\\\Music\\", u"\\\\server\\share\\", u"D:\\\\docs"});
  // The share path is dropped, the path without a final backslash gets one, and the lowercase
  // drive letter is kept as given.
  EXPECT_EQ(Checked(), (std::vector<CString>{u"C:\\\\", u"d:\\\\Music\\", u"D:\\\\docs\\"}));
  // C is ticked itself; D is only bold, having ticked paths below it.
  EXPECT_EQ(control_.Describe(), "C:\\+ D:\\*");
  tree_.OnItemExpanding(control_.Find({u"D:\\"}));
  // Past the drive letter the case counts: Docs is another directory than docs.
  EXPECT_EQ(control_.Describe(), "C:\\+ D:\\*[Docs docs+ Music+]");
  tree_.OnItemExpanding(control_.Find({u"D:\\", u"Music"}));
  // Ticking Music does not tick Rock when it gets listed: only the paths themselves are ticked.
  EXPECT_EQ(control_.Describe(control_.Find({u"D:\\", u"Music"})), "Rock");

  // SameTreePath ignores the drive letter's case and a missing final backslash, but not a shorter
  // or differently cased name; IsBelowTreePath holds when the ticked path lies under the item.
  const struct {
    const char16_t* item;
    const char16_t* ticked;
    bool checked;
    bool below;
  } rules[] = {
      {u"D:\\\\", u"D:\\\\Music\\", false, true},         {u"D:\\\\Music\\", u"D:\\\\Music\\", true, false},
      {u"D:\\\\Music", u"d:\\\\Music\\", true, false},    {u"D:\\\\Mus\\", u"D:\\\\Music\\", false, false},
      {u"D:\\\\music\\", u"D:\\\\Music\\", false, false}, {u"D:\\\\Music\\", u"D:\\\\Music\\Rock\\", false, true},
  };
  for (const auto& r : rules) {
    SCOPED_TRACE(CString(r.item).ToUtf8() + " / " + CString(r.ticked).ToUtf8());
    EXPECT_EQ(SameTreePath(r.item, r.ticked), r.checked);
    EXPECT_EQ(IsBelowTreePath(r.item, r.ticked), r.below);
  }
}

TEST_F(CheckDirTreeTest, ToggleTicksOneItemOrTheWholeBranch) {
  tree_.FillDrives();
  const auto d = control_.Find({u"D:\\"});
  tree_.OnItemExpanding(d);
  // Listing alone does not count as a change; the first toggle does.
  EXPECT_FALSE(tree_.WasTouched());
  tree_.Toggle(control_.Find({u"D:\\", u"Music"}), false);
  EXPECT_TRUE(tree_.WasTouched());
  EXPECT_EQ(control_.Describe(), "C:\\ D:\\*[Docs docs Music+]");

  // A branch toggle on an unticked item ticks it and every directory below, listed or not, each
  // added after the paths already ticked.
  tree_.Toggle(d, true);
  EXPECT_EQ(Checked(), (std::vector<CString>{u"D:\\\\Music\\", u"D:\\\\", u"D:\\\\docs\\", u"D:\\\\Docs\\",
                                             u"D:\\\\Music\\Rock\\", u"D:\\\\Music\\Rock\\70s\\"}));
  EXPECT_EQ(control_.Describe(), "C:\\ D:\\+*[Docs+ docs+ Music+*]");

  // Closing and opening a branch lists it again, ticks taken from the paths.
  tree_.OnItemExpanding(d);
  tree_.OnItemExpanding(d);
  EXPECT_EQ(control_.Describe(), "C:\\ D:\\+*[Docs+ docs+ Music+*]");

  // On a ticked item the branch toggle unticks it and everything below, so Music loses its bold
  // too.
  tree_.Toggle(control_.Find({u"D:\\", u"Music"}), true);
  EXPECT_EQ(control_.Describe(), "C:\\ D:\\+*[Docs+ docs+ Music]");
  // A single toggle unticks only D; docs and Docs must be unticked one by one.
  tree_.Toggle(d, false);
  tree_.Toggle(control_.Find({u"D:\\", u"docs"}), false);
  tree_.Toggle(control_.Find({u"D:\\", u"Docs"}), false);
  EXPECT_TRUE(Checked().empty());
  EXPECT_EQ(control_.Describe(), "C:\\ D:\\[Docs docs Music]");
}

TEST(CheckDirTreeFileSystemTest, ListsHiddenDirectoriesButNoLinksSystemEntriesOrFiles) {
  TempDir temp;
  std::filesystem::create_directories(temp.Join("a/b"));
  std::filesystem::create_directory(temp.Join(".hidden"));
  std::filesystem::create_directory(temp.Join("elsewhere"));
  std::filesystem::create_directory_symlink(temp.path(), temp.Join("a/loop"));  // back up: a loop
  std::filesystem::create_directory_symlink(temp.Join("elsewhere"), temp.Join("a/b/through-link"));
  ASSERT_EQ(mkfifo(temp.Join("a/pipe").c_str(), 0600), 0);
  WriteHostFile(temp.Join("a/file.txt"), "x");

  CFakeCheckTree control;
  const CString root = HostToWindowsPath(temp.path());
  CCheckDirTree tree(control, std::make_shared<CFileSystemLister>(), {root});
  tree.FillDrives();
  const auto top = control.Find({root});
  ASSERT_NE(top, 0u);
  tree.OnItemExpanding(top);
  // The hidden directory is listed; the pipe and the file are not.
  EXPECT_EQ(control.Describe(top), ".hidden a elsewhere");
  tree.OnItemExpanding(control.Find({root, u"a"}));
  EXPECT_EQ(control.Describe(control.Find({root, u"a"})), "b");
  // b shows no children: its only entry is a link.
  EXPECT_FALSE(control.At(control.Find({root, u"a", u"b"})).has_children);

  tree.Toggle(control.Find({root, u"a"}), true);  // ends: no link is followed
  std::vector<CString> paths;
  tree.GetCheckedPaths(paths);
  // The branch holds a and b only, the links inside left out.
  EXPECT_EQ(paths, (std::vector<CString>{root + u"\\a\\", root + u"\\a\\b\\"}));
}

}  // namespace
}  // namespace zelvano::testing
