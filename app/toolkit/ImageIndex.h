#pragma once

#include <wx/imaglist.h>

// The index to give wx for image `index` of `images`: the index itself when the list holds it, else -1
// (no image). wx asserts on an index past its image list on every paint.
inline int ShownImageIndex(const wxImageList* images, int index) {
  return images != nullptr && index >= 0 && index < images->GetImageCount() ? index : -1;
}
