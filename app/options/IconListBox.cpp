/*
 * Draws a virtual list box from its own vector of items, each holding a text, an image index,
 * flags and a row height. Insertion and deletion change m_items first, then pass the new count to
 * the base list with SetItemCount and move the selection so it stays on the same item. DrawItem
 * paints each row by itself, because the background hook does nothing: an icon cell when an image
 * list is set, then the text area, the icon and the vertically centred text. Focus events switch
 * the brush that selected rows use and repaint those rows.
 */
#include "app/options/IconListBox.h"

#include <algorithm>

#include <wx/dc.h>
#include <wx/imaglist.h>
#include <wx/settings.h>

#include "app/toolkit/Resources.h"
#include "app/toolkit/WxText.h"

namespace {

// The icon cell of a selected item is painted at most this high.
constexpr int kSelectedIconCellHeight = 18;

}  // namespace

CIconListBox::CIconListBox(wxWindow* parent, int id)
    : wxVListBox(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN),
      m_focusedBrush(LoadBitmapResource(146)),
      m_unfocusedBrush(LoadBitmapResource(145)),
      m_selectionBrush(&m_focusedBrush) {
  SetBackgroundColour(*wxWHITE);
  Bind(wxEVT_LISTBOX_DCLICK, &CIconListBox::OnDoubleClick, this);
  Bind(wxEVT_SET_FOCUS, &CIconListBox::OnFocus, this);
  // Gaining and losing focus share one handler, which tells them apart by the event type.
  Bind(wxEVT_KILL_FOCUS, &CIconListBox::OnFocus, this);
}

int CIconListBox::AddString(const CString& text, int image) {
  return InsertString(static_cast<int>(m_items.size()), text, image);
}

int CIconListBox::InsertString(int index, const CString& text, int image) {
  // An index equal to the item count is accepted and appends, which is how AddString works.
  if (index < 0 || index > static_cast<int>(m_items.size())) return -1;
  Item item;
  item.text = text;
  item.info.image = image;
  const int selected = GetSelection();
  m_items.insert(m_items.begin() + index, item);
  SetItemCount(m_items.size());
  // The selection is read before the insert because it still indexes the old rows. Example:
  // selected 2, insert at 1, so the selection becomes 3. No selection (wxNOT_FOUND, -1) is below
  // every valid index and stays unchanged.
  if (selected >= index) SetSelection(selected + 1);
  Refresh();
  return index;
}

void CIconListBox::DeleteString(int index) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return;
  const int selected = GetSelection();
  m_items.erase(m_items.begin() + index);
  SetItemCount(m_items.size());
  // Example with index 1: selected 3 becomes 2, selected 1 becomes none, selected 0 stays. No
  // selection (-1) stays -1.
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
  // Bit 0 of flags marks an item disabled; indexes outside the list count as enabled.
  return index < 0 || index >= static_cast<int>(m_items.size()) ||
         (m_items[static_cast<size_t>(index)].info.flags & 1) == 0;
}

void CIconListBox::SetItemHeight(int index, int height) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return;
  m_items[static_cast<size_t>(index)].height = height;
  // Every row is refreshed because a changed height moves all the rows below it.
  RefreshAll();
}

void CIconListBox::SetImageList(wxImageList* images) {
  m_images = images;
  m_iconSize = wxSize();
  int width = 0;
  int height = 0;
  // The cell size comes from image 0. An empty list or a failed GetSize leaves it zero, which
  // gives a 10 by 4 cell.
  if (images && images->GetSize(0, width, height)) m_iconSize = wxSize(width, height);
  RefreshAll();
}

void CIconListBox::DrawItem(wxDC& dc, const wxRect& rect, size_t n) const {
  if (n >= m_items.size()) return;
  const Item& item = m_items[n];
  const bool selected = IsSelected(n);
  const bool disabled = (item.info.flags & 1) != 0 || !IsEnabled();
  wxRect cell(rect.x, rect.y, 0, 0);
  if (m_images) {
    // Example: a 16x16 icon gives a 26x20 cell, and the text starts at rect.x + 26. The cell
    // background spans the full row height.
    cell.SetSize(wxSize(m_iconSize.x + 10, m_iconSize.y + 4));
    DrawIconBackground(dc, wxRect(cell.x, rect.y, cell.width, rect.height), selected);
  }
  const int textLeft = m_images ? cell.GetRight() + 1 : rect.x + 4;
  const wxRect area(textLeft, rect.y, rect.GetRight() + 1 - textLeft, rect.height);
  const wxColour windowText = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  // A selected row inverts the window text colour; black (0,0,0) becomes white (255,255,255).
  dc.SetTextForeground(disabled   ? wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT)
                       : selected ? wxColour(255 - windowText.Red(), 255 - windowText.Green(), 255 - windowText.Blue())
                                  : windowText);
  DrawTextBackground(dc, area, selected);
  if (m_images) DrawIcon(dc, cell, item.info.image, disabled);
  const wxString text = ToWx(item.text);
  const wxSize extent = dc.GetTextExtent(text);
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // Integer centring: an 18-high row with 13-high text puts the text 2 pixels down.
  dc.DrawText(text, area.x, area.y + (area.height - extent.y) / 2);
}

void CIconListBox::DrawIconBackground(wxDC& dc, const wxRect& cell, bool selected) const {
  dc.SetPen(*wxTRANSPARENT_PEN);
  if (selected) {
    dc.SetBrush(*m_selectionBrush);
    // In rows taller than 18, the selection pattern fills only the top 18 pixels of the icon cell.
    dc.DrawRectangle(cell.x, cell.y, cell.width, std::min(cell.height, kSelectedIconCellHeight));
  } else {
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(cell);
  }
}

void CIconListBox::DrawTextBackground(wxDC& dc, const wxRect& area, bool selected) const {
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(selected ? *m_selectionBrush : *wxWHITE_BRUSH);
  dc.DrawRectangle(area);
}

void CIconListBox::DrawIcon(wxDC& dc, const wxRect& cell, int image, bool disabled) const {
  // An image index outside the list, such as -1, draws no icon; the text is still drawn.
  if (image < 0 || image >= m_images->GetImageCount()) return;
  const wxBitmap icon = m_images->GetBitmap(image);
  dc.DrawBitmap(disabled ? icon.ConvertToDisabled() : icon, cell.x + 3, cell.y + 2, true);
}

// Items start at height 18 unless SetItemHeight changed them.
wxCoord CIconListBox::OnMeasureItem(size_t n) const { return m_items[n].height; }

void CIconListBox::OnDoubleClick(wxCommandEvent& event) {
  // Skip passes the double-click on only for enabled items; a disabled item's double-click stops
  // here.
  if (IsItemEnabled(event.GetSelection())) event.Skip();
}

void CIconListBox::OnFocus(wxFocusEvent& event) {
  m_selectionBrush = event.GetEventType() == wxEVT_SET_FOCUS ? &m_focusedBrush : &m_unfocusedBrush;
  RefreshSelected();
  // Skip lets the default focus handling run as well.
  event.Skip();
}
