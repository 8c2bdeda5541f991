/*
 * Shows a tree of drives and directories with a check box image on each item and serves as the
 * control that CCheckDirTree (m_logic) drives through integer handles. Each handle is the raw id
 * of a wx tree item. Handle 0 stands for the hidden root, so top-level items have no parent
 * handle. Clicks, Space and the opening or closing of a branch come in as wx events and are passed
 * to m_logic inside Freeze/Thaw. m_logic then rebuilds children and ticks through the handle
 * methods below.
 */
#include "app/options/CheckDirTreeCtrl.h"

#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/renderer.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "app/toolkit/WxText.h"

namespace {

// These are indices into the state image list built in the constructor: 0 is the empty box and 1
// the ticked one, in the order they are added.
constexpr int kUnchecked = 0;
constexpr int kChecked = 1;

// Draws the platform's own check box on a white bitmap of the renderer's box size, so the tree's
// state images look like native check boxes.
wxBitmap CheckBoxImage(wxWindow* window, int flags) {
  const wxSize size = wxRendererNative::Get().GetCheckBoxSize(window);
  wxBitmap bitmap(size);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  wxRendererNative::Get().DrawCheckBox(window, dc, wxRect(size), flags);
  // Releases the bitmap from the memory DC before it is returned, so it is no longer selected into
  // a device context.
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

}  // namespace

CCheckDirTreeCtrl::CCheckDirTreeCtrl(wxWindow* parent, int id, std::shared_ptr<const IDirectoryLister> lister,
                                     std::vector<CString> drives)
    : wxTreeCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxTR_DEFAULT_STYLE | wxTR_HIDE_ROOT | wxTR_LINES_AT_ROOT | wxTR_SINGLE),
      m_logic(*this, std::move(lister), std::move(drives)) {
  const wxSize size = wxRendererNative::Get().GetCheckBoxSize(this);
  // Two images of the check box size, without masks, in the order kUnchecked then kChecked;
  // AssignStateImageList hands them to the tree.
  auto* states = new wxImageList(size.x, size.y, false, 2);
  states->Add(CheckBoxImage(this, 0));
  states->Add(CheckBoxImage(this, wxCONTROL_CHECKED));
  AssignStateImageList(states);
  // The root is hidden but must exist, because AppendItem and GetChildItems fall back to it when
  // given handle 0.
  AddRoot(wxString());
  Bind(wxEVT_TREE_ITEM_EXPANDING, &CCheckDirTreeCtrl::OnItemExpanding, this);
  // Collapsing runs the same handler, so closing a branch also has m_logic list its directories
  // again.
  Bind(wxEVT_TREE_ITEM_COLLAPSING, &CCheckDirTreeCtrl::OnItemExpanding, this);
  Bind(wxEVT_TREE_STATE_IMAGE_CLICK, &CCheckDirTreeCtrl::OnStateImageClick, this);
  Bind(wxEVT_TREE_KEY_DOWN, &CCheckDirTreeCtrl::OnKeyDown, this);
  // A right click opens no menu.
  Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
  // Escape during a type-ahead search ends the search; it does not reach the dialog around the tree.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    // Without a running type-ahead search, Escape is skipped on as usual.
    if (event.GetKeyCode() == WXK_ESCAPE && IsSearching()) {
      EndSearch();
      return;
    }
    event.Skip();
  });
}

bool CCheckDirTreeCtrl::IsSearching() const {
  // A search counts as running while typed letters are held or while their timer still runs.
  return !m_findPrefix.empty() || (m_findTimer != nullptr && m_findTimer->IsRunning());
}

void CCheckDirTreeCtrl::EndSearch() {
  m_findPrefix.clear();
  if (m_findTimer != nullptr) m_findTimer->Stop();
}

void CCheckDirTreeCtrl::DeleteAllItems() {
  wxTreeCtrl::DeleteAllItems();
  // Recreates the hidden root that wxTreeCtrl::DeleteAllItems removes; without it a later
  // AppendItem(0, ...) would have no parent to use.
  AddRoot(wxString());
}

CCheckDirTreeCtrl::Handle CCheckDirTreeCtrl::AppendItem(Handle parent, const CString& text) {
  // Handle 0 appends a top-level item under the hidden root; every new item starts unticked.
  const wxTreeItemId under = parent ? ItemOf(parent) : GetRootItem();
  const wxTreeItemId item = wxTreeCtrl::AppendItem(under, ToWx(text));
  wxTreeCtrl::SetItemState(item, kUnchecked);
  return HandleOf(item);
}

void CCheckDirTreeCtrl::DeleteChildren(Handle item) { wxTreeCtrl::DeleteChildren(ItemOf(item)); }

CCheckDirTreeCtrl::Handle CCheckDirTreeCtrl::GetParentItem(Handle item) const {
  const wxTreeItemId parent = GetItemParent(ItemOf(item));
  // Top-level items and items with no parent give 0, so callers never see the hidden root.
  return parent.IsOk() && parent != GetRootItem() ? HandleOf(parent) : 0;
}

std::vector<CCheckDirTreeCtrl::Handle> CCheckDirTreeCtrl::GetChildItems(Handle item) const {
  std::vector<Handle> children;
  const wxTreeItemId parent = item ? ItemOf(item) : GetRootItem();
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = GetFirstChild(parent, cookie); child.IsOk(); child = GetNextChild(parent, cookie)) {
    children.push_back(HandleOf(child));
  }
  return children;
}

CString CCheckDirTreeCtrl::GetItemText(Handle item) const { return FromWx(wxTreeCtrl::GetItemText(ItemOf(item))); }

void CCheckDirTreeCtrl::SetItemHasChildren(Handle item, bool has) { wxTreeCtrl::SetItemHasChildren(ItemOf(item), has); }

void CCheckDirTreeCtrl::SetCheck(Handle item, bool checked) {
  wxTreeCtrl::SetItemState(ItemOf(item), checked ? kChecked : kUnchecked);
}

bool CCheckDirTreeCtrl::GetCheck(Handle item) const { return wxTreeCtrl::GetItemState(ItemOf(item)) == kChecked; }

void CCheckDirTreeCtrl::SetItemBold(Handle item, bool bold) { wxTreeCtrl::SetItemBold(ItemOf(item), bold); }

void CCheckDirTreeCtrl::OnItemExpanding(wxTreeEvent& event) {
  // m_logic may expand or collapse items while it rebuilds, which fires these events again; the
  // flag ignores them so that nothing is rebuilt from inside a rebuild.
  if (m_rebuilding) return;
  wxBusyCursor wait;
  Freeze();
  m_rebuilding = true;
  m_logic.OnItemExpanding(HandleOf(event.GetItem()));
  m_rebuilding = false;
  Thaw();
}

void CCheckDirTreeCtrl::Toggle(const wxTreeItemId& item, bool subtree) {
  // Does nothing when no item has the focus or when the item is the hidden root.
  if (!item.IsOk() || item == GetRootItem()) return;
  wxBusyCursor wait;
  Freeze();
  m_logic.Toggle(HandleOf(item), subtree);
  Thaw();
}

// The Ctrl state is read from the keyboard when the click is handled, because a tree event carries
// no modifier keys.
void CCheckDirTreeCtrl::OnStateImageClick(wxTreeEvent& event) { Toggle(event.GetItem(), wxGetKeyState(WXK_CONTROL)); }

void CCheckDirTreeCtrl::OnKeyDown(wxTreeEvent& event) {
  if (event.GetKeyCode() == WXK_SPACE) {
    // Space toggles the focused item, or with Ctrl its whole subtree; every other key goes on to
    // the tree's own handling.
    Toggle(GetFocusedItem(), event.GetKeyEvent().ControlDown());
    return;
  }
  event.Skip();
}
