/*
 * Supplies empty panes for test frames; each factory call creates a new one.
 */
#include "app/main/tests/support/PlaceholderPane.h"

CPlaceholderPane::CPlaceholderPane(wxWindow* parent, const char* name)
    : wxWindow(parent, wxID_ANY), CCommandTarget(name) {}

FramePaneFactory CPlaceholderPane::Factory(const char* name) {
  // Only the name pointer is captured, so its text must outlive every call.
  return [name](wxWindow* parent) {
    auto* pane = new CPlaceholderPane(parent, name);
    return CFramePane{pane, pane};
  };
}
