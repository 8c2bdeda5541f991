#pragma once

#include <cstdint>

#include <wx/dialog.h>

#include "app/ddx/DialogDataExchange.h"
#include "app/toolkit/IconLists.h"
#include "platform/text/CString.h"

class wxBitmapComboBox;
class wxTextCtrl;

// "添加远程站点": asks for the address, port, user name and password of a remote site. It stores
// nothing itself: after ShowModal() gives wxID_OK the caller reads the members. The site type list
// is shown but its choice is not taken over.
class CAddSiteDlg : public wxDialog, public CDataExchangeWindow {
 public:
  enum ControlId {
    IDC_SITE_TYPE = 1043,
    IDC_SITE_ADDRESS = 1018,
    IDC_SITE_PASSWORD = 1021,
    IDC_SITE_PORT = 1019,
    IDC_SITE_USER = 1020,
    IDC_SITE_CONFIRM = 1016,
    IDC_SITE_CANCEL = 1017,
  };
  // The port range the dialog accepts.
  static constexpr uint32_t kMinPort = 1025;
  static constexpr uint32_t kMaxPort = 65000;

  explicit CAddSiteDlg(wxWindow* parent);

  void DoDataExchange(CDataExchange& dx) override;

  CString m_address;
  CString m_password;
  uint32_t m_port = 8088;
  CString m_userName;

 private:
  void OnInitDialog(wxInitDialogEvent& event);
  // The OK handling: closes with wxID_OK once every field is valid.
  void OnConfirm(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);

  CIconImageList m_images;
  wxBitmapComboBox* m_typeList;
  wxTextCtrl* m_addressEdit;
  wxTextCtrl* m_passwordEdit;
  wxTextCtrl* m_portEdit;
  wxTextCtrl* m_userNameEdit;
};

// The message of an empty address.
inline constexpr char16_t kNoSiteAddressText[] = u"请输入远程站点的IP地址!";
