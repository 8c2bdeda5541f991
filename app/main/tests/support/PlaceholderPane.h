#pragma once

#include <wx/window.h>

#include "app/main/CommandRouter.h"
#include "app/main/MainFrame.h"

// A pane that shows nothing and handles no command, for frames built in tests.
class CPlaceholderPane : public wxWindow, public CCommandTarget {
 public:
  CPlaceholderPane(wxWindow* parent, const char* name);
  static FramePaneFactory Factory(const char* name);
};
