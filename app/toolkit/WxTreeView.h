#pragma once

#include <optional>
#include <utility>

#include <wx/treectrl.h>

#include "platform/ui/TreeView.h"

// The engine's tree over a wxTreeCtrl (not owned). A path is shown with one separator between its
// components; GetItemText gives the text as it was inserted. A top-level item is the tree's root, or a child of
// the hidden root when the tree hides it (then several top-level items can exist). An image the tree's
// image list does not hold shows none. Item data lives in a TreeItemValue holder owned by the tree.
class WxTreeView : public ITreeView {
 public:
  explicit WxTreeView(wxTreeCtrl& tree) : tree_(tree) {}

  Handle InsertItem(Handle parent, const CString& text, int image, int selectedImage, uintptr_t data) override;
  void Expand(Handle item) override;
  void DeleteItem(Handle item) override;
  void SetItemData(Handle item, uintptr_t data) override;
  Handle GetParentItem(Handle item) const override;
  Handle GetFirstChild(Handle item) const override;
  Handle GetNextSibling(Handle item) const override;
  CString GetItemText(Handle item) const override;
  uintptr_t GetItemData(Handle item) const override;

  static Handle ToHandle(const wxTreeItemId& id) { return reinterpret_cast<Handle>(id.GetID()); }
  static wxTreeItemId ToItemId(Handle handle) { return wxTreeItemId(reinterpret_cast<void*>(handle)); }

 private:
  wxTreeCtrl& tree_;
};

// The item data of a tree item, as the engine gives it, and the item's text as the engine gave it when
// the tree shows it otherwise (a path with one backslash between its components, DisplayPath).
class TreeItemValue : public wxTreeItemData {
 public:
  explicit TreeItemValue(uintptr_t value, std::optional<CString> text = std::nullopt)
      : value_(value), text_(std::move(text)) {}
  uintptr_t value() const { return value_; }
  void set_value(uintptr_t value) { value_ = value; }
  const std::optional<CString>& text() const { return text_; }

 private:
  uintptr_t value_;
  std::optional<CString> text_;
};

// The item data of `item` (0 when it has none), and setting it.
uintptr_t GetTreeItemValue(const wxTreeCtrl& tree, const wxTreeItemId& item);
void SetTreeItemValue(wxTreeCtrl& tree, const wxTreeItemId& item, uintptr_t value);
