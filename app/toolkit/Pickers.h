#pragma once

#include <functional>
#include <optional>
#include <string>

#include <wx/string.h>
#include <wx/window.h>

#include "platform/text/CString.h"

// The folder and file pickers. The chosen host path comes back in Windows form.

// Asks for a folder under `owner`; empty text when there is no owner or the user cancels. A chosen
// path longer than a drive root gets a trailing backslash.
CString BrowseForFolder(wxWindow* owner, const CString& title);

// Asks for a file to open (media files first, then every file); empty text when the user cancels.
CString ChooseOpenFile();

// What a picker asks; tests answer it through SetPickerAnswer instead of a dialog.
struct PickerRequest {
  enum class Kind { Folder, OpenFile };
  Kind kind;
  wxString title;
  wxString wildcard;  // the file dialog's filter (empty for folders)
};

// Gives the chosen host path, or nothing when the user cancels.
using PickerAnswer = std::function<std::optional<std::string>(const PickerRequest&)>;

// Answers every picker with `answer` instead of showing a dialog; an empty function shows dialogs
// again.
void SetPickerAnswer(PickerAnswer answer);
