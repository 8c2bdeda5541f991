/*
 * Tests the icon image lists and the desktop file-type lookups: CIconImageList filled from a table
 * of resource ids, CFileIconList caching one image per key, and FileTypeIcon and FileTypeName for
 * real files in a temporary folder.
 */
#include "app/toolkit/IconLists.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/toolkit/Resources.h"
#include "platform/fs/WindowsPath.h"
#include "tests/support/TempDir.h"

namespace {

TEST(IconImageListTest, AddsTheTableInOrder) {
  const int ids[] = {158, 157, 162, 164, 165, 168, 166, 167, 150, 177, 178, 155};
  CIconImageList list;
  // Twelve ids are expected to answer 11 and to leave twelve 16x16 images.
  EXPECT_EQ(list.AddIcons(ids, 12), 11);
  EXPECT_EQ(list.GetImageCount(), 12);
  EXPECT_EQ(list.GetSize(), wxSize(16, 16));
}

TEST(IconImageListTest, EmptyTableGivesTheCreatedListAndAMissingIconFails) {
  CIconImageList empty;
  EXPECT_EQ(empty.AddIcons(nullptr, 0), 1);
  EXPECT_EQ(empty.GetImageCount(), 0);

  const int ids[] = {158, 999};
  CIconImageList list;
  // The first id is added before the unknown one fails, so one image remains after the -1.
  EXPECT_EQ(list.AddIcons(ids, 2), -1);
  EXPECT_EQ(list.GetImageCount(), 1);
}

TEST(FileIconListTest, OneImagePerExactKey) {
  CFileIconList list;
  const wxIcon first = LoadIconResource(156);
  const wxIcon second = LoadIconResource(155);

  EXPECT_EQ(list.GetIconIndex(u"txt", first), 0);
  // A known key answers its index and ignores the new icon; keys are exact, so TXT gets a second
  // image.
  EXPECT_EQ(list.GetIconIndex(u"txt", second), 0);
  EXPECT_EQ(list.GetImageCount(), 1);
  EXPECT_EQ(list.GetIconIndex(u"TXT", first), 1);
  EXPECT_EQ(list.GetImageCount(), 2);
}

TEST(FileIconListTest, NullIconIsNotRememberedSoALaterCallAddsIt) {
  CFileIconList list;
  // A null icon answers -1 and caches nothing, so the same key later gets image 0.
  EXPECT_EQ(list.GetIconIndex(u"mp3", wxIcon()), -1);
  EXPECT_EQ(list.GetImageCount(), 0);
  EXPECT_EQ(list.GetIconIndex(u"mp3", LoadIconResource(156)), 0);
  EXPECT_EQ(list.GetImageCount(), 1);
}

TEST(FileIconListTest, FileTypesGetSmallIconsFromTheDesktopOrThePlainOne) {
  zelvano::testing::TempDir dir;
  mkdir(dir.Join("folder").c_str(), 0755);
  CFileIconList list;
  struct Case {
    const char16_t* key;
    std::string path;
  };
  const Case cases[] = {{u"directory", dir.Join("folder")},
                        {u"txt", dir.Join("notes.txt")},
                        {u"qqzzxx", dir.Join("odd.qqzzxx")},
                        {u"README", dir.Join("README")}};
  int expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CString path = HostToWindowsPath(c.path);
    const wxIcon icon = FileTypeIcon(path);
    ASSERT_TRUE(icon.IsOk());
    EXPECT_EQ(icon.GetWidth(), 16);
    EXPECT_EQ(icon.GetHeight(), 16);
    EXPECT_EQ(list.GetFileIconIndex(c.key, path), expected);
    // On a repeat the key alone decides: a path that does not exist still gets the key's earlier
    // index, and each new key takes the next index, 0 to 3.
    EXPECT_EQ(list.GetFileIconIndex(c.key, HostToWindowsPath(dir.Join("other"))), expected);
    ++expected;
  }
  EXPECT_EQ(list.GetImageCount(), 4);
}

TEST(FileIconListTest, FileTypesHaveTheDesktopsNames) {
  zelvano::testing::TempDir dir;
  mkdir(dir.Join("folder").c_str(), 0755);
  // The names follow the user's language: only their presence is certain.
  const CString folder = FileTypeName(HostToWindowsPath(dir.Join("folder")));
  const CString text = FileTypeName(HostToWindowsPath(dir.Join("notes.txt")));
  EXPECT_FALSE(folder.IsEmpty());
  EXPECT_FALSE(text.IsEmpty());
  EXPECT_NE(folder, text);
}

}  // namespace
