#include "app/options/SharePageModel.h"

#include <optional>
#include <vector>

#include "common/paths/FileHelpers.h"
#include "common/paths/PathHelpers.h"
#include "platform/fs/FileAttributes.h"
#include "platform/fs/WindowsPath.h"
#include "platform/ui/MessageBox.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

namespace {

// The canonical form of a path on a drive (`Z:\x`, no trailing backslash but on a drive root).
std::optional<CString> CanonicalFolder(const CString& path) {
  if (path.IsEmpty()) return std::nullopt;
  return CanonicalWindowsPath(path);
}

// True when `dir` is a directory, or every missing level of it could be made: the nearest existing
// level is a directory. Touches nothing.
bool CouldBeDirectory(const CString& dir) {
  std::optional<CString> at = CanonicalFolder(dir);
  while (at) {
    if (std::optional<FileInfo> info = GetFileInfo(*at)) return info->is_directory;
    if (IsDriveRoot(*at)) return false;
    at = CanonicalFolder(GetParentDirectory(*at));
  }
  return false;
}

// Makes every missing level of `dir`; true when it is a directory then.
bool MakeDirectoryLevels(const CString& dir) {
  const std::optional<CString> canonical = CanonicalFolder(dir);
  if (!canonical) return false;
  if (std::optional<FileInfo> info = GetFileInfo(*canonical)) return info->is_directory;
  if (IsDriveRoot(*canonical) || !MakeDirectoryLevels(GetParentDirectory(*canonical))) return false;
  if (CreateDirectoryW(*canonical)) return true;
  const std::optional<FileInfo> made = GetFileInfo(*canonical);  // made meanwhile by someone else
  return made && made->is_directory;
}

// A directory field that is empty, or names a directory that neither exists nor could be made, keeps
// the page with its message. Nothing is made here: folders are made when OK applies the options.
void CheckDirectoryField(CFieldExchange& dx, int id, const CString& dir, const char16_t* empty_text,
                         const char16_t* create_failed_format) {
  if (!dx.saving() || dx.failed()) return;
  if (dir.IsEmpty()) {
    dx.Fail(id, empty_text);
  } else if (!CouldBeDirectory(StoredFolderForm(dir))) {
    dx.Fail(id, FormatText(create_failed_format, AddTrailingBackslash(dir)));
  }
}

// Stores a directory that exists or was made (every missing level); otherwise the stored one stays
// and the user is told.
void StoreDirectory(const CString& dir, void (*store)(const CString&), const char16_t* create_failed_format) {
  if (MakeDirectoryLevels(dir)) {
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

CString StoredFolderForm(const CString& typed) {
  if (typed.IsEmpty()) return typed;
  // A host path, as a file manager or a terminal writes it.
  const std::optional<CString> canonical =
      typed[0] == u'/' ? CanonicalFolder(HostToWindowsPath(typed.ToUtf8())) : CanonicalFolder(typed);
  return canonical ? AddTrailingBackslash(*canonical) : AddTrailingBackslash(typed);
}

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
  m_downloadDir = StoredFolderForm(m_downloadDir);
  m_uploadDir = StoredFolderForm(m_uploadDir);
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
