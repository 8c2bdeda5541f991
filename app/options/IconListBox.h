#pragma once

#include <cstdint>
#include <vector>

#include <wx/brush.h>
#include <wx/vlbox.h>

#include "platform/text/CString.h"

class wxImageList;

// A list of texts, each with an icon of an image list and a height of its own, drawn by the list
// itself. An item whose flag bit 0 is set is drawn disabled, and a double-click on it is not passed on.
// Selected items are painted with the pattern of bitmap 146 while the list has the focus and with that
// of bitmap 145 otherwise.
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

  // Paints item `n` into `rect` of `dc`: the icon cell, the text area, the icon and the text.
  void DrawItem(wxDC& dc, const wxRect& rect, size_t n) const;

 private:
  struct Item {
    CString text;
    ItemInfo info;
    int height = 18;
  };

  void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override { DrawItem(dc, rect, n); }
  // The item paints its own background.
  void OnDrawBackground(wxDC&, const wxRect&, size_t) const override {}
  wxCoord OnMeasureItem(size_t n) const override;
  void DrawIconBackground(wxDC& dc, const wxRect& cell, bool selected) const;
  void DrawTextBackground(wxDC& dc, const wxRect& area, bool selected) const;
  void DrawIcon(wxDC& dc, const wxRect& cell, int image, bool disabled) const;
  void OnDoubleClick(wxCommandEvent& event);
  void OnFocus(wxFocusEvent& event);

  wxBrush m_focusedBrush;
  wxBrush m_unfocusedBrush;
  const wxBrush* m_selectionBrush;
  std::vector<Item> m_items;
  wxImageList* m_images = nullptr;
  wxSize m_iconSize;
};
