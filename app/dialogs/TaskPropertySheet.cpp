/*
 * Builds the task page, a panel of labelled fields, and the property sheet that holds it as its
 * only page. The sheet passes its init event to the page, which loads the members and fills the
 * category list. OK goes through the page's save, so the sheet closes only when every field is
 * valid. Cancel keeps the sheet's default handling and leaves the members as they were.
 */
#include "app/dialogs/TaskPropertySheet.h"

#include <wx/bmpcbox.h>
#include <wx/bookctrl.h>
#include <wx/textctrl.h>

#include "app/dialogs/DialogLayout.h"
#include "app/dialogs/SiteImages.h"

CPropPageTaskInfo::CPropPageTaskInfo(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
  const wxSize wide = DialogUnits(this, 160, -1);
  const wxSize narrow = DialogUnits(this, 50, -1);
  m_categoryList =
      new wxBitmapComboBox(this, IDC_TASK_CATEGORY, wxEmptyString, wxDefaultPosition, wide, 0, nullptr, wxCB_READONLY);
  m_serverEdit = new wxTextCtrl(this, IDC_TASK_SERVER, wxEmptyString, wxDefaultPosition, wide);
  m_portEdit = new wxTextCtrl(this, IDC_TASK_PORT, wxEmptyString, wxDefaultPosition, narrow);
  m_userNameEdit = new wxTextCtrl(this, IDC_TASK_USER, wxEmptyString, wxDefaultPosition, wide);
  m_passwordEdit = new wxTextCtrl(this, IDC_TASK_PASSWORD, wxEmptyString, wxDefaultPosition, wide, wxTE_PASSWORD);
  m_sourceFileEdit = new wxTextCtrl(this, IDC_TASK_SOURCE_FILE, wxEmptyString, wxDefaultPosition, wide);
  m_saveAsEdit = new wxTextCtrl(this, IDC_TASK_SAVE_AS, wxEmptyString, wxDefaultPosition, wide);
  m_threadsEdit = new wxTextCtrl(this, IDC_TASK_THREADS, wxEmptyString, wxDefaultPosition, narrow);

  wxFlexGridSizer* grid = NewFieldGrid(this);
  AddField(grid, this, u"类别", m_categoryList);
  AddField(grid, this, u"服务器", m_serverEdit);
  AddField(grid, this, u"端口", m_portEdit);
  AddField(grid, this, u"用户名", m_userNameEdit);
  AddField(grid, this, u"口令", m_passwordEdit);
  AddField(grid, this, u"源文件", m_sourceFileEdit);
  AddField(grid, this, u"另存为", m_saveAsEdit);
  AddField(grid, this, u"下载线程数", m_threadsEdit);
  // The number fields keep their own width.
  grid->GetItem(m_portEdit)->SetFlag(0);
  grid->GetItem(m_threadsEdit)->SetFlag(0);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid, 1, wxEXPAND | wxALL, DialogUnits(this, 7, 7).x);
  SetSizerAndFit(top);
}

void CPropPageTaskInfo::DoDataExchange(CDataExchange& dx) {
  dx.Text(m_passwordEdit, m_password);
  dx.Text(m_saveAsEdit, m_saveAs);
  dx.Text(m_serverEdit, m_server);
  // The port of a task is its peer's; the sheet of a downloaded file shows 0 and uses nothing.
  if (m_category == 2) {
    dx.Unsigned(m_portEdit, m_port);
  } else {
    dx.Unsigned(m_portEdit, m_port, kMinPort, kMaxPort);
  }
  dx.Text(m_sourceFileEdit, m_sourceFile);
  // Any int32 passes, negative thread counts included.
  dx.Signed(m_threadsEdit, m_threads);
  dx.Text(m_userNameEdit, m_userName);
}

void CPropPageTaskInfo::OnInitDialog() {
  // Loaded before the list has entries. The category is not part of the exchange, and the
  // selection is never read back into m_category.
  UpdateData(false);
  m_images.AddIcons(kSiteImageIcons, std::size(kSiteImageIcons));
  const wxBitmap image = m_images.GetBitmap(kListEntryImage);
  for (const char16_t* category : {u"下载任务", u"上传任务", u"已经下载"}) {
    m_categoryList->Append(ToWx(category), image);
  }
  // m_category is used as the index into the three entries; a value outside 0-2 leaves nothing
  // selected instead of passing a bad index.
  const bool known = m_category >= 0 && static_cast<unsigned>(m_category) < m_categoryList->GetCount();
  m_categoryList->SetSelection(known ? m_category : wxNOT_FOUND);
}

bool CPropPageTaskInfo::OnOK() { return UpdateData(true); }

CTaskPropertySheet::CTaskPropertySheet(const CString& caption, wxWindow* parent)
    : wxPropertySheetDialog(parent, wxID_ANY, ToWx(caption)) {
  // Must come before the relabelling, since FindWindow looks the buttons up by their ids.
  CreateButtons(wxOK | wxCANCEL);
  // The interface's own texts, whatever the desktop's language.
  FindWindow(wxID_OK)->SetLabel(ToWx(u"确定"));
  FindWindow(wxID_CANCEL)->SetLabel(ToWx(u"取消"));
  m_page = new CPropPageTaskInfo(GetBookCtrl());
  GetBookCtrl()->AddPage(m_page, ToWx(u"任务属性"));
  LayoutDialog();

  Bind(wxEVT_INIT_DIALOG, &CTaskPropertySheet::OnInitDialog, this);
  // OK is handled here, so the page's save decides whether the sheet closes.
  Bind(wxEVT_BUTTON, &CTaskPropertySheet::OnOk, this, wxID_OK);
}

void CTaskPropertySheet::OnInitDialog(wxInitDialogEvent&) { m_page->OnInitDialog(); }

void CTaskPropertySheet::OnOk(wxCommandEvent&) {
  // On a failure the sheet stays open, with the focus in the failing field.
  if (m_page->OnOK()) EndModal(wxID_OK);
}
