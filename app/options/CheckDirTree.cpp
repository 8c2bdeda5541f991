/*
 * Keeps a check-box directory tree in step with a list of ticked paths, each stored with a
 * trailing backslash. Items are drives plus sub-directories listed when a branch opens. Each
 * item's path is rebuilt from its ancestors' texts and matched against the list to set its tick
 * and bold state. Toggle edits the list, optionally for a whole subtree on disk, then refreshes
 * every shown item.
 */
#include "app/options/CheckDirTree.h"

#include <algorithm>

#include "common/paths/PathHelpers.h"
#include "platform/fs/FileFind.h"

namespace {

// Case-folded order first, exact comparison as tie-break, so names differing only in case still
// get a fixed strict order for std::sort.
bool NameLess(const CString& a, const CString& b) {
  const int folded = a.CompareNoCase(b.view());
  return folded != 0 ? folded < 0 : a.Compare(b.view()) < 0;
}

// Only the first character counts: any root starting with a or b is skipped, and an empty root
// never is.
bool IsFloppyDrive(const CString& root) {
  return !root.IsEmpty() && (AsciiToLower(root[0]) == u'a' || AsciiToLower(root[0]) == u'b');
}

}  // namespace

bool EqualPathText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return AsciiToLower(a[0]) == AsciiToLower(b[0]) && a.substr(1) == b.substr(1);
}

std::vector<CString> CFileSystemLister::ListSubDirectories(const CString& path) const {
  std::vector<CString> names;
  CFileFind find;
  // more is updated before the entry is examined, so the entry current when FindNextFile returns
  // false is still checked.
  for (bool more = find.FindFile(AddTrailingBackslash(path) + u"*.*"); more;) {
    more = find.FindNextFile();
    if (find.IsDots() || find.IsSystem() || find.IsSymbolicLink() || !find.IsDirectory()) continue;
    names.push_back(find.GetFileName());
  }
  return names;
}

bool SameTreePath(const CString& a, const CString& b) {
  return EqualPathText(AddTrailingBackslash(a).view(), AddTrailingBackslash(b).view());
}

bool IsBelowTreePath(const CString& outer, const CString& inner) {
  const CString top = AddTrailingBackslash(outer);
  const CString below = AddTrailingBackslash(inner);
  return below.GetLength() > top.GetLength() && EqualPathText(below.Left(top.GetLength()).view(), top.view());
}

CCheckDirTree::CCheckDirTree(ICheckTreeControl& control, std::shared_ptr<const IDirectoryLister> lister,
                             std::vector<CString> drives)
    : control_(control), lister_(std::move(lister)), drives_(std::move(drives)) {}

void CCheckDirTree::FillDrives() {
  control_.DeleteAllItems();
  touched_ = false;
  for (const CString& root : drives_) {
    if (!IsFloppyDrive(root)) InsertPathItem(0, root);
  }
}

void CCheckDirTree::SetCheckedPaths(const std::vector<CString>& paths) {
  checked_.clear();
  for (const CString& path : paths) {
    // Unlike Record, duplicates are kept here.
    if (path.Left(2) == u"\\\\") continue;
    checked_.push_back(AddTrailingBackslash(path));
  }
  FillDrives();
}

void CCheckDirTree::GetCheckedPaths(std::vector<CString>& paths) const {
  paths.insert(paths.end(), checked_.begin(), checked_.end());
}

CCheckDirTree::Handle CCheckDirTree::InsertPathItem(Handle parent, const CString& name) {
  const Handle item = control_.AppendItem(parent, name);
  // The item's own path, as GetItemPath gives it and the ticked paths hold it: a drive is "C:\\".
  const CString path = GetItemPath(item);
  control_.SetItemBold(item, IsBold(path));
  control_.SetItemHasChildren(item, HasSubDirectories(path));
  control_.SetCheck(item, IsChecked(path));
  return item;
}

CString CCheckDirTree::GetItemPath(Handle item) const {
  std::vector<CString> levels;
  for (Handle level = item; level; level = control_.GetParentItem(level)) levels.push_back(control_.GetItemText(level));
  CString path;
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) path += *level + u"\\";
  return path;
}

bool CCheckDirTree::HasSubDirectories(const CString& path) const { return !lister_->ListSubDirectories(path).empty(); }

void CCheckDirTree::OnItemExpanding(Handle item) {
  // Children are rebuilt on every expand or collapse, so their states always come fresh from
  // checked_.
  control_.DeleteChildren(item);
  std::vector<CString> names = lister_->ListSubDirectories(GetItemPath(item));
  std::sort(names.begin(), names.end(), NameLess);
  for (const CString& name : names) InsertPathItem(item, name);
}

void CCheckDirTree::Toggle(Handle item, bool subtree) {
  touched_ = true;
  // The new state inverts what the control shows, not what checked_ holds.
  const bool checked = !control_.GetCheck(item);
  const CString path = GetItemPath(item);
  Record(path, checked);
  if (subtree) {
    // Depth first on an explicit stack: a deep tree cannot exhaust the call stack, and links are not listed.
    std::vector<CString> pending{path};
    while (!pending.empty()) {
      const CString dir = pending.back();
      pending.pop_back();
      for (const CString& name : lister_->ListSubDirectories(dir)) {
        const CString child = dir + name + u"\\";
        Record(child, checked);
        pending.push_back(child);
      }
    }
  }
  // One toggle can change bold on every ancestor, so the whole shown tree is refreshed.
  RefreshStates(0);
}

bool CCheckDirTree::IsChecked(const CString& path) const {
  return std::any_of(checked_.begin(), checked_.end(), [&](const CString& c) { return SameTreePath(c, path); });
}

bool CCheckDirTree::IsBold(const CString& path) const {
  // A ticked path does not make its own item bold; only one strictly below does.
  return std::any_of(checked_.begin(), checked_.end(), [&](const CString& c) { return IsBelowTreePath(path, c); });
}

void CCheckDirTree::Record(const CString& path, bool checked) {
  if (checked) {
    // Unticking removes every matching entry, including duplicates from SetCheckedPaths.
    if (!IsChecked(path)) checked_.push_back(AddTrailingBackslash(path));
    return;
  }
  std::erase_if(checked_, [&](const CString& c) { return SameTreePath(c, path); });
}

void CCheckDirTree::RefreshStates(Handle parent) {
  // Only items already in the control are visited; unopened branches have no children.
  for (Handle item : control_.GetChildItems(parent)) {
    const CString path = GetItemPath(item);
    control_.SetCheck(item, IsChecked(path));
    control_.SetItemBold(item, IsBold(path));
    RefreshStates(item);
  }
}
