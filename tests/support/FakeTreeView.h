/*
 * Keeps a tree view in memory as one vector of items, each naming its parent by handle. Handle 0
 * stands for the root, and the getters also return it for no item. DeleteItem only marks items, so
 * handles stay stable and are never reused; the navigation getters skip marked items by scanning
 * the whole vector. Expand only records its argument in expanded.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "platform/text/CString.h"
#include "platform/ui/TreeView.h"

namespace zelvano::testing {

// An in-memory tree: items in insertion order; an item's handle is its position plus one.
class FakeTreeView : public ITreeView {
 public:
  struct Item {
    Handle parent = 0;
    CString text;
    int image = -1;
    int selected_image = -1;
    uintptr_t data = 0;
    bool deleted = false;
  };

  Handle InsertItem(Handle parent, const CString& text, int image, int selectedImage, uintptr_t data) override {
    // A parent handle past the last item fails with 0, but a deleted parent is accepted. The new
    // handle is the vector size after the push, so the first item gets 1.
    if (parent > items.size()) return 0;
    items.push_back(Item{parent, text, image, selectedImage, data});
    return items.size();
  }
  void Expand(Handle item) override { expanded.push_back(item); }
  // Marks the item, then recursively marks each unmarked child, so the whole subtree goes.
  // Deleting an item that is already marked still rescans for its children.
  void DeleteItem(Handle item) override {
    if (item == 0 || item > items.size()) return;
    items[item - 1].deleted = true;
    for (Handle h = 1; h <= items.size(); ++h) {
      if (items[h - 1].parent == item && !items[h - 1].deleted) DeleteItem(h);
    }
  }
  void SetItemData(Handle item, uintptr_t data) override {
    if (item != 0 && item <= items.size()) items[item - 1].data = data;
  }

  Handle GetParentItem(Handle item) const override { return Live(item) ? At(item).parent : 0; }
  Handle GetFirstChild(Handle item) const override {
    if (!Live(item)) return 0;
    const std::vector<Handle> children = Children(item);
    return children.empty() ? 0 : children.front();
  }
  Handle GetNextSibling(Handle item) const override {
    if (!Live(item)) return 0;
    // Siblings come in insertion order: the next live item after this one that has the same
    // parent.
    for (Handle h = item + 1; h <= items.size(); ++h) {
      if (items[h - 1].parent == At(item).parent && !items[h - 1].deleted) return h;
    }
    return 0;
  }
  CString GetItemText(Handle item) const override { return Live(item) ? At(item).text : CString(); }
  uintptr_t GetItemData(Handle item) const override { return Live(item) ? At(item).data : 0; }

  // True for an item that exists and was not deleted.
  bool Live(Handle item) const { return item != 0 && item <= items.size() && !items[item - 1].deleted; }

  // The children of `parent` that were not deleted, in order.
  std::vector<Handle> Children(Handle parent) const {
    std::vector<Handle> out;
    for (Handle h = 1; h <= items.size(); ++h) {
      if (items[h - 1].parent == parent && !items[h - 1].deleted) out.push_back(h);
    }
    return out;
  }
  // Returns deleted items too; the getters call Live first.
  const Item& At(Handle h) const { return items.at(h - 1); }

  std::vector<Item> items;
  std::vector<Handle> expanded;  // in call order
};

}  // namespace zelvano::testing
