/*
 * Adapts the engine's row-and-column list interface to a report-mode wxListCtrl that it holds by
 * reference. Every row and column index is range-checked before it reaches the control, so a bad
 * index is dropped or answered with -1, 0 or empty text. Image indexes pass through ShownImage on
 * the way in. Each row carries the engine's data value as the control's pointer data, which
 * FindRowByData searches.
 */
#include "app/toolkit/WxListView.h"

#include <algorithm>

#include "app/toolkit/ImageIndex.h"
#include "app/toolkit/WxText.h"

int WxListView::ShownImage(int image) const { return ShownImageIndex(list_.GetImageList(wxIMAGE_LIST_SMALL), image); }

int WxListView::InsertRow(int index, const std::vector<CString>& columns, int image, uintptr_t data) {
  if (index < 0) return -1;
  wxListItem item;
  // An index past the end appends: with 3 rows, index 10 inserts at 3.
  item.SetId(std::min(index, list_.GetItemCount()));
  item.SetText(columns.empty() ? wxString() : ToWx(columns[0]));
  item.SetImage(ShownImage(image));
  const long row = list_.InsertItem(item);
  if (row < 0) return -1;
  list_.SetItemPtrData(row, data);
  // Only the first column travels with the item; the rest go through SetItemText, which drops
  // texts for columns the list does not have.
  for (size_t column = 1; column < columns.size(); ++column) {
    SetItemText(static_cast<int>(row), static_cast<int>(column), columns[column]);
  }
  return static_cast<int>(row);
}

int WxListView::GetRowCount() const { return list_.GetItemCount(); }

int WxListView::FindRowByData(uintptr_t data) const {
  // Searches from the first row for the pointer data that InsertRow stored; -1 when no row carries
  // it.
  return static_cast<int>(list_.FindItem(-1, static_cast<wxUIntPtr>(data)));
}

void WxListView::SetItemText(int row, int column, const CString& text) {
  if (!HasRow(row) || column < 0 || column >= list_.GetColumnCount()) return;
  list_.SetItem(row, column, ToWx(text));
}

void WxListView::DeleteRow(int row) {
  if (!HasRow(row)) return;
  // GTK's list keeps a deleted selected row in its selection and later clears lines past its end:
  // the row leaves the selection before it goes.
  const long states = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
  list_.SetItemState(row, 0, states);
  list_.DeleteItem(row);
}

int WxListView::GetItemImage(int row) const {
  if (!HasRow(row)) return -1;
  wxListItem item;
  item.SetId(row);
  item.SetMask(wxLIST_MASK_IMAGE);
  return list_.GetItem(item) ? item.GetImage() : -1;
}

void WxListView::SetItemImage(int row, int image) {
  if (HasRow(row)) list_.SetItemImage(row, ShownImage(image));
}

CString WxListView::GetItemText(int row, int column) const {
  if (!HasRow(row) || column < 0 || column >= list_.GetColumnCount()) return CString();
  return FromWx(list_.GetItemText(row, column));
}

uintptr_t WxListView::GetItemData(int row) const {
  return HasRow(row) ? static_cast<uintptr_t>(list_.GetItemData(row)) : 0;
}

std::vector<int> WxListView::GetSelectedRows() const {
  std::vector<int> rows;
  // Walks the selected rows in ascending order, each call starting after the previous hit, until
  // -1.
  for (long row = list_.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
       row = list_.GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
    rows.push_back(static_cast<int>(row));
  }
  return rows;
}

void WxListView::SelectRow(int row) {
  if (!HasRow(row)) return;
  const long states = wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED;
  // Sets both flags on this row without clearing the selection of other rows.
  list_.SetItemState(row, states, states);
}

void WxListView::InsertColumn(int index, const CString& title, int width, int header_image) {
  wxListItem column;
  // Out-of-range positions are pulled in: with 2 columns, -5 inserts first and 9 appends.
  column.SetId(std::clamp(index, 0, list_.GetColumnCount()));
  column.SetText(ToWx(title));
  column.SetWidth(width);
  column.SetAlign(wxLIST_FORMAT_LEFT);
  column.SetImage(ShownImage(header_image));
  list_.InsertColumn(column.GetId(), column);
}

int WxListView::GetColumnCount() const { return list_.GetColumnCount(); }

void WxListView::DeleteColumn(int column) {
  if (column >= 0 && column < list_.GetColumnCount()) list_.DeleteColumn(column);
}
