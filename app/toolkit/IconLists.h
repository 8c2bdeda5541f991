#pragma once

#include <map>

#include <wx/icon.h>
#include <wx/imaglist.h>

#include "platform/text/CString.h"
#include "platform/ui/ListView.h"

// A 16 x 16 image list filled from a table of icon resources.
class CIconImageList : public wxImageList {
 public:
  // Creates the list and appends the icons of `ids` in order. Gives the index of the last icon
  // appended (-1 when that icon is missing), or, when `count` is less than 1, 1 for the created list.
  int AddIcons(const int* ids, int count);
};

// File icons collected under a text key (exact, case-sensitive), one image per key; an image once
// added stays for the life of the list. The owner gives it to its list control, which does not own it.
class CFileIconList : public wxImageList, public IFileIconList {
 public:
  CFileIconList() : wxImageList(16, 16, false, 10) {}

  // The image index for `key`, adding a copy of `icon` when the key is new; -1 when the icon cannot
  // be added (a null icon), and then nothing is remembered.
  int GetIconIndex(const CString& key, const wxIcon& icon);

  // The same with the icon of the file's type, from the desktop's MIME data and icon theme.
  int GetFileIconIndex(const CString& key, const CString& path) override;

 private:
  std::map<CString, int> indexes_;
};

// The 16 x 16 icon of the type of the file or directory at `path` (Windows form): the desktop's icon
// for its MIME type, or the plain file icon when the desktop has none.
wxIcon FileTypeIcon(const CString& path);
// The desktop's description of that type, in the user's language; empty when it has none.
CString FileTypeName(const CString& path);
