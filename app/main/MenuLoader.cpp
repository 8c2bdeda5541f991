/*
 * Turns the menu tables into wx menus. Each popup becomes a new wxMenu in which id 0 is a
 * separator, check entries become check items, and each item gets the status half of its command
 * prompt as help text. The caller owns the returned menu or menu bar.
 */
#include "app/main/MenuLoader.h"

#include "app/main/CommandIds.h"
#include "app/main/MainMenu.h"
#include "app/toolkit/WxText.h"

namespace {

wxMenu* CreateMenu(const MenuPopupEntry& popup) {
  auto* menu = new wxMenu;
  for (const MenuItemEntry& item : popup.items) {
    if (item.id == 0) {
      menu->AppendSeparator();
      continue;
    }
    wxString prompt;
    // An item whose command has no prompt gets empty help text.
    if (const char16_t* text = GetCommandPrompt(item.id)) prompt = ToWx(text).BeforeFirst('\n');
    menu->Append(ToWxCommandId(item.id), ToWx(item.label), prompt, item.check ? wxITEM_CHECK : wxITEM_NORMAL);
  }
  return menu;
}

}  // namespace

wxMenuBar* LoadMenuBar(int id) {
  const std::vector<MenuPopupEntry>* popups = GetMenuResource(id);
  if (popups == nullptr) return nullptr;
  auto* bar = new wxMenuBar;
  for (const MenuPopupEntry& popup : *popups) bar->Append(CreateMenu(popup), ToWx(popup.label));
  return bar;
}

wxMenu* LoadPopupMenu(int id, size_t index) {
  const std::vector<MenuPopupEntry>* popups = GetMenuResource(id);
  // The site resource has one popup, so an index of 1 or more gives null.
  if (popups == nullptr || index >= popups->size()) return nullptr;
  return CreateMenu((*popups)[index]);
}
