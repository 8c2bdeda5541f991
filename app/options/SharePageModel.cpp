#include "app/options/SharePageModel.h"

#include <vector>

#include "common/paths/FileHelpers.h"
#include "common/paths/PathHelpers.h"
#include "platform/fs/FileAttributes.h"
#include "platform/ui/MessageBox.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

bool EnsureOneLevel(const CString& dir) { return FileExists(dir) || CreateDirectoryW(dir); }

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
  if (dx.saving() && !dx.failed() && m_downloadDir.IsEmpty()) dx.Fail(IDC_DOWNLOAD_DIR, kNoDownloadDirText);
  dx.Text(IDC_UPLOAD_DIR, m_uploadDir);
  if (dx.saving() && !dx.failed() && m_uploadDir.IsEmpty()) dx.Fail(IDC_UPLOAD_DIR, kNoUploadDirText);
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
  SetDownloadDir(m_downloadDir);
  SetUploadDir(m_uploadDir);
  if (!EnsureOneLevel(m_downloadDir)) AfxMessageBox(FormatText(kCreateDownloadDirFailedFormat, m_downloadDir));
  if (!EnsureOneLevel(m_uploadDir)) AfxMessageBox(FormatText(kCreateUploadDirFailedFormat, m_uploadDir));
}

bool CShareFilePageModel::OnBrowseDownloadDir(const CString& picked) {
  return TakePickedDirectory(picked, m_downloadDir, SetDownloadDir);
}

bool CShareFilePageModel::OnBrowseUploadDir(const CString& picked) {
  return TakePickedDirectory(picked, m_uploadDir, SetUploadDir);
}
