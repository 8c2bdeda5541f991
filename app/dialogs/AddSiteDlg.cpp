/*
 * Builds the add-site dialog: a grid of labelled fields and two buttons, laid out in dialog units.
 * The init event loads the members into the fields and fills the type list. Confirm saves the
 * fields back through DoDataExchange and closes only when every field is valid. Cancel closes
 * without touching the members.
 */
#include "app/dialogs/AddSiteDlg.h"

#include <wx/bmpcbox.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include "app/dialogs/DialogLayout.h"
#include "app/dialogs/SiteImages.h"

CAddSiteDlg::CAddSiteDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, ToWx(u"添加远程站点"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  const wxSize wide = DialogUnits(this, 140, -1);
  m_typeList =
      new wxBitmapComboBox(this, IDC_SITE_TYPE, wxEmptyString, wxDefaultPosition, wide, 0, nullptr, wxCB_READONLY);
  m_addressEdit = new wxTextCtrl(this, IDC_SITE_ADDRESS, wxEmptyString, wxDefaultPosition, wide);
  m_portEdit = new wxTextCtrl(this, IDC_SITE_PORT, wxEmptyString, wxDefaultPosition, DialogUnits(this, 50, -1));
  m_userNameEdit = new wxTextCtrl(this, IDC_SITE_USER, wxEmptyString, wxDefaultPosition, wide);
  m_passwordEdit = new wxTextCtrl(this, IDC_SITE_PASSWORD, wxEmptyString, wxDefaultPosition, wide, wxTE_PASSWORD);

  wxFlexGridSizer* grid = NewFieldGrid(this);
  AddField(grid, this, u"类型", m_typeList);
  AddField(grid, this, u"IP地址", m_addressEdit);
  AddField(grid, this, u"服务端口", m_portEdit);
  AddField(grid, this, u"用户名", m_userNameEdit);
  AddField(grid, this, u"口令", m_passwordEdit);
  // The port field keeps its own width.
  grid->GetItem(m_portEdit)->SetFlag(0);

  auto* confirm = new wxButton(this, IDC_SITE_CONFIRM, ToWx(u"确认"));
  auto* cancel = new wxButton(this, IDC_SITE_CANCEL, ToWx(u"取消"));
  // Enter presses Confirm, and the escape id makes Esc act like Cancel.
  confirm->SetDefault();
  SetEscapeId(IDC_SITE_CANCEL);
  const wxSize margin = DialogUnits(this, 7, 7);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(confirm);
  buttons->AddSpacer(DialogUnits(this, 4, 0).x);
  buttons->Add(cancel);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, margin.x);
  top->AddSpacer(margin.y);
  top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, margin.x);
  SetSizerAndFit(top);

  Bind(wxEVT_INIT_DIALOG, &CAddSiteDlg::OnInitDialog, this);
  Bind(wxEVT_BUTTON, &CAddSiteDlg::OnConfirm, this, IDC_SITE_CONFIRM);
  Bind(wxEVT_BUTTON, &CAddSiteDlg::OnCancel, this, IDC_SITE_CANCEL);
}

void CAddSiteDlg::DoDataExchange(CDataExchange& dx) {
  dx.Text(m_addressEdit, m_address);
  // A site without an address could never be reached.
  if (dx.saving() && !dx.failed() && CString(m_address).Trim().IsEmpty()) dx.Fail(m_addressEdit, kNoSiteAddressText);
  dx.Text(m_passwordEdit, m_password);
  // The exchange order is not the layout order. A failing port leaves m_userName unchanged, but
  // m_password has already been stored.
  dx.Unsigned(m_portEdit, m_port, kMinPort, kMaxPort);
  dx.Text(m_userNameEdit, m_userName);
}

void CAddSiteDlg::OnInitDialog(wxInitDialogEvent&) {
  // Loads while the type list is still empty; the list's selection is not part of the exchange.
  UpdateData(false);
  m_images.AddIcons(kSiteImageIcons, std::size(kSiteImageIcons));
  const wxBitmap image = m_images.GetBitmap(kListEntryImage);
  for (const char16_t* type : {u"Zelvano", u"Ftp", u"Other"}) m_typeList->Append(ToWx(type), image);
  // No type is selected at the start.
  m_typeList->SetSelection(wxNOT_FOUND);
}

void CAddSiteDlg::OnConfirm(wxCommandEvent&) {
  if (UpdateData(true)) EndModal(wxID_OK);
}

void CAddSiteDlg::OnCancel(wxCommandEvent&) { EndModal(wxID_CANCEL); }
