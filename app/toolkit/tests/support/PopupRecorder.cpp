/*
 * Binds OnOpen to the owner's menu-open events for the recorder's lifetime. OnOpen defers its work
 * with CallAfter until the menu is up. It then stores the menu's items and, through GTK, either
 * activates the chosen item or cancels the menu.
 */
#include "app/toolkit/tests/support/PopupRecorder.h"

#include <gtk/gtk.h>

namespace zelvano::testing {

PopupRecorder::PopupRecorder(wxWindow* owner, EnabledRule enabled) : owner_(owner), enabled_(std::move(enabled)) {
  // Without a rule, an item counts as disabled only when wx itself disables it.
  if (!enabled_) enabled_ = [](const wxMenuItem& item) { return item.IsEnabled(); };
  owner_->Bind(wxEVT_MENU_OPEN, &PopupRecorder::OnOpen, this);
}

PopupRecorder::~PopupRecorder() { owner_->Unbind(wxEVT_MENU_OPEN, &PopupRecorder::OnOpen, this); }

void PopupRecorder::OnOpen(wxMenuEvent& event) {
  wxMenu* menu = event.GetMenu();
  if (menu == nullptr || !event.IsPopup()) return;
  // The chosen item is looked up as the menu opens; an id not in this menu leaves it null, so the
  // menu is cancelled.
  wxMenuItem* item = chosen != 0 ? menu->FindItem(chosen) : nullptr;
  // Read and answered once the menu is up.
  owner_->CallAfter([this, menu, item] {
    std::vector<std::string> items;
    for (const wxMenuItem* entry : menu->GetMenuItems()) {
      if (entry->IsSeparator()) {
        items.push_back("-");
        continue;
      }
      items.push_back((enabled_(*entry) ? "" : "!") + entry->GetItemLabel().utf8_string());
    }
    shown.push_back(items);
    if (item != nullptr) {
      gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu->m_menu), item->GetMenuItem(), TRUE);
    } else {
      gtk_menu_shell_cancel(GTK_MENU_SHELL(menu->m_menu));
    }
  });
}

}  // namespace zelvano::testing
