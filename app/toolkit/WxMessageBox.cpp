#include "app/toolkit/WxMessageBox.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "app/toolkit/WxText.h"
#include "platform/ui/MessageBox.h"

namespace {

const wxString kCaption = "Zelvano";

void ShowOnUiThread(const wxString& text) {
  wxMessageBox(text, kCaption, wxOK | wxICON_WARNING);
}

}  // namespace

void InstallWxMessageBox() { SetMessageBoxHook(&ShowMessageBox); }

void ShowMessageBox(const CString& text) {
  const wxString message = ToWx(text);
  if (wxIsMainThread()) {
    ShowOnUiThread(message);
  } else if (wxTheApp != nullptr) {
    wxTheApp->CallAfter([message] { ShowOnUiThread(message); });
  }
}

bool AskYesNo(const CString& text) {
  return wxMessageBox(ToWx(text), kCaption, wxYES_NO | wxICON_QUESTION) == wxYES;
}
