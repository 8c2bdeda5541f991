#include "app/options/IconListBox.h"

#include <wx/dc.h>
#include <wx/imaglist.h>
#include <wx/settings.h>

#include "app/toolkit/WxText.h"

CIconListBox::CIconListBox(wxWindow* parent, int id)
    : wxVListBox(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN) {
  SetBackgroundColour(*wxWHITE);
  Bind(wxEVT_LISTBOX_DCLICK, &CIconListBox::OnDoubleClick, this);
}

int CIconListBox::AddString(const CString& text, int image) { return InsertString(static_cast<int>(m_items.size()), text, image); }

int CIconListBox::InsertString(int index, const CString& text, int image) {
  if (index < 0 || index > static_cast<int>(m_items.size())) return -1;
  Item item;
  item.text = text;
  item.info.image = image;
  const int selected = GetSelection();
  m_items.insert(m_items.begin() + index, item);
  SetItemCount(m_items.size());
  if (selected >= index) SetSelection(selected + 1);
  Refresh();
  return index;
}

void CIconListBox::DeleteString(int index) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return;
  const int selected = GetSelection();
  m_items.erase(m_items.begin() + index);
  SetItemCount(m_items.size());
  SetSelection(selected == index ? wxNOT_FOUND : selected > index ? selected - 1 : selected);
  Refresh();
}

CString CIconListBox::GetString(int index) const {
  return index >= 0 && index < static_cast<int>(m_items.size()) ? m_items[static_cast<size_t>(index)].text : CString();
}

int CIconListBox::SetItemInfo(int index, uintptr_t value1, uintptr_t value2, int image, int flags, int mask) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return -1;
  ItemInfo& info = m_items[static_cast<size_t>(index)].info;
  if (mask & kValue1) info.value1 = value1;
  if (mask & kValue2) info.value2 = value2;
  if (mask & kImage) info.image = image;
  if (mask & kFlags) info.flags = flags;
  RefreshRow(static_cast<size_t>(index));
  return 0;
}

bool CIconListBox::IsItemEnabled(int index) const {
  return index < 0 || index >= static_cast<int>(m_items.size()) || (m_items[static_cast<size_t>(index)].info.flags & 1) == 0;
}

void CIconListBox::SetItemHeight(int index, int height) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return;
  m_items[static_cast<size_t>(index)].height = height;
  RefreshAll();
}

void CIconListBox::SetImageList(wxImageList* images) {
  m_images = images;
  m_iconSize = wxSize();
  int width = 0;
  int height = 0;
  if (images && images->GetSize(0, width, height)) m_iconSize = wxSize(width, height);
  RefreshAll();
}

void CIconListBox::OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
  const Item& item = m_items[n];
  const bool selected = IsSelected(n);
  const bool disabled = (item.info.flags & 1) != 0 || !IsEnabled();
  int textLeft = rect.x + 4;
  if (m_images) {
    const int image = item.info.image;
    if (image >= 0 && image < m_images->GetImageCount()) {
      m_images->Draw(image, dc, rect.x + 3, rect.y + 2, wxIMAGELIST_DRAW_TRANSPARENT);
    }
    textLeft = rect.x + m_iconSize.x + 10;
  }
  dc.SetTextForeground(disabled   ? wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT)
                       : selected ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                                  : wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  const wxString text = ToWx(item.text);
  const wxSize extent = dc.GetTextExtent(text);
  dc.DrawText(text, textLeft, rect.y + (rect.height - extent.y) / 2);
}

wxCoord CIconListBox::OnMeasureItem(size_t n) const { return m_items[n].height; }

void CIconListBox::OnDoubleClick(wxCommandEvent& event) {
  if (IsItemEnabled(event.GetSelection())) event.Skip();
}
