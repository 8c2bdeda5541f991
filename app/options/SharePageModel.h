#pragma once

#include "app/options/CheckDirTree.h"
#include "app/options/OptionPage.h"
#include "platform/text/CString.h"

// "共享": the download and upload directories and the shared directories, ticked in a tree of the
// drives.
class CShareFilePageModel : public COptionPage {
 public:
  enum ControlId {
    IDC_BROWSE_DOWNLOAD = 1005,
    IDC_BROWSE_UPLOAD = 1007,
    IDC_SHARE_TREE = 1008,
    IDC_DOWNLOAD_DIR = 1022,
    IDC_UPLOAD_DIR = 1023,
  };

  // Reads the two directories; `tree` is the logic of the page's tree.
  explicit CShareFilePageModel(CCheckDirTree& tree);

  // Builds the tree and ticks the configured shares that exist today.
  void OnInitDialog() override;
  // A directory field that is empty, or whose directory is missing and could not be made, is refused
  // with a message; nothing is made on the disk.
  void DoDataExchange(CFieldExchange& dx) override;
  // Stores the shares and both directories, in their stored form (StoredFolderForm), that exist or
  // whose missing levels could all be made.
  void OnOK() override;

  // The folder picker of a directory gave `picked` (empty: cancelled). A new directory is stored at
  // once. True when the page's fields must be shown again from the members.
  bool OnBrowseDownloadDir(const CString& picked);
  bool OnBrowseUploadDir(const CString& picked);

  CString m_downloadDir;
  CString m_uploadDir;

 private:
  CCheckDirTree& m_tree;
};

// A folder as the user typed it, host form (`/srv/up`) or Windows form (`z:\\srv\up`), in the form
// the folder picker gives and every stored folder has: canonical, ending with a backslash
// (`Z:\srv\up\`). A text that names no place on this host only gets the backslash.
CString StoredFolderForm(const CString& typed);

// The messages of the page.
inline constexpr char16_t kNoDownloadDirText[] = u"请输入下载文件目录!";
inline constexpr char16_t kNoUploadDirText[] = u"请输入上传文件目录!";
inline constexpr char16_t kCreateDownloadDirFailedFormat[] = u"创建下载保存目录 %s 失败,请手工创建该目录!";
inline constexpr char16_t kCreateUploadDirFailedFormat[] = u"创建上传保存目录 %s 失败,请手工创建该目录!";
// The titles of the folder pickers.
inline constexpr char16_t kPickDownloadDirTitle[] = u"选择下载存储目录";
inline constexpr char16_t kPickUploadDirTitle[] = u"选择上传文件存储目录";
