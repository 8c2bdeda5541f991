#pragma once

#include <wx/listctrl.h>

#include "platform/ui/ListView.h"

// The engine's list over a report-mode wxListCtrl (not owned). Rows and columns out of range are
// ignored, as the native list refuses them; an image the small image list does not hold shows none.
class WxListView : public IListView {
 public:
  explicit WxListView(wxListCtrl& list) : list_(list) {}

  int InsertRow(int index, const std::vector<CString>& columns, int image, uintptr_t data) override;
  int GetRowCount() const override;
  int FindRowByData(uintptr_t data) const override;
  void SetItemText(int row, int column, const CString& text) override;
  void DeleteRow(int row) override;
  int GetItemImage(int row) const override;
  void SetItemImage(int row, int image) override;
  CString GetItemText(int row, int column) const override;
  uintptr_t GetItemData(int row) const override;
  std::vector<int> GetSelectedRows() const override;
  void SelectRow(int row) override;
  void InsertColumn(int index, const CString& title, int width, int header_image) override;
  int GetColumnCount() const override;
  void DeleteColumn(int column) override;

 private:
  bool HasRow(int row) const { return row >= 0 && row < list_.GetItemCount(); }
  int ShownImage(int image) const;

  wxListCtrl& list_;
};
