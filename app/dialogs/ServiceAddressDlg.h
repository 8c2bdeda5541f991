#pragma once

#include <wx/dialog.h>

#include "platform/text/CString.h"

class wxComboBox;

// Lets the user choose, among the addresses of the host's network adapters, the one the share
// service listens on. After ShowModal() gives wxID_OK the caller reads m_selection: the entry the user
// chose, or empty when none was chosen (text typed into the edit part is not a choice).
class CServiceAddressDlg : public wxDialog {
 public:
  enum ControlId {
    IDC_SERVICE_ADDRESS = 1046,
    IDC_SERVICE_OK = 1005,
    IDC_SERVICE_CANCEL = 1007,
  };

  explicit CServiceAddressDlg(wxWindow* parent);

  CString m_selection;

 private:
  void OnInitDialog(wxInitDialogEvent& event);
  // Lists the adapters' addresses, sorted by their text.
  void FillAddresses();
  void OnSelChangeAddress(wxCommandEvent& event);
  void OnOk(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);

  wxComboBox* m_addressList;
};
