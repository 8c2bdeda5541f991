#pragma once

#include <cstdint>
#include <vector>

#include "platform/text/CString.h"

// A report-style list control as the engine sees it. The user interface implements it over its list
// widget; tests implement it in memory.
class IListView {
 public:
  virtual ~IListView() = default;

  // Inserts a row at `index` (0 is the first row) showing `columns[0]` with the image `image` of the
  // list's image list (-1: no image); the further texts become the row's sub-items 1, 2, ... and
  // `data` its item data. Gives the new row's index, or -1 when no row was inserted.
  virtual int InsertRow(int index, const std::vector<CString>& columns, int image, uintptr_t data) = 0;
  // The number of rows.
  virtual int GetRowCount() const = 0;
  // The first row whose item data is `data`, or -1.
  virtual int FindRowByData(uintptr_t data) const = 0;
  // Sets the text of column `column` (0: the item itself) of row `row`.
  virtual void SetItemText(int row, int column, const CString& text) = 0;
  // Removes row `row`.
  virtual void DeleteRow(int row) = 0;
  // The image of row `row` (-1: none), and setting it.
  virtual int GetItemImage(int row) const = 0;
  virtual void SetItemImage(int row, int image) = 0;
  // The text of column `column` of row `row`, and its item data; empty text and 0 out of range.
  virtual CString GetItemText(int row, int column) const = 0;
  virtual uintptr_t GetItemData(int row) const = 0;

  // The selected rows, first row first.
  virtual std::vector<int> GetSelectedRows() const = 0;
  // Makes row `row` selected and the focused row.
  virtual void SelectRow(int row) = 0;

  // Inserts a left-aligned column at `index` with its title, width in pixels and header image (-1: none).
  virtual void InsertColumn(int index, const CString& title, int width, int header_image) = 0;
  virtual int GetColumnCount() const = 0;
  // Removes column `column`.
  virtual void DeleteColumn(int column) = 0;
};

// Small file icons collected under a text key, so that a list of many files holds one image per key.
class IFileIconList {
 public:
  virtual ~IFileIconList() = default;

  // The image index for `key`. When the key is new, the small icon of the file at `path` (Windows form)
  // is added under it; -1 when there is no icon for that file (nothing is remembered then).
  virtual int GetFileIconIndex(const CString& key, const CString& path) = 0;
};
