/*
 * Keeps a report list view and a file icon list in memory: each interface call edits public
 * vectors, maps and sets, which a test can also preset or read directly. Rows are addressed by
 * position, so an insert or delete shifts the index of every later row, and FindRowByData returns
 * the first row holding a data value. Setting fail_inserts makes every InsertRow fail. image_sets
 * counts SetItemImage calls, so a test can tell whether icons were set again.
 */
#pragma once

#include <algorithm>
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
    bool selected = false;
    bool focused = false;
  };
  struct Column {
    CString title;
    int width = 0;
    int header_image = -1;
  };

  int InsertRow(int index, const std::vector<CString>& columns, int image, uintptr_t data) override {
    // A failed insert or a negative index returns -1 and leaves the rows unchanged. An index past
    // the end appends: index 7 with 3 rows inserts at 3 and returns 3.
    if (fail_inserts || index < 0) return -1;
    if (index > static_cast<int>(rows.size())) index = static_cast<int>(rows.size());
    rows.insert(rows.begin() + index, Row{columns, image, data});
    return index;
  }
  int GetRowCount() const override { return static_cast<int>(rows.size()); }
  int FindRowByData(uintptr_t data) const override {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].data == data) return static_cast<int>(i);
    }
    return -1;
  }
  void SetItemText(int row, int column, const CString& text) override {
    // rows.at throws for an out-of-range row. A column past the end grows the row with empty
    // texts: column 4 on a row of 2 columns adds columns 2 to 4.
    std::vector<CString>& columns = rows.at(static_cast<size_t>(row)).columns;
    if (static_cast<size_t>(column) >= columns.size()) columns.resize(static_cast<size_t>(column) + 1);
    columns[static_cast<size_t>(column)] = text;
  }
  // The row must exist.
  void DeleteRow(int row) override { rows.erase(rows.begin() + row); }
  int GetItemImage(int row) const override { return rows.at(static_cast<size_t>(row)).image; }
  void SetItemImage(int row, int image) override {
    rows.at(static_cast<size_t>(row)).image = image;
    ++image_sets;
  }
  CString GetItemText(int row, int column) const override {
    // Unlike the setters, an out-of-range row or column gives an empty text instead of throwing.
    if (row < 0 || row >= GetRowCount() || column < 0) return CString();
    const std::vector<CString>& texts = rows[static_cast<size_t>(row)].columns;
    return static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)] : CString();
  }
  uintptr_t GetItemData(int row) const override {
    return row >= 0 && row < GetRowCount() ? rows[static_cast<size_t>(row)].data : 0;
  }
  std::vector<int> GetSelectedRows() const override {
    std::vector<int> selected;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].selected) selected.push_back(static_cast<int>(i));
    }
    return selected;
  }
  void SelectRow(int row) override {
    // Selection adds to earlier selections, but focus moves: only the row selected last stays
    // focused.
    for (Row& other : rows) other.focused = false;
    rows.at(static_cast<size_t>(row)).selected = true;
    rows.at(static_cast<size_t>(row)).focused = true;
  }
  void InsertColumn(int index, const CString& title, int width, int header_image) override {
    // Out-of-range indexes are clamped, so -1 inserts first and any index past the end appends.
    index = std::clamp(index, 0, GetColumnCount());
    columns.insert(columns.begin() + index, Column{title, width, header_image});
  }
  int GetColumnCount() const override { return static_cast<int>(columns.size()); }
  void DeleteColumn(int column) override { columns.erase(columns.begin() + column); }

  std::vector<Row> rows;
  std::vector<Column> columns;
  bool fail_inserts = false;
  int image_sets = 0;  // calls of SetItemImage
};

// An in-memory icon list: one image per key; files listed in `missing_files` have no icon.
class FakeFileIconList : public IFileIconList {
 public:
  // A known key returns its index even when its path is now listed as missing. A new key gets the
  // number of keys stored so far, so the third new key gets 2.
  int GetFileIconIndex(const CString& key, const CString& path) override {
    auto it = images.find(key);
    if (it != images.end()) return it->second;
    // Only a new key is checked here, and a missing file takes no index, so the next new key still
    // gets the next number.
    if (missing_files.count(path) != 0) return -1;
    const int index = static_cast<int>(images.size());
    images[key] = index;
    return index;
  }

  std::map<CString, int> images;
  std::set<CString> missing_files;
};

}  // namespace zelvano::testing
