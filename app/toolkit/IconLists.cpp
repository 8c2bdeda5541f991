/*
 * Maps Windows-form paths to the desktop's file-type icons and descriptions, and fills wx image
 * lists with icons. ContentTypeOf finds a MIME type, and ThemeIcon and FileTypeName turn it into a
 * 16-pixel theme icon or a readable name. CFileIconList keeps one image index per key in indexes_,
 * so the theme is consulted only for keys it has not seen. CIconImageList fills its list from the
 * program's own icon resources instead.
 */
#include "app/toolkit/IconLists.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <optional>

#include "app/toolkit/Resources.h"
#include "platform/fs/WindowsPath.h"

namespace {

constexpr int kIconSize = 16;

// Appends `icon`; -1 for a null icon, which wx would assert on.
int AddIcon(wxImageList& list, const wxIcon& icon) { return icon.IsOk() ? list.Add(icon) : -1; }

// Only a host path that exists as a directory is checked on disk; anything else is guessed from
// the name after the last backslash alone, with no content bytes, so "d:\r\x.bin" is typed from
// "x.bin".
std::string ContentTypeOf(const CString& path) {
  const std::optional<std::string> host = MapToHostPath(path);
  struct stat status {};
  if (host && stat(host->c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return "inode/directory";
  const int slash = path.ReverseFind(u'\\');
  const std::string name = path.Mid(slash + 1).ToUtf8();
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
  std::string result = type != nullptr ? type : "";
  g_free(type);
  return result;
}

wxIcon ThemeIcon(const std::string& contentType) {
  GIcon* gicon = g_content_type_get_icon(contentType.c_str());
  if (gicon == nullptr) return wxIcon();
  // FORCE_SIZE scales the theme's image to 16 pixels even when the theme holds only other sizes,
  // so every image fits the 16 x 16 lists.
  GtkIconInfo* info =
      gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), gicon, kIconSize, GTK_ICON_LOOKUP_FORCE_SIZE);
  g_object_unref(gicon);
  if (info == nullptr) return wxIcon();
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  if (pixbuf == nullptr) return wxIcon();
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap(pixbuf));  // the bitmap takes the pixbuf's reference
  return icon;
}

}  // namespace

int CIconImageList::AddIcons(const int* ids, int count) {
  // Only the last icon's index comes back: with three ids whose third has no resource, the first
  // two are appended and the call gives -1.
  const bool created = Create(kIconSize, kIconSize, true, 5);
  if (count < 1) return created ? 1 : 0;
  int index = -1;
  for (int i = 0; i < count; ++i) index = AddIcon(*this, LoadIconResource(ids[i], kIconSize));
  return index;
}

int CFileIconList::GetIconIndex(const CString& key, const wxIcon& icon) {
  // A known key returns its first index even when `icon` differs; a failed add stores nothing, so
  // a later call with that key tries again.
  if (auto found = indexes_.find(key); found != indexes_.end()) return found->second;
  const int index = AddIcon(*this, icon);
  if (index >= 0) indexes_.emplace(key, index);
  return index;
}

int CFileIconList::GetFileIconIndex(const CString& key, const CString& path) {
  // Checking the cache first spares the content-type guess and the theme lookup for a key already
  // seen.
  if (auto found = indexes_.find(key); found != indexes_.end()) return found->second;
  return GetIconIndex(key, FileTypeIcon(path));
}

wxIcon FileTypeIcon(const CString& path) {
  const std::string type = ContentTypeOf(path);
  // The result is null only when the plain file icon is missing as well.
  wxIcon icon = type.empty() ? wxIcon() : ThemeIcon(type);
  return icon.IsOk() ? icon : PlainFileIcon();
}

CString FileTypeName(const CString& path) {
  const std::string type = ContentTypeOf(path);
  if (type.empty()) return CString();
  gchar* description = g_content_type_get_description(type.c_str());
  const CString name = description != nullptr ? CString::FromUtf8(description) : CString();
  g_free(description);
  return name;
}
