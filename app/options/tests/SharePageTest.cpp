/*
 * Tests the share page model. Its directory tree runs either over a fake lister or over the real
 * file system under the temporary directory. The tests cover which shares are ticked, bolded and
 * stored, and how the download and upload fields are refused, created at OK and written in the
 * picker's form. They also check that browsing stores at once. The fixture reopens the page
 * through Open to read what was stored.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/options/SharePageModel.h"
#include "app/options/tests/FakeCheckTree.h"
#include "app/options/tests/FakeFieldExchange.h"
#include "app/options/tests/OptionsTestSupport.h"
#include "tests/support/PrintCString.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace zelvano::testing {
namespace {

using Shares = std::vector<CString>;

// Reads the stored shares and returns their paths, after checking that each name equals its path.
Shares StoredShares() {
  Shares names;
  Shares paths;
  GetShareDirs(names, paths);
  EXPECT_EQ(names, paths);  // each share is named by its path
  return paths;
}

// The page over a tree of the temporary directory ("drive" `root`) with the real file system.
class SharePageTest : public OptionsTest {
 protected:
  SharePageTest() {
    for (const char* dir : {"music", "films", "films/old", "download", "upload"}) {
      std::filesystem::create_directories(dir_.Join(dir));
    }
    // The root item's text is the temporary directory in Windows form, with no trailing backslash.
    root_ = WinPath("");
    root_.TrimRight(u'\\');
    SetDownloadDir(WinPath("download") + u"\\");
    SetUploadDir(WinPath("upload") + u"\\");
  }

  // Builds the page as the sheet does and shows it.
  void Open() {
    // Each call builds a new tree, model and page, so a reopened page reads the stored shares
    // afresh.
    tree_ =
        std::make_unique<CCheckDirTree>(control_, std::make_shared<CFileSystemLister>(), std::vector<CString>{root_});
    model_ = std::make_unique<CShareFilePageModel>(*tree_);
    page_ = std::make_unique<CFakeSheetPage>(*model_);
    page_->OnSetActive(true);
  }
  // The path of a directory of the temporary directory as the tree writes it.
  CString TreePath(const char16_t* relative) const { return root_ + u"\\" + relative; }
  // Expands every ancestor in turn before the final Find, so its children exist in the control.
  // For {films, old}, root is expanded, then root\films, and root\films\old is found.
  ICheckTreeControl::Handle Item(const std::vector<CString>& below_root) {
    std::vector<CString> texts{root_};
    texts.insert(texts.end(), below_root.begin(), below_root.end());
    for (size_t n = 1; n < texts.size(); ++n) {
      tree_->OnItemExpanding(control_.Find(std::vector<CString>(texts.begin(), texts.begin() + n)));
    }
    return control_.Find(texts);
  }

  CString root_;
  CFakeCheckTree control_;
  std::unique_ptr<CCheckDirTree> tree_;
  std::unique_ptr<CShareFilePageModel> model_;
  std::unique_ptr<CFakeSheetPage> page_;
};

TEST_F(SharePageTest, TickedDriveAndDirectoryAreStoredWithTheirTreePaths) {
  CFakeCheckTree control;
  CCheckDirTree tree(control,
                     std::make_shared<CFakeLister>(std::map<CString, std::vector<CString>>{{u"D:\\\\", {u"Music"}}}),
                     {u"C:\\", u"D:\\"});
  CShareFilePageModel model(tree);
  model.OnInitDialog();
  tree.Toggle(control.Find({u"C:\\"}), false);
  tree.OnItemExpanding(control.Find({u"D:\\"}));
  tree.Toggle(control.Find({u"D:\\", u"Music"}), false);
  model.OnOK();
  EXPECT_EQ(StoredShares(), (Shares{u"C:\\\\", u"D:\\\\Music\\"}));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(SharePageTest, ReopenedPageTicksTheSharesThatExistAndBoldsTheirParents) {
  AddShareDir(TreePath(u"films\\old\\"), TreePath(u"films\\old\\"));
  AddShareDir(TreePath(u"gone\\"), TreePath(u"gone\\"));
  AddShareDir(u"\\\\server\\share\\", u"\\\\server\\share\\");
  Open();
  // Before expanding, only the root shows, already bold because a share lies below it. Once
  // expanded, old is ticked and films is bold. The missing directory and the network share appear
  // nowhere.
  EXPECT_EQ(control_.Describe(), root_.ToUtf8() + "*");
  Item({u"films", u"old"});
  EXPECT_EQ(control_.Describe(), root_.ToUtf8() + "*[download films*[old+] music upload]");
  EXPECT_EQ(page_->fields.texts[CShareFilePageModel::IDC_DOWNLOAD_DIR], WinPath("download") + u"\\");
}

TEST_F(SharePageTest, UntickingEveryShareStopsSharingButAnUntouchedTreeKeepsTheList) {
  const CString music = TreePath(u"music\\");
  const CString gone = TreePath(u"gone\\");

  AddShareDir(gone, gone);  // missing today: not ticked
  Open();
  // First run: the tree is left untouched, so the stored list is kept, including the missing
  // directory.
  ASSERT_TRUE(page_->OnKillActive());
  page_->OnOK();
  EXPECT_EQ(StoredShares(), (Shares{gone}));

  AddShareDir(music, music);
  Open();
  // Second run: unticking the only ticked share stores an empty list, and the missing directory is
  // dropped with it.
  tree_->Toggle(Item({u"music"}), false);
  ASSERT_TRUE(page_->OnKillActive());
  page_->OnOK();
  EXPECT_EQ(StoredShares(), Shares{});

  AddShareDir(music, music);
  AddShareDir(gone, gone);
  AddShareDir(u"\\\\server\\share\\", u"\\\\server\\share\\");
  Open();
  tree_->Toggle(Item({u"films"}), true);
  // Third run: OK stores without the page being left first. Music stays, films and films\old are
  // added, and the missing and network shares go.
  page_->OnOK();
  EXPECT_EQ(StoredShares(), (Shares{music, TreePath(u"films\\"), TreePath(u"films\\old\\")}));
}

TEST_F(SharePageTest, EmptiedDirectoryFieldIsRefused) {
  Open();
  page_->fields.texts[CShareFilePageModel::IDC_DOWNLOAD_DIR] = u"";
  EXPECT_FALSE(page_->OnKillActive());
  EXPECT_EQ(page_->fields.message, u"请输入下载文件目录!");
  EXPECT_EQ(page_->fields.failed_id, CShareFilePageModel::IDC_DOWNLOAD_DIR);

  Open();
  page_->fields.texts[CShareFilePageModel::IDC_UPLOAD_DIR] = u"";
  EXPECT_FALSE(page_->OnKillActive());
  EXPECT_EQ(page_->fields.message, u"请输入上传文件目录!");
  // A refused field does not change the stored directory.
  EXPECT_EQ(GetUploadDir(), WinPath("upload") + u"\\");
}

// A directory that could not be made (a file stands in its way) keeps the page with its message and is
// not stored; one that can is stored with a backslash at its end. Leaving the page makes nothing: OK
// makes every missing level.
TEST_F(SharePageTest, OkStoresOnlyDirectoriesThatExistOrCanBeMade) {
  // A file at afile blocks both paths: "afile/download" has a file as its parent, and "afile" is a
  // file itself.
  WriteHostFile(dir_.Join("afile"), "a file");
  const struct {
    int id;
    const char* blocked;
    const char16_t* format;
  } cases[] = {
      {CShareFilePageModel::IDC_DOWNLOAD_DIR, "afile/download", u"创建下载保存目录 %s 失败,请手工创建该目录!"},
      {CShareFilePageModel::IDC_UPLOAD_DIR, "afile", u"创建上传保存目录 %s 失败,请手工创建该目录!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Open();
    page_->fields.texts[c.id] = WinPath(c.blocked);
    EXPECT_FALSE(page_->OnKillActive());
    // The message quotes the path with the trailing backslash already added.
    EXPECT_EQ(page_->fields.message, FormatText(c.format, WinPath(c.blocked) + u"\\"));
    EXPECT_EQ(page_->fields.failed_id, c.id);
    EXPECT_EQ(GetDownloadDir(), WinPath("download") + u"\\");
    EXPECT_EQ(GetUploadDir(), WinPath("upload") + u"\\");
  }

  Open();
  page_->fields.texts[CShareFilePageModel::IDC_DOWNLOAD_DIR] = WinPath("new-download");
  page_->fields.texts[CShareFilePageModel::IDC_UPLOAD_DIR] = WinPath("two/levels/new-upload") + u"\\";
  ASSERT_TRUE(page_->OnKillActive());
  // Leaving the page creates nothing; only OK creates directories, including both missing levels
  // of two/levels.
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("new-download")));
  EXPECT_FALSE(std::filesystem::exists(dir_.Join("two")));
  page_->OnOK();
  EXPECT_EQ(GetDownloadDir(), WinPath("new-download") + u"\\");
  EXPECT_EQ(GetUploadDir(), WinPath("two/levels/new-upload") + u"\\");
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Join("new-download")));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Join("two/levels/new-upload")));

  // A directory blocked after the page was left is not stored at OK; the user is told.
  Open();
  page_->fields.texts[CShareFilePageModel::IDC_DOWNLOAD_DIR] = WinPath("parent/gone");
  ASSERT_TRUE(page_->OnKillActive());
  // parent becomes a file only after the page was left, so the check fails at OK. The old download
  // directory stays, and the user gets a message box.
  WriteHostFile(dir_.Join("parent"), "now a file");
  page_->OnOK();
  EXPECT_EQ(GetDownloadDir(), WinPath("new-download") + u"\\");
  EXPECT_EQ(Messages(), std::vector<CString>{
                            FormatText(u"创建下载保存目录 %s 失败,请手工创建该目录!", WinPath("parent/gone") + u"\\")});
}

// A folder typed in host form or in any Windows spelling is stored as the folder picker gives it.
TEST_F(SharePageTest, TypedFoldersAreStoredInTheFormThePickerGives) {
  const CString picked = WinPath("upload") + u"\\";  // what the picker gives for it
  const std::string host = dir_.Join("upload");
  CString lower_drive = picked;
  // Turns the drive letter lower-case by moving it from the 'A' range to the 'a' range.
  lower_drive.SetAt(0, static_cast<char16_t>(picked[0] - u'A' + u'a'));
  CString doubled = picked;
  // Doubles every backslash in the path.
  doubled.Replace(u"\\", u"\\\\");
  const CString typed[] = {
      CString::FromUtf8(host),
      CString::FromUtf8(host + "/"),
      CString::FromUtf8(host + "//"),
      WinPath("upload"),
      lower_drive,
      doubled,
      WinPath("films") + u"\\..\\upload",
  };
  for (const CString& text : typed) {
    SCOPED_TRACE(text.ToUtf8());
    EXPECT_EQ(StoredFolderForm(text), picked);
    Open();
    page_->fields.texts[CShareFilePageModel::IDC_UPLOAD_DIR] = text;
    ASSERT_TRUE(page_->OnKillActive());
    page_->OnOK();
    EXPECT_EQ(GetUploadDir(), picked);
  }
  EXPECT_EQ(StoredFolderForm(u"Z:\\"), CString(u"Z:\\"));
  // The host root maps to Z:\.
  EXPECT_EQ(StoredFolderForm(u"/"), CString(u"Z:\\"));
  EXPECT_EQ(StoredFolderForm(u"D:\\x"), CString(u"D:\\x\\"));  // no such drive: only the backslash
}

TEST_F(SharePageTest, BrowseStoresAtOnceAndShowsEveryFieldAgain) {
  Open();
  // An empty choice means the picker was cancelled: it returns false and stores nothing.
  EXPECT_FALSE(model_->OnBrowseDownloadDir(u""));  // cancelled
  EXPECT_EQ(GetDownloadDir(), WinPath("download") + u"\\");

  page_->fields.texts[CShareFilePageModel::IDC_UPLOAD_DIR] = u"typed";
  ASSERT_TRUE(model_->OnBrowseDownloadDir(WinPath("music") + u"\\"));
  EXPECT_EQ(GetDownloadDir(), WinPath("music") + u"\\");  // stored before any OK
  // Loading the fields again replaces the typed upload text with the stored one, so browsing keeps
  // no unconfirmed typing.
  page_->Exchange(false);
  EXPECT_EQ(page_->fields.texts[CShareFilePageModel::IDC_DOWNLOAD_DIR], WinPath("music") + u"\\");
  EXPECT_EQ(page_->fields.texts[CShareFilePageModel::IDC_UPLOAD_DIR], WinPath("upload") + u"\\");

  ASSERT_TRUE(model_->OnBrowseUploadDir(WinPath("films") + u"\\"));
  EXPECT_EQ(GetUploadDir(), WinPath("films") + u"\\");
}

}  // namespace
}  // namespace zelvano::testing
