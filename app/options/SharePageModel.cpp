#include "app/options/SharePageModel.h"

#include <vector>

#include "common/paths/FileHelpers.h"
#include "common/paths/PathHelpers.h"
#include "platform/fs/FileAttributes.h"
#include "platform/ui/MessageBox.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

bool EnsureOneLevel(const CString& dir) { return FileExists(dir) || CreateDirectoryW(dir); }

// A directory field that is empty, or names a directory that neither exists nor can be made (one
// level), keeps the page with its message.
void CheckDirectoryField(CFieldExchange& dx, int id, const CString& dir, const char16_t* empty_text,
                         const char16_t* create_failed_format) {
  if (!dx.saving() || dx.failed()) return;
  if (dir.IsEmpty()) {
    dx.Fail(id, empty_text);
  } else if (const CString full = AddTrailingBackslash(dir); !EnsureOneLevel(full)) {
    dx.Fail(id, FormatText(create_failed_format, full));
  }
}

// Stores a directory that exists or was made; otherwise the stored one stays and the user is told.
void StoreDirectory(const CString& dir, void (*store)(const CString&), const char16_t* create_failed_format) {
  if (EnsureOneLevel(dir)) {
    store(dir);
  } else {
    AfxMessageBox(FormatText(create_failed_format, dir));
  }
}

// A picked directory (empty: cancelled) that differs from `dir` in its text replaces it and is
// stored at once by `store`. True unless cancelled.
bool TakePickedDirectory(const CString& picked, CString& dir, void (*store)(const CString&)) {
  if (picked.IsEmpty()) return false;
  if (!EqualPathText(picked.view(), dir.view())) {
    dir = picked;
    store(dir);
  }
  return true;
}

}  // namespace

CShareFilePageModel::CShareFilePageModel(CCheckDirTree& tree)
    : m_downloadDir(GetDownloadDir()), m_uploadDir(GetUploadDir()), m_tree(tree) {}

void CShareFilePageModel::OnInitDialog() {
  m_tree.FillDrives();
  std::vector<CString> names;
  std::vector<CString> paths;
  GetShareDirs(names, paths);
  std::vector<CString> existing;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (!paths[i].IsEmpty() && FileExists(paths[i])) existing.push_back(paths[i]);
  }
  m_tree.SetCheckedPaths(existing);
}

void CShareFilePageModel::DoDataExchange(CFieldExchange& dx) {
  dx.Text(IDC_DOWNLOAD_DIR, m_downloadDir);
  CheckDirectoryField(dx, IDC_DOWNLOAD_DIR, m_downloadDir, kNoDownloadDirText, kCreateDownloadDirFailedFormat);
  dx.Text(IDC_UPLOAD_DIR, m_uploadDir);
  CheckDirectoryField(dx, IDC_UPLOAD_DIR, m_uploadDir, kNoUploadDirText, kCreateUploadDirFailedFormat);
}

void CShareFilePageModel::OnOK() {
  std::vector<CString> checked;
  m_tree.GetCheckedPaths(checked);
  if (!checked.empty()) {
    ClearShareDirs();
    for (const CString& path : checked) AddShareDir(path, path);
  } else if (m_tree.WasTouched()) {
    // Every box was unticked in this run: the user stops sharing.
    ClearShareDirs();
  }
  m_downloadDir = AddTrailingBackslash(m_downloadDir);
  m_uploadDir = AddTrailingBackslash(m_uploadDir);
  // The fields were checked when the page was left; a directory gone since is not stored either.
  StoreDirectory(m_downloadDir, SetDownloadDir, kCreateDownloadDirFailedFormat);
  StoreDirectory(m_uploadDir, SetUploadDir, kCreateUploadDirFailedFormat);
}

bool CShareFilePageModel::OnBrowseDownloadDir(const CString& picked) {
  return TakePickedDirectory(picked, m_downloadDir, SetDownloadDir);
}

bool CShareFilePageModel::OnBrowseUploadDir(const CString& picked) {
  return TakePickedDirectory(picked, m_uploadDir, SetUploadDir);
}
