#pragma once

#include <wx/dialog.h>

class wxStaticText;

// The About box: the program's icon, name and version.
class CAboutDlg : public wxDialog {
 public:
  enum ControlId { IDC_VERSION_TEXT = 1047 };

  explicit CAboutDlg(wxWindow* parent);

 private:
  // Sets the version line as the dialog opens.
  void OnInitDialog(wxInitDialogEvent& event);

  wxStaticText* m_versionText;
};
