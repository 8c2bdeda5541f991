#include "app/options/SharePageModel.h"

#include <vector>

#include "common/paths/FileHelpers.h"
#include "common/paths/PathHelpers.h"
#include "platform/fs/FileAttributes.h"
#include "platform/ui/MessageBox.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

// The text compare of a path option: the drive letter without regard to case, the rest exactly.
bool SameDirectoryText(const CString& a, const CString& b) {
  return a.GetLength() == b.GetLength() && (a.IsEmpty() || (a.Left(1).CompareNoCase(b.Left(1).view()) == 0 &&
                                                              a.Mid(1) == b.Mid(1)));
}

bool EnsureOneLevel(const CString& dir) { return FileExists(dir) || CreateDirectoryW(dir); }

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
  if (picked.IsEmpty()) return false;
  if (!SameDirectoryText(picked, m_downloadDir)) {
    m_downloadDir = picked;
    SetDownloadDir(m_downloadDir);
  }
  return true;
}

bool CShareFilePageModel::OnBrowseUploadDir(const CString& picked) {
  if (picked.IsEmpty()) return false;
  if (!SameDirectoryText(picked, m_uploadDir)) {
    m_uploadDir = picked;
    SetUploadDir(m_uploadDir);
  }
  return true;
}
