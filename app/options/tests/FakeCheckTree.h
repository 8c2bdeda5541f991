/*
 * An in-memory check-box tree and a directory lister that let tree code run without a window or a
 * disk. Items live in a map keyed by handles taken from a counter that starts at 1. Handle 0
 * therefore means "the top" when given as a parent and "not found" when returned by Find.
 * Top-level handles are kept apart in roots_, in insertion order. Tests drive the tree through the
 * control interface, then read it back with Find, At and Describe.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/options/CheckDirTree.h"

namespace zelvano::testing {

// A check-box tree in memory.
class CFakeCheckTree : public ICheckTreeControl {
 public:
  struct Item {
    Handle parent = 0;
    CString text;
    std::vector<Handle> children;
    bool checked = false;
    bool bold = false;
    bool has_children = false;
  };

  void DeleteAllItems() override {
    items_.clear();
    roots_.clear();
  }
  Handle AppendItem(Handle parent, const CString& text) override {
    // next_ is never reset, not even by DeleteAllItems, so a handle is never handed out twice.
    const Handle item = next_++;
    items_[item] = Item{parent, text, {}, false, false, false};
    (parent ? items_.at(parent).children : roots_).push_back(item);
    return item;
  }
  void DeleteChildren(Handle item) override {
    // Deletes depth first, so grandchildren leave items_ before their parents; the item itself
    // stays, with an empty child list.
    for (Handle child : std::vector<Handle>(items_.at(item).children)) {
      DeleteChildren(child);
      items_.erase(child);
    }
    items_.at(item).children.clear();
  }
  Handle GetParentItem(Handle item) const override { return items_.at(item).parent; }
  // Handle 0 answers with the roots, so callers can walk from the top as if it were an item.
  std::vector<Handle> GetChildItems(Handle item) const override { return item ? items_.at(item).children : roots_; }
  CString GetItemText(Handle item) const override { return items_.at(item).text; }
  void SetItemHasChildren(Handle item, bool has) override { items_.at(item).has_children = has; }
  void SetCheck(Handle item, bool checked) override { items_.at(item).checked = checked; }
  bool GetCheck(Handle item) const override { return items_.at(item).checked; }
  void SetItemBold(Handle item, bool bold) override { items_.at(item).bold = bold; }

  const Item& At(Handle item) const { return items_.at(item); }
  // The item reached from the top by texts, or 0.
  Handle Find(const std::vector<CString>& texts) const {
    Handle at = 0;
    for (const CString& text : texts) {
      Handle found = 0;
      for (Handle child : GetChildItems(at)) {
        // When siblings share a text, the last one wins, because found is overwritten on every
        // match.
        if (items_.at(child).text == text) found = child;
      }
      if (!found) return 0;
      at = found;
    }
    return at;
  }
  // "text" per item in order, children in brackets, ticked items marked "+", bold ones "*".
  std::string Describe(Handle parent = 0) const {
    std::string out;
    for (Handle item : GetChildItems(parent)) {
      const Item& i = items_.at(item);
      // The separator goes only between siblings, because each call starts its own out. A bold
      // root "r" with a ticked child "x" and a plain child "y" gives "r*[x+ y]".
      out += (out.empty() ? "" : " ") + i.text.ToUtf8() + (i.checked ? "+" : "") + (i.bold ? "*" : "");
      if (!i.children.empty()) out += "[" + Describe(item) + "]";
    }
    return out;
  }

 private:
  std::map<Handle, Item> items_;
  std::vector<Handle> roots_;
  Handle next_ = 1;
};

// Directories by path, as the tree asks for them.
class CFakeLister : public IDirectoryLister {
 public:
  explicit CFakeLister(std::map<CString, std::vector<CString>> dirs) : dirs_(std::move(dirs)) {}
  std::vector<CString> ListSubDirectories(const CString& path) const override {
    auto it = dirs_.find(path);
    // An unknown path reads as a directory with no subdirectories.
    return it == dirs_.end() ? std::vector<CString>() : it->second;
  }

 private:
  std::map<CString, std::vector<CString>> dirs_;
};

}  // namespace zelvano::testing
