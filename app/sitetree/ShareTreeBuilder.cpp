/*
 * Builds and grows the "我的共享文件" subtree from the options and the file system. InsertShares records
 * the root in share_root_, adds an item per share and lists the directories under each one.
 * RefreshNode later lists the directories under an item, using GetNodePath, which builds the path
 * by walking up to share_root_. InsertShares must therefore run first; otherwise the walk climbs
 * past the subtree.
 */
#include "app/sitetree/ShareTreeBuilder.h"

#include <algorithm>
#include <vector>

#include "app/sitetree/SiteTreeNodes.h"
#include "common/paths/PathHelpers.h"
#include "platform/fs/FileFind.h"
#include "xmlconfig/appconfig/AppConfigDocument.h"

void CShareTreeBuilder::InsertShares(ITreeView& tree, ITreeView::Handle parent) {
  share_root_ = tree.InsertItem(parent, u"我的共享文件", SITE_IMAGE_FILE, SITE_IMAGE_FILE, 0);
  tree.SetItemData(share_root_, NODE_MY_SHARES);
  std::vector<CString> names;
  std::vector<CString> paths;
  GetShareDirs(names, paths);
  // If either list is empty, the root is left with no children and is not expanded.
  if (names.empty() || paths.empty()) return;
  for (const CString& name : names) {
    const ITreeView::Handle item = tree.InsertItem(share_root_, name, SITE_IMAGE_OTHER, SITE_IMAGE_OTHER, 0);
    tree.SetItemData(item, NODE_SHARE_DIR);
  }
  tree.Expand(share_root_);
  AddSubDirectories(tree, share_root_);
}

void CShareTreeBuilder::AddSubDirectories(ITreeView& tree, ITreeView::Handle item) {
  for (ITreeView::Handle child = tree.GetFirstChild(item); child != 0; child = tree.GetNextSibling(child)) {
    InsertDirectories(tree, child, tree.GetItemText(child));
  }
}

void CShareTreeBuilder::RefreshNode(ITreeView& tree, ITreeView::Handle item) {
  InsertDirectories(tree, item, GetNodePath(tree, item));
}

CString CShareTreeBuilder::GetNodePath(const ITreeView& tree, ITreeView::Handle item) const {
  CString path;
  // The walk stops before the root or at the top of the tree. For example, share "C:\Data\" with
  // child "Docs" gives "C:\Data\Docs\".
  for (ITreeView::Handle at = item; at != 0 && at != share_root_; at = tree.GetParentItem(at)) {
    path = AddTrailingBackslash(tree.GetItemText(at)) + path;
  }
  return path;
}

void CShareTreeBuilder::InsertDirectories(ITreeView& tree, ITreeView::Handle parent, const CString& directory) {
  std::vector<CString> names;
  CFileFind find;
  // Following CFileFind's pattern, each entry is read only after FindNextFile. That call's result
  // says whether another entry follows, so the last entry is still read.
  for (bool more = find.FindFile(AddTrailingBackslash(directory) + u"*.*"); more;) {
    more = find.FindNextFile();
    if (find.IsDirectory() && !find.IsDots()) names.push_back(find.GetFileName());
  }
  // The file system gives no order; show the names as a directory listing does.
  std::sort(names.begin(), names.end(), [](const CString& a, const CString& b) {
    // Names are ordered without regard to case, with ties broken by exact comparison, so "B", "a",
    // "A" become "A", "a", "B".
    const int folded = a.CompareNoCase(b.view());
    return folded != 0 ? folded < 0 : a.view() < b.view();
  });
  for (const CString& name : names) {
    const ITreeView::Handle item = tree.InsertItem(parent, name, SITE_IMAGE_OTHER, SITE_IMAGE_OTHER, 0);
    tree.SetItemData(item, NODE_SHARE_DIR);
  }
}
