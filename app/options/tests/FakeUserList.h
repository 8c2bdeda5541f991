/*
 * Keeps the names in a public vector and the selection in a public index, -1 for none, so tests
 * can set and inspect both directly.
 */
#pragma once

#include <vector>

#include "app/options/UserManagerModel.h"

namespace zelvano::testing {

// The list of user names in memory.
class CFakeUserList : public IUserNameList {
 public:
  int GetCount() const override { return static_cast<int>(names.size()); }
  CString GetText(int index) const override { return names.at(static_cast<size_t>(index)); }
  int AddName(const CString& name) override {
    names.push_back(name);
    return GetCount() - 1;
  }
  void InsertName(int index, const CString& name) override { names.insert(names.begin() + index, name); }
  void DeleteName(int index) override {
    names.erase(names.begin() + index);
    // Deleting the selected name clears the selection, and deleting one above it moves the
    // selection down. For example, with 2 selected, deleting 0 leaves 1.
    if (selected == index) {
      selected = -1;
    } else if (selected > index) {
      --selected;
    }
  }
  int GetCurSel() const override { return selected; }
  void SetCurSel(int index) override { selected = index; }

  std::vector<CString> names;
  int selected = -1;
};

}  // namespace zelvano::testing
