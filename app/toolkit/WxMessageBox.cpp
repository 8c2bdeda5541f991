/*
 * Shows the program's warning boxes and yes/no questions through wxMessageDialog, converting paths
 * in the text and relabelling the buttons first; ShowMessageBox becomes the engine's message-box
 * hook once InstallWxMessageBox runs.
 */
#include "app/toolkit/WxMessageBox.h"

#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "app/toolkit/WxText.h"
#include "common/paths/PathHelpers.h"
#include "platform/ui/MessageBox.h"

namespace {

const wxString kCaption = "Zelvano";

// A box with the Chinese button texts the system's own boxes have; the answer is wxID_OK, wxID_YES or
// wxID_NO.
int RunBox(const wxString& text, long style) {
  wxMessageDialog box(nullptr, text, kCaption, style);
  box.SetOKLabel(ToWx(u"确定"));
  box.SetYesNoLabels(ToWx(u"是"), ToWx(u"否"));
  return box.ShowModal();
}

void ShowOnUiThread(const wxString& text) { RunBox(text, wxOK | wxICON_WARNING); }

}  // namespace

void InstallWxMessageBox() { SetMessageBoxHook(&ShowMessageBox); }

void ShowMessageBox(const CString& text) {
  const wxString message = ToWx(DisplayPathsIn(text));
  if (wxIsMainThread()) {
    ShowOnUiThread(message);
  } else if (wxTheApp != nullptr) {
    // The text is captured by value so that the queued call outlives this one; with no app object
    // the box is not shown.
    wxTheApp->CallAfter([message] { ShowOnUiThread(message); });
  }
}

bool AskYesNo(const CString& text, DefaultButton enter) {
  const long style = wxYES_NO | wxICON_QUESTION | (enter == DefaultButton::No ? wxNO_DEFAULT : 0);
  return RunBox(ToWx(DisplayPathsIn(text)), style) == wxID_YES;
}
