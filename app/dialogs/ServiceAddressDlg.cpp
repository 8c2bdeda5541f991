/*
 * Fills a combo box with the host adapters' addresses in text order and records the entry the user
 * picks. OK and Cancel only end the modal loop, so m_selection holds the last pick.
 */
#include "app/dialogs/ServiceAddressDlg.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/stattext.h>

#include "app/dialogs/AdapterAddresses.h"
#include "app/dialogs/DialogLayout.h"

CServiceAddressDlg::CServiceAddressDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  auto* prompt = new wxStaticText(this, wxID_ANY, ToWx(u"选择一个服务的IP地址"));
  // Sorted by the dialog itself: the toolkit's own sorting follows the locale's collation.
  m_addressList = new wxComboBox(this, IDC_SERVICE_ADDRESS, wxEmptyString, wxDefaultPosition,
                                 DialogUnits(this, 120, -1), 0, nullptr, wxCB_DROPDOWN);
  auto* ok = new wxButton(this, IDC_SERVICE_OK, ToWx(u"确定"));
  auto* cancel = new wxButton(this, IDC_SERVICE_CANCEL, ToWx(u"取消"));
  ok->SetDefault();
  SetEscapeId(IDC_SERVICE_CANCEL);

  const wxSize margin = DialogUnits(this, 7, 7);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(ok);
  buttons->AddSpacer(DialogUnits(this, 4, 0).x);
  buttons->Add(cancel);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(prompt, 0, wxLEFT | wxRIGHT | wxTOP, margin.x);
  top->AddSpacer(DialogUnits(this, 0, 4).y);
  top->Add(m_addressList, 0, wxEXPAND | wxLEFT | wxRIGHT, margin.x);
  top->AddSpacer(margin.y);
  top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, margin.x);
  SetSizerAndFit(top);

  Bind(wxEVT_INIT_DIALOG, &CServiceAddressDlg::OnInitDialog, this);
  Bind(wxEVT_COMBOBOX, &CServiceAddressDlg::OnSelChangeAddress, this, IDC_SERVICE_ADDRESS);
  Bind(wxEVT_BUTTON, &CServiceAddressDlg::OnOk, this, IDC_SERVICE_OK);
  Bind(wxEVT_BUTTON, &CServiceAddressDlg::OnCancel, this, IDC_SERVICE_CANCEL);
}

void CServiceAddressDlg::OnInitDialog(wxInitDialogEvent&) { FillAddresses(); }

void CServiceAddressDlg::FillAddresses() {
  for (const CString& address : ReadAdapterAddresses()) {
    // Before the first entry whose text is greater, compared unit by unit.
    unsigned int position = 0;
    while (position < m_addressList->GetCount() && !(address < FromWx(m_addressList->GetString(position)))) {
      ++position;
    }
    m_addressList->Insert(ToWx(address), position);
  }
}

void CServiceAddressDlg::OnSelChangeAddress(wxCommandEvent&) {
  const int selected = m_addressList->GetSelection();
  // Only a pick from the list changes m_selection; typing into the edit part sends no
  // wxEVT_COMBOBOX.
  if (selected != wxNOT_FOUND) m_selection = FromWx(m_addressList->GetString(static_cast<unsigned int>(selected)));
}

// The text of the edit part is not read here.
void CServiceAddressDlg::OnOk(wxCommandEvent&) { EndModal(wxID_OK); }

void CServiceAddressDlg::OnCancel(wxCommandEvent&) { EndModal(wxID_CANCEL); }
