#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "platform/text/CString.h"
#include "platform/ui/ListView.h"

namespace zelvano::testing {

// An in-memory report list: rows in display order.
class FakeListView : public IListView {
 public:
  struct Row {
    std::vector<CString> columns;
    int image = -1;
    uintptr_t data = 0;
  };

  int InsertRow(int index, const std::vector<CString>& columns, int image, uintptr_t data) override {
    if (fail_inserts || index < 0) return -1;
    if (index > static_cast<int>(rows.size())) index = static_cast<int>(rows.size());
    rows.insert(rows.begin() + index, Row{columns, image, data});
    return index;
  }

  std::vector<Row> rows;
  bool fail_inserts = false;
};

// An in-memory icon list: one image per key; files listed in `missing_files` have no icon.
class FakeFileIconList : public IFileIconList {
 public:
  int GetFileIconIndex(const CString& key, const CString& path) override {
    auto it = images.find(key);
    if (it != images.end()) return it->second;
    if (missing_files.count(path) != 0) return -1;
    const int index = static_cast<int>(images.size());
    images[key] = index;
    return index;
  }

  std::map<CString, int> images;
  std::set<CString> missing_files;
};

}  // namespace zelvano::testing
