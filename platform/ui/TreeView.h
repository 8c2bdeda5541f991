#pragma once

#include <cstdint>

#include "platform/text/CString.h"

// A tree control as the engine sees it. The user interface implements it over its tree widget; tests
// implement it in memory.
class ITreeView {
 public:
  // Identifies an item; 0 is no item (as a parent: the top level).
  using Handle = uintptr_t;

  virtual ~ITreeView() = default;

  // Appends an item as the last child of `parent` with its text, its image and selected image of the
  // tree's image list, and its item data. Gives the new item, or 0 when none was inserted.
  virtual Handle InsertItem(Handle parent, const CString& text, int image, int selectedImage, uintptr_t data) = 0;
  // Shows the children of `item`.
  virtual void Expand(Handle item) = 0;
  // Removes `item` with all its children.
  virtual void DeleteItem(Handle item) = 0;
  // Replaces the item data of `item`.
  virtual void SetItemData(Handle item, uintptr_t data) = 0;

  // Walking the tree: each gives 0 when there is no such item.
  virtual Handle GetParentItem(Handle item) const = 0;
  virtual Handle GetFirstChild(Handle item) const = 0;
  virtual Handle GetNextSibling(Handle item) const = 0;
  // The text and the item data of `item`; empty text and 0 for no item.
  virtual CString GetItemText(Handle item) const = 0;
  virtual uintptr_t GetItemData(Handle item) const = 0;
};
