/*
 * Builds a five-pane status bar: the first pane stretches for messages, panes 1 to 3 show the
 * Caps, Num and Scroll Lock texts, and the last holds speeds. Each idle event then asks GDK's
 * keymap for the lock states and shows or clears each indicator's text.
 */
#include "app/main/MainStatusBar.h"

#include <gdk/gdk.h>
#include <wx/dcclient.h>

#include "app/main/MainMenu.h"
#include "app/toolkit/WxText.h"

namespace {

constexpr int kPaneCount = 5;

// Ties a pane index to its label and to the GDK function that reports that key's state.
struct Indicator {
  int pane;
  const char16_t* text;
  gboolean (*state)(GdkKeymap*);
};

constexpr Indicator kIndicators[] = {
    {1, kIndicatorCaps, gdk_keymap_get_caps_lock_state},
    {2, kIndicatorNum, gdk_keymap_get_num_lock_state},
    {3, kIndicatorScroll, gdk_keymap_get_scroll_lock_state},
};

}  // namespace

CMainStatusBar::CMainStatusBar(wxWindow* parent) : wxStatusBar(parent, wxID_ANY) {
  // -1 makes pane 0 take all remaining width. The zeros are overwritten with the indicator widths
  // below.
  int widths[kPaneCount] = {-1, 0, 0, 0, kSpeedPaneWidth};
  int styles[kPaneCount] = {wxSB_NORMAL, wxSB_SUNKEN, wxSB_SUNKEN, wxSB_SUNKEN, wxSB_SUNKEN};
  wxClientDC dc(this);
  dc.SetFont(GetFont());
  for (const Indicator& indicator : kIndicators) {
    // The pane is sized for its label plus 12 pixels of padding, so it keeps its width while the
    // key is off and the text is blank.
    widths[indicator.pane] = dc.GetTextExtent(ToWx(indicator.text)).GetWidth() + 12;
  }
  SetFieldsCount(kPaneCount, widths);
  SetStatusStyles(kPaneCount, styles);
  SetStatusText(ToWx(kIdleMessage), 0);
  Bind(wxEVT_IDLE, &CMainStatusBar::OnIdle, this);
}

void CMainStatusBar::UpdateIndicators() {
  GdkDisplay* display = gdk_display_get_default();
  // Without a default display, or without its keymap, every indicator stays blank.
  GdkKeymap* keymap = display != nullptr ? gdk_keymap_get_for_display(display) : nullptr;
  for (const Indicator& indicator : kIndicators) {
    const bool on = keymap != nullptr && indicator.state(keymap);
    const wxString text = on ? ToWx(indicator.text) : wxString();
    // Setting the text only when it differs avoids a redraw on every idle event.
    if (GetStatusText(indicator.pane) != text) SetStatusText(text, indicator.pane);
  }
}

void CMainStatusBar::OnIdle(wxIdleEvent& event) {
  UpdateIndicators();
  // Skip lets other idle handlers still see the event.
  event.Skip();
}
