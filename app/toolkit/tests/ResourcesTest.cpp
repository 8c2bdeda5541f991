/*
 * Checks the built-in image resources: which ids load as icons at 16 and 32 pixels, which load as
 * bitmaps, and that an unknown id or size gives a null image rather than failing.
 */
#include "app/toolkit/Resources.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/imaglist.h>

namespace {

TEST(ResourcesTest, EveryIconOfTheWindowsIsThereInBothSizes) {
  for (int id : {128, 147, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158,
                 162, 164, 165, 166, 167, 168, 170, 171, 172, 177, 178}) {
    SCOPED_TRACE(id);
    for (int size : {16, 32}) {
      const wxIcon icon = LoadIconResource(id, size);
      ASSERT_TRUE(icon.IsOk());
      EXPECT_EQ(icon.GetWidth(), size);
      EXPECT_EQ(icon.GetHeight(), size);
    }
  }
}

TEST(ResourcesTest, UnknownIdsAndSizesGiveNullImages) {
  EXPECT_FALSE(LoadIconResource(999).IsOk());
  // 169 exists only as a bitmap and 128 only as an icon, and 24 is not an icon size.
  EXPECT_FALSE(LoadIconResource(169).IsOk());
  EXPECT_FALSE(LoadIconResource(128, 24).IsOk());
  EXPECT_FALSE(LoadBitmapResource(128).IsOk());
  EXPECT_FALSE(LoadBitmapResource(0).IsOk());
}

TEST(ResourcesTest, SelectionPatternsAreSmallBitmaps) {
  for (int id : {145, 146}) {
    const wxBitmap bitmap = LoadBitmapResource(id);
    ASSERT_TRUE(bitmap.IsOk());
    EXPECT_EQ(bitmap.GetSize(), wxSize(8, 8));
  }
  // The two 8x8 patterns must differ, checked at the red channel of their first pixel.
  EXPECT_NE(LoadBitmapResource(145).ConvertToImage().GetRed(0, 0),
            LoadBitmapResource(146).ConvertToImage().GetRed(0, 0));
}

TEST(ResourcesTest, ToolbarStripCutsIntoFourteenDrawnImages) {
  const wxBitmap strip = LoadBitmapResource(169);
  ASSERT_TRUE(strip.IsOk());
  EXPECT_EQ(strip.GetSize(), wxSize(336, 24));
  wxImageList images(24, 24);
  // A 336-pixel-wide strip added to a 24x24 list splits into 336 / 24 = 14 images.
  images.Add(strip);
  EXPECT_EQ(images.GetImageCount(), 14);

  // Each slot holds a picture, and no two neighbours are the same picture.
  const wxImage image = strip.ConvertToImage();
  ASSERT_TRUE(image.HasAlpha());
  wxImage previous;
  for (int slot = 0; slot < 14; ++slot) {
    SCOPED_TRACE(slot);
    const wxImage part = image.GetSubImage(wxRect(slot * 24, 0, 24, 24));
    int opaque = 0;
    for (int y = 0; y < 24; ++y) {
      // More than 20 pixels with alpha above 128 means the slot is not blank.
      for (int x = 0; x < 24; ++x) opaque += part.GetAlpha(x, y) > 128 ? 1 : 0;
    }
    EXPECT_GT(opaque, 20);
    if (previous.IsOk()) {
      // Compares only the RGB bytes of neighbouring slots, 24 * 24 * 3 of them.
      EXPECT_NE(0, memcmp(previous.GetData(), part.GetData(), 24 * 24 * 3));
    }
    previous = part;
  }
}

TEST(ResourcesTest, PlainFileIconIsSmall) {
  const wxIcon icon = PlainFileIcon();
  ASSERT_TRUE(icon.IsOk());
  EXPECT_EQ(icon.GetWidth(), 16);
}

}  // namespace
