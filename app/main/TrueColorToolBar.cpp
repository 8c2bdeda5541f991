/*
 * Makes the toolbar in two passes. LoadToolBar adds every button with a fully transparent
 * placeholder image plus its tooltip and status prompt. SetTrueColorImages later cuts the bitmap
 * strip into 24 x 24 images and puts image i on button i. Both passes walk GetToolbarButtons, so
 * the button order and the strip order must match.
 */
#include "app/main/TrueColorToolBar.h"

#include <algorithm>

#include <wx/image.h>

#include "app/main/CommandIds.h"
#include "app/main/MainMenu.h"
#include "app/toolkit/Resources.h"
#include "app/toolkit/WxText.h"
#include "platform/ui/MessageBox.h"

namespace {

constexpr int kImageSize = 24;
constexpr int kStripId = 169;

// The two parts of a prompt string: the status-bar prompt before "\n", the tooltip after it.
void SplitPrompt(int id, wxString* prompt, wxString* tooltip) {
  const char16_t* text = GetCommandPrompt(id);
  if (text == nullptr) return;
  const wxString whole = ToWx(text);
  *prompt = whole.BeforeFirst('\n');
  *tooltip = whole.AfterFirst('\n');
}

}  // namespace

CTrueColorToolBar::CTrueColorToolBar() : m_bitmap(LoadBitmapResource(kStripId)) {
  // Construction carries on after the message, and the buttons keep their blank images.
  if (!m_bitmap.IsOk()) AfxMessageBox(u"Can not load bitmap!");
}

bool CTrueColorToolBar::Create(wxWindow* parent) {
  return wxToolBar::Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxTB_FLAT | wxTB_HORIZONTAL | wxTB_TOP | wxBORDER_NONE);
}

bool CTrueColorToolBar::LoadToolBar() {
  SetToolBitmapSize(wxSize(kImageSize, kImageSize));
  // A 24 x 24 image with zero alpha everywhere gives each button its size before the real images
  // arrive.
  wxImage clear(kImageSize, kImageSize);
  clear.InitAlpha();
  std::fill_n(clear.GetAlpha(), kImageSize * kImageSize, 0);
  const wxBitmap blank(clear);
  for (int id : GetToolbarButtons()) {
    wxString prompt;
    wxString tooltip;
    SplitPrompt(id, &prompt, &tooltip);
    if (AddTool(ToWxCommandId(id), wxString(), blank, wxNullBitmap, wxITEM_NORMAL, tooltip, prompt) == nullptr)
      return false;
  }
  return Realize();
}

void CTrueColorToolBar::SetTrueColorImages() {
  m_images.Create(kImageSize, kImageSize, true, 15);
  // Magenta is the strip's transparent colour, unless the strip carries its own transparency.
  if (m_bitmap.IsOk() && m_bitmap.HasAlpha()) {
    // Add cuts a strip wider than 24 pixels into successive 24-pixel images. A strip with an alpha
    // channel keeps its own transparency.
    m_images.Add(m_bitmap);
  } else if (m_bitmap.IsOk()) {
    // Without alpha, magenta pixels become the mask.
    m_images.Add(m_bitmap, wxColour(0xFF, 0x00, 0xFF));
  }
  const std::vector<int>& buttons = GetToolbarButtons();
  // The loop stops at whichever is shorter, the buttons or the images. A short strip leaves the
  // last buttons blank, and a missing strip adds no images.
  for (size_t i = 0; i < buttons.size() && static_cast<int>(i) < m_images.GetImageCount(); ++i) {
    SetToolNormalBitmap(ToWxCommandId(buttons[i]), m_images.GetBitmap(static_cast<int>(i)));
  }
  // Realize redraws the toolbar with the new bitmaps.
  Realize();
}
