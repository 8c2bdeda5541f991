#pragma once

#include <vector>

// The main window's menu, toolbar, accelerators and command prompts, as data.

// One item of a popup; id 0 is a separator. A check item shows a check mark beside its label.
struct MenuItemEntry {
  int id;
  const char16_t* label;
  bool check = false;
};

struct MenuPopupEntry {
  const char16_t* label;
  std::vector<MenuItemEntry> items;
};

// The menu resources: the main menu, the site context menu and the downloaded-files context menu.
inline constexpr int kMainMenuResource = 128;
inline constexpr int kSiteMenuResource = 160;
inline constexpr int kDownloadedMenuResource = 174;

// The popups of menu resource `id`, in order; null for a number that is no menu.
const std::vector<MenuPopupEntry>* GetMenuResource(int id);

// The toolbar's buttons, left to right; button i shows image i of the toolbar strip.
const std::vector<int>& GetToolbarButtons();

// The text before "\n" of a command's prompt string goes to the status bar while its item or button is
// pointed at, the text after it is the button's tooltip. Null for a command without one.
const char16_t* GetCommandPrompt(int id);

enum AcceleratorModifier : unsigned { kAccelNone = 0, kAccelCtrl = 1, kAccelAlt = 2, kAccelShift = 4 };
enum class AcceleratorKey { C, O, V, X, Z, Backspace, Delete, Insert, F6 };

struct AcceleratorEntry {
  unsigned modifiers;
  AcceleratorKey key;
  int id;
};

// The main window's keys.
const std::vector<AcceleratorEntry>& GetMainAccelerators();

// The status bar's texts: the idle text of the message pane and the lock-key indicators.
inline constexpr char16_t kIdleMessage[] = u"就绪";
inline constexpr char16_t kIndicatorCaps[] = u"大写";
inline constexpr char16_t kIndicatorNum[] = u"数字";
inline constexpr char16_t kIndicatorScroll[] = u"滚动";
// The speed pane, the last of the five panes.
inline constexpr int kSpeedPane = 4;
inline constexpr int kSpeedPaneWidth = 200;
