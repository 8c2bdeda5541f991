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
  };

  Handle InsertItem(Handle parent, const CString& text, int image, int selectedImage,
                    uintptr_t data) override {
    if (parent > items.size()) return 0;
    items.push_back(Item{parent, text, image, selectedImage, data});
    return items.size();
  }

  // The children of `parent`, in order.
  std::vector<Handle> Children(Handle parent) const {
    std::vector<Handle> out;
    for (Handle h = 1; h <= items.size(); ++h) {
      if (items[h - 1].parent == parent) out.push_back(h);
    }
    return out;
  }
  const Item& At(Handle h) const { return items.at(h - 1); }

  std::vector<Item> items;
};

}  // namespace zelvano::testing
