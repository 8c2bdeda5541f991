#pragma once

#include "platform/text/CString.h"
#include "platform/ui/TreeView.h"

// The "我的共享文件" subtree: one item per shared directory with the directories below it, listed one
// level ahead of what the user has opened.
class CShareTreeBuilder {
 public:
  virtual ~CShareTreeBuilder() = default;

  // Inserts "我的共享文件" under `parent`, one item per shared directory of the options (its name as
  // text) and, when there is one, expands it and lists each share's sub-directories.
  void InsertShares(ITreeView& tree, ITreeView::Handle parent);
  // For each child of `item`: its sub-directories (the child's text is a share's full path).
  void AddSubDirectories(ITreeView& tree, ITreeView::Handle item);
  // The sub-directories of `item`, appended after any children it has.
  void RefreshNode(ITreeView& tree, ITreeView::Handle item);
  // The file-system path of an item of the subtree, ending in a backslash: the texts from the share
  // down to the item, each followed by a backslash unless it ends with one.
  CString GetNodePath(const ITreeView& tree, ITreeView::Handle item) const;

  ITreeView::Handle GetShareRoot() const { return share_root_; }

 private:
  // Appends the directories of `directory` (with or without its trailing backslash) under `parent`.
  static void InsertDirectories(ITreeView& tree, ITreeView::Handle parent, const CString& directory);

  ITreeView::Handle share_root_ = 0;
};
