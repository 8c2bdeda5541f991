/*
 * Adapts the engine's handle-based tree interface to a wxTreeCtrl, where a handle is the item id's
 * raw pointer and 0 means no item. Each inserted item gets a TreeItemValue holding the engine's
 * data and, when DisplayPath changed the text, the original text, so GetItemText can give back
 * what was inserted. A hidden root is created on demand and kept from the engine: it is never
 * returned as a parent and never expanded.
 */
#include "app/toolkit/WxTreeView.h"

#include "app/toolkit/ImageIndex.h"
#include "app/toolkit/WxText.h"
#include "common/paths/PathHelpers.h"

uintptr_t GetTreeItemValue(const wxTreeCtrl& tree, const wxTreeItemId& item) {
  if (!item.IsOk()) return 0;
  const auto* holder = static_cast<const TreeItemValue*>(tree.GetItemData(item));
  return holder != nullptr ? holder->value() : 0;
}

void SetTreeItemValue(wxTreeCtrl& tree, const wxTreeItemId& item, uintptr_t value) {
  if (!item.IsOk()) return;
  // Reuses the existing holder; otherwise a new one is attached, and the tree deletes it along
  // with the item.
  if (auto* holder = static_cast<TreeItemValue*>(tree.GetItemData(item))) {
    holder->set_value(value);
  } else {
    tree.SetItemData(item, new TreeItemValue(value));
  }
}

ITreeView::Handle WxTreeView::InsertItem(Handle parent, const CString& text, int image, int selectedImage,
                                         uintptr_t data) {
  const wxImageList* images = tree_.GetImageList();
  const int shown = ShownImageIndex(images, image);
  const int shownSelected = ShownImageIndex(images, selectedImage);
  const CString shownText = DisplayPath(text);
  // The original text is kept only when DisplayPath changed it.
  auto* value = new TreeItemValue(data, shownText == text ? std::nullopt : std::optional<CString>(text));
  wxTreeItemId item;
  if (parent != 0) {
    item = tree_.AppendItem(ToItemId(parent), ToWx(shownText), shown, shownSelected, value);
  } else if (tree_.HasFlag(wxTR_HIDE_ROOT)) {
    wxTreeItemId root = tree_.GetRootItem();
    // The hidden root is made lazily, with empty text, by the first top-level insert.
    if (!root.IsOk()) root = tree_.AddRoot(wxString());
    item = tree_.AppendItem(root, ToWx(shownText), shown, shownSelected, value);
  } else if (!tree_.GetRootItem().IsOk()) {
    item = tree_.AddRoot(ToWx(shownText), shown, shownSelected, value);
  }
  // A second top-level item on a tree that shows its root gets no id, so the holder, which the
  // tree does not yet own, is freed here.
  if (!item.IsOk()) {
    delete value;
    return 0;
  }
  return ToHandle(item);
}

void WxTreeView::Expand(Handle item) {
  const wxTreeItemId id = ToItemId(item);
  if (!id.IsOk() || (tree_.HasFlag(wxTR_HIDE_ROOT) && id == tree_.GetRootItem())) return;
  tree_.Expand(id);
}

void WxTreeView::DeleteItem(Handle item) {
  const wxTreeItemId id = ToItemId(item);
  if (id.IsOk()) tree_.Delete(id);
}

void WxTreeView::SetItemData(Handle item, uintptr_t data) { SetTreeItemValue(tree_, ToItemId(item), data); }

ITreeView::Handle WxTreeView::GetParentItem(Handle item) const {
  const wxTreeItemId id = ToItemId(item);
  if (!id.IsOk()) return 0;
  const wxTreeItemId parent = tree_.GetItemParent(id);
  // A hidden root is no item of the engine's tree.
  if (!parent.IsOk() || (tree_.HasFlag(wxTR_HIDE_ROOT) && parent == tree_.GetRootItem())) return 0;
  return ToHandle(parent);
}

ITreeView::Handle WxTreeView::GetFirstChild(Handle item) const {
  const wxTreeItemId id = ToItemId(item);
  if (!id.IsOk()) return 0;
  wxTreeItemIdValue cookie;
  const wxTreeItemId child = tree_.GetFirstChild(id, cookie);
  return child.IsOk() ? ToHandle(child) : 0;
}

ITreeView::Handle WxTreeView::GetNextSibling(Handle item) const {
  const wxTreeItemId id = ToItemId(item);
  if (!id.IsOk()) return 0;
  const wxTreeItemId next = tree_.GetNextSibling(id);
  return next.IsOk() ? ToHandle(next) : 0;
}

CString WxTreeView::GetItemText(Handle item) const {
  const wxTreeItemId id = ToItemId(item);
  if (!id.IsOk()) return CString();
  const auto* holder = static_cast<const TreeItemValue*>(tree_.GetItemData(id));
  // The inserted text wins over the shown one.
  if (holder != nullptr && holder->text()) return *holder->text();
  return FromWx(tree_.GetItemText(id));
}

uintptr_t WxTreeView::GetItemData(Handle item) const { return GetTreeItemValue(tree_, ToItemId(item)); }
