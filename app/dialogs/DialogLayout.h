#pragma once

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include "app/toolkit/WxText.h"

// Layout helpers of the dialogs: sizes in dialog units, so that the dialogs follow the desktop's font.

inline wxSize DialogUnits(wxWindow* window, int x, int y) { return window->ConvertDialogToPixels(wxSize(x, y)); }

// A two-column grid of labels and fields with the usual spacing.
inline wxFlexGridSizer* NewFieldGrid(wxWindow* window) {
  const wxSize gap = DialogUnits(window, 4, 3);
  auto* grid = new wxFlexGridSizer(2, gap.y, gap.x);
  grid->AddGrowableCol(1);
  return grid;
}

// One row of the grid: the label, then the control (a window, or a sizer of several).
template <typename Control>
void AddField(wxFlexGridSizer* grid, wxWindow* parent, const char16_t* label, Control* control) {
  grid->Add(new wxStaticText(parent, wxID_ANY, ToWx(label)), 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(control, 0, wxEXPAND);
}
