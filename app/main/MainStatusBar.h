#pragma once

#include <wx/statusbr.h>

// The main window's status bar: the message pane, the Caps, Num and Scroll Lock indicators, and the
// 200-pixel pane of the transfer speeds.
class CMainStatusBar : public wxStatusBar {
 public:
  explicit CMainStatusBar(wxWindow* parent);

  // Shows each lock indicator's text while its key is on.
  void UpdateIndicators();

 private:
  void OnIdle(wxIdleEvent& event);
};
