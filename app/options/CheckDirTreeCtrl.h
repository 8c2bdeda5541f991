#pragma once

#include <memory>

#include <wx/treectrl.h>

#include "app/options/CheckDirTree.h"

// The tree of the drives and their directories with a check box on every item. A click on a box
// ticks or unticks its directory, with Ctrl every directory below it; Space does the same for the
// item with the caret. Opening or closing a branch lists its directories again.
class CCheckDirTreeCtrl : public wxTreeCtrl, public ICheckTreeControl {
 public:
  CCheckDirTreeCtrl(wxWindow* parent, int id, std::shared_ptr<const IDirectoryLister> lister,
                    std::vector<CString> drives);

  CCheckDirTree& Logic() { return m_logic; }
  wxTreeItemId ItemOf(Handle handle) const { return wxTreeItemId(reinterpret_cast<void*>(handle)); }
  static Handle HandleOf(const wxTreeItemId& item) { return reinterpret_cast<Handle>(item.GetID()); }

  void DeleteAllItems() override;
  Handle AppendItem(Handle parent, const CString& text) override;
  void DeleteChildren(Handle item) override;
  Handle GetParentItem(Handle item) const override;
  std::vector<Handle> GetChildItems(Handle item) const override;
  CString GetItemText(Handle item) const override;
  void SetItemHasChildren(Handle item, bool has) override;
  void SetCheck(Handle item, bool checked) override;
  bool GetCheck(Handle item) const override;
  void SetItemBold(Handle item, bool bold) override;

  // A type-ahead search (letters typed to find an item) is under way; EndSearch ends it.
  bool IsSearching() const;
  void EndSearch();

 private:
  void OnItemExpanding(wxTreeEvent& event);
  void OnStateImageClick(wxTreeEvent& event);
  void OnKeyDown(wxTreeEvent& event);
  void Toggle(const wxTreeItemId& item, bool subtree);

  CCheckDirTree m_logic;
  bool m_rebuilding = false;
};
