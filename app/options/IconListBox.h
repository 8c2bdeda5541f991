#pragma once

#include <cstdint>
#include <vector>

#include <wx/vlbox.h>

#include "platform/text/CString.h"

class wxImageList;

// A list of texts, each with an icon of an image list and a height of its own, drawn by the list
// itself. An item whose flag bit 0 is set is drawn disabled, and a double-click on it is not passed on.
class CIconListBox : public wxVListBox {
 public:
  struct ItemInfo {
    uintptr_t value1 = 0;
    uintptr_t value2 = 0;
    int image = 0;
    int format = 0;
    int flags = 0;
  };
  // Bits of SetItemInfo's mask.
  enum { kValue1 = 1, kValue2 = 2, kImage = 4, kFlags = 8 };

  CIconListBox(wxWindow* parent, int id);

  // Appends a text with its image; gives its position.
  int AddString(const CString& text, int image);
  int InsertString(int index, const CString& text, int image);
  void DeleteString(int index);
  CString GetString(int index) const;
  // Sets the fields of the item whose mask bit is set; -1 for no such item.
  int SetItemInfo(int index, uintptr_t value1, uintptr_t value2, int image, int flags, int mask);
  bool IsItemEnabled(int index) const;
  void SetItemHeight(int index, int height);
  // Not owned; null: no icons.
  void SetImageList(wxImageList* images);

 private:
  struct Item {
    CString text;
    ItemInfo info;
    int height = 18;
  };

  void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override;
  wxCoord OnMeasureItem(size_t n) const override;
  void OnDoubleClick(wxCommandEvent& event);

  std::vector<Item> m_items;
  wxImageList* m_images = nullptr;
  wxSize m_iconSize;
};
