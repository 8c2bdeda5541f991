#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

// The program's own images, compiled into it and keyed by their resource numbers.

// Icon resource `id` at `size` x `size` pixels (16 or 32); a null icon (IsOk() false) when there is
// no such icon.
wxIcon LoadIconResource(int id, int size = 16);

// Bitmap resource `id`; a null bitmap when there is none. Bitmap 169 is the toolbar strip (fourteen
// 24 x 24 images side by side); 145 and 146 are 8 x 8 selection patterns.
wxBitmap LoadBitmapResource(int id);

// The 16 x 16 icon of a file whose type the desktop does not know.
wxIcon PlainFileIcon();
