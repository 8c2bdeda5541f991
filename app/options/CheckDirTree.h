#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/text/CString.h"

// A tree control with check boxes, as the directory tree's logic sees it. The options sheet implements
// it over its tree widget; tests implement it in memory.
class ICheckTreeControl {
 public:
  // Identifies an item; 0 is no item (as a parent: the top level).
  using Handle = uintptr_t;

  virtual ~ICheckTreeControl() = default;
  virtual void DeleteAllItems() = 0;
  // Appends an item as the last child of `parent`; gives the new item.
  virtual Handle AppendItem(Handle parent, const CString& text) = 0;
  virtual void DeleteChildren(Handle item) = 0;
  virtual Handle GetParentItem(Handle item) const = 0;
  // The children of `item` in order (0: the top-level items).
  virtual std::vector<Handle> GetChildItems(Handle item) const = 0;
  virtual CString GetItemText(Handle item) const = 0;
  // Whether the item shows an expand button before its children are listed.
  virtual void SetItemHasChildren(Handle item, bool has) = 0;
  virtual void SetCheck(Handle item, bool checked) = 0;
  virtual bool GetCheck(Handle item) const = 0;
  virtual void SetItemBold(Handle item, bool bold) = 0;
};

// Lists the directories the tree shows below a directory.
class IDirectoryLister {
 public:
  virtual ~IDirectoryLister() = default;
  // The names of the sub-directories of `path` that the tree lists, in any order: hidden ones
  // included; "." and "..", system entries and symbolic links left out. Empty when it cannot be listed.
  virtual std::vector<CString> ListSubDirectories(const CString& path) const = 0;
};

// The file system through the platform's path layer. A symbolic link is never listed, so no walk
// follows a link into a loop and no directory reached through a link shows as a place inside another.
class CFileSystemLister : public IDirectoryLister {
 public:
  std::vector<CString> ListSubDirectories(const CString& path) const override;
};

// Whether two path texts are equal: the first unit (the drive letter) compares without regard to
// case, the rest exactly.
bool EqualPathText(std::u16string_view a, std::u16string_view b);
// Whether two paths as the tree writes them name the same place: the drive letter compares without
// regard to case, the rest exactly (the file system is case-sensitive). Both are given a trailing
// backslash first.
bool SameTreePath(const CString& a, const CString& b);
// Whether `inner` lies strictly below `outer`, by the same comparison.
bool IsBelowTreePath(const CString& outer, const CString& inner);

// The logic of the directory tree with check boxes: its model is the list of ticked paths, each ending
// with a backslash. Items are the drives and, once a branch is opened, its sub-directories. The path
// of an item is every level's text from the drive down, each followed by one backslash, so that a
// directory below a drive carries two backslashes after the colon: "C:\\Music\".
// An item is ticked when its path is in the list and bold when a ticked path lies below it.
class CCheckDirTree {
 public:
  using Handle = ICheckTreeControl::Handle;

  // `drives` are the drive roots ("C:\"), in drive order; A and B are left out.
  CCheckDirTree(ICheckTreeControl& control, std::shared_ptr<const IDirectoryLister> lister,
                std::vector<CString> drives);

  // Rebuilds the tree from the drives.
  void FillDrives();
  // Replaces the ticked paths (network paths, "\\...", are dropped) and rebuilds the tree.
  void SetCheckedPaths(const std::vector<CString>& paths);
  // Appends every ticked path.
  void GetCheckedPaths(std::vector<CString>& paths) const;
  // Whether a box was changed by the user since the tree was built.
  bool WasTouched() const { return touched_; }

  Handle InsertPathItem(Handle parent, const CString& name);
  CString GetItemPath(Handle item) const;
  bool HasSubDirectories(const CString& path) const;
  // An item is opened or closed: its children are listed again, sorted by name.
  void OnItemExpanding(Handle item);
  // Flips the item's box; with `subtree` every directory below it on the disk takes the same state.
  void Toggle(Handle item, bool subtree);

  bool IsChecked(const CString& path) const;
  bool IsBold(const CString& path) const;

 private:
  void Record(const CString& path, bool checked);
  // Sets every item's box and bold state from the ticked paths.
  void RefreshStates(Handle parent);

  ICheckTreeControl& control_;
  std::shared_ptr<const IDirectoryLister> lister_;
  std::vector<CString> drives_;
  std::vector<CString> checked_;
  bool touched_ = false;
};
