/*
 * Looks up compiled-in PNG images in a table by kind, id and size and decodes them into wx bitmaps
 * and icons. A missing entry gives a null bitmap, and so a null icon.
 */
#include "app/toolkit/Resources.h"

#include <wx/image.h>
#include <wx/mstream.h>

#include "ResourceImages.h"

namespace {

wxBitmap LoadEmbedded(char kind, int id, int size) {
  for (const auto& image : zelvano::resources::kEmbeddedImages) {
    if (image.kind != kind || image.id != id || image.size != size) continue;
    // The PNG handler is registered on the first decode, since wxImage cannot read the stream
    // without it.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(image.png, image.length);
    return wxBitmap(wxImage(stream, wxBITMAP_TYPE_PNG));
  }
  return wxBitmap();
}

wxIcon ToIcon(const wxBitmap& bitmap) {
  wxIcon icon;
  if (bitmap.IsOk()) icon.CopyFromBitmap(bitmap);
  return icon;
}

}  // namespace

wxIcon LoadIconResource(int id, int size) { return ToIcon(LoadEmbedded('i', id, size)); }

// Bitmaps are looked up with size 0.
wxBitmap LoadBitmapResource(int id) { return LoadEmbedded('b', id, 0); }

wxIcon PlainFileIcon() { return ToIcon(LoadEmbedded('f', 0, 16)); }
