#include "app/toolkit/WxListView.h"

#include "app/toolkit/ImageIndex.h"
#include "app/toolkit/WxText.h"

int WxListView::ShownImage(int image) const {
  return ShownImageIndex(list_.GetImageList(wxIMAGE_LIST_SMALL), image);
}

int WxListView::InsertRow(int index, const std::vector<CString>& columns, int image, uintptr_t data) {
  if (index < 0) return -1;
  wxListItem item;
  item.SetId(std::min(index, list_.GetItemCount()));
  item.SetText(columns.empty() ? wxString() : ToWx(columns[0]));
  item.SetImage(ShownImage(image));
  const long row = list_.InsertItem(item);
  if (row < 0) return -1;
  list_.SetItemPtrData(row, data);
  for (size_t column = 1; column < columns.size(); ++column) {
    SetItemText(static_cast<int>(row), static_cast<int>(column), columns[column]);
  }
  return static_cast<int>(row);
}

int WxListView::GetRowCount() const { return list_.GetItemCount(); }

int WxListView::FindRowByData(uintptr_t data) const {
  return static_cast<int>(list_.FindItem(-1, static_cast<wxUIntPtr>(data)));
}

void WxListView::SetItemText(int row, int column, const CString& text) {
  if (!HasRow(row) || column < 0 || column >= list_.GetColumnCount()) return;
  list_.SetItem(row, column, ToWx(text));
}

void WxListView::DeleteRow(int row) {
  if (HasRow(row)) list_.DeleteItem(row);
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
