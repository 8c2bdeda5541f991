#pragma once

#include <wx/bitmap.h>
#include <wx/imaglist.h>
#include <wx/toolbar.h>

// The main window's flat toolbar of 24 x 24 buttons, their images cut from one strip (bitmap 169).
class CTrueColorToolBar : public wxToolBar {
 public:
  // Loads the strip; a missing strip is told in a message box and the buttons go without images.
  CTrueColorToolBar();

  // Creates the window under the frame's menu, with tooltips.
  bool Create(wxWindow* parent);
  // Adds the buttons in their order, each with its tooltip and status prompt.
  bool LoadToolBar();
  // Cuts the strip into the image list and gives button i image i.
  void SetTrueColorImages();

 private:
  wxBitmap m_bitmap;
  wxImageList m_images;
};
