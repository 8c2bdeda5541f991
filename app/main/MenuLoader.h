#pragma once

#include <cstddef>

#include <wx/menu.h>

// Windows menus made from the menu resources. Every item carries its command's prompt as its help text.

// The menu bar of menu resource `id`; null for a number that is no menu.
wxMenuBar* LoadMenuBar(int id);

// Popup `index` of menu resource `id` as a menu of its own; null when there is no such popup.
wxMenu* LoadPopupMenu(int id, size_t index);
