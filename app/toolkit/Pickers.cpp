/*
 * Folder and open-file pickers on wx dialogs, with a process-wide answer hook for tests. Each
 * public call builds a PickerRequest and passes it to ShowPicker, which hands it to the function
 * set through SetPickerAnswer when there is one and otherwise runs the modal dialog. The chosen
 * host path comes back converted to Windows form.
 */
#include "app/toolkit/Pickers.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>

#include "app/toolkit/WxText.h"
#include "platform/fs/WindowsPath.h"

namespace {

// One entry listing the media types first; its last pattern is "*", since GTK's "*.*" matches only
// names with a dot.
const wxString kOpenFileWildcard =
    "MP3 Files (*.mp3) MOV Files (*.mov) JPG Files (*.jpg) All Files (*.*)|*.mp3;*.mov;*.jpg;*";

PickerAnswer& Answer() {
  // A function-local static, so the answer exists on first use, whichever call reaches it first.
  static PickerAnswer answer;
  return answer;
}

std::optional<std::string> ShowPicker(wxWindow* owner, const PickerRequest& request) {
  if (Answer()) return Answer()(request);
  if (request.kind == PickerRequest::Kind::Folder) {
    wxDirDialog dialog(owner, request.title, wxString(), wxDD_DEFAULT_STYLE);
    // An OK with an empty path counts as a cancel.
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty()) return std::nullopt;
    return dialog.GetPath().utf8_string();
  }
  wxFileDialog dialog(owner, request.title, wxString(), wxString(), request.wildcard, wxFD_OPEN);
  if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty()) return std::nullopt;
  return dialog.GetPath().utf8_string();
}

}  // namespace

void SetPickerAnswer(PickerAnswer answer) { Answer() = std::move(answer); }

CString BrowseForFolder(wxWindow* owner, const CString& title) {
  if (owner == nullptr) return CString();
  const std::optional<std::string> chosen = ShowPicker(owner, {PickerRequest::Kind::Folder, ToWx(title), wxString()});
  if (!chosen) return CString();
  CString path = HostToWindowsPath(*chosen);
  // A drive root such as "d:\" has three characters and keeps its form; "d:\r" becomes "d:\r\".
  if (path.GetLength() > 3) path += u"\\";
  return path;
}

CString ChooseOpenFile() {
  const std::optional<std::string> chosen =
      ShowPicker(nullptr, {PickerRequest::Kind::OpenFile, wxString::FromUTF8("打开"), kOpenFileWildcard});
  return chosen ? HostToWindowsPath(*chosen) : CString();
}
