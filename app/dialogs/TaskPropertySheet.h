#pragma once

#include <cstdint>

#include <wx/panel.h>
#include <wx/propdlg.h>

#include "app/ddx/DialogDataExchange.h"
#include "app/toolkit/IconLists.h"
#include "platform/text/CString.h"

class wxBitmapComboBox;
class wxTextCtrl;

// "任务属性": a task's connection data. The caller fills the members before the sheet is shown and
// reads them after it closed with OK; the page stores nothing itself.
class CPropPageTaskInfo : public wxPanel, public CDataExchangeWindow {
 public:
  enum ControlId {
    IDC_TASK_CATEGORY = 1044,
    IDC_TASK_PASSWORD = 1021,
    IDC_TASK_SAVE_AS = 1006,
    IDC_TASK_SERVER = 1012,
    IDC_TASK_PORT = 1013,
    IDC_TASK_SOURCE_FILE = 1004,
    IDC_TASK_THREADS = 1011,
    IDC_TASK_USER = 1020,
  };
  // The port range the page accepts: a larger number is no port.
  static constexpr uint32_t kMinPort = 1;
  static constexpr uint32_t kMaxPort = 65535;

  explicit CPropPageTaskInfo(wxWindow* parent);

  void DoDataExchange(CDataExchange& dx) override;
  // Fills the category list, selects entry m_category, and shows the members.
  void OnInitDialog();
  // Takes the fields into the members; false (the sheet stays open) when a field fails.
  bool OnOK();

  // 0 "下载任务", 1 "上传任务", 2 "已经下载"; set through CTaskPropertySheet::SetCategory.
  int m_category = 0;
  CString m_password;
  CString m_saveAs;
  CString m_server;
  uint32_t m_port = 0;
  CString m_sourceFile;
  int32_t m_threads = 0;
  CString m_userName;

 private:
  CIconImageList m_images;
  wxBitmapComboBox* m_categoryList;
  wxTextCtrl* m_passwordEdit;
  wxTextCtrl* m_saveAsEdit;
  wxTextCtrl* m_serverEdit;
  wxTextCtrl* m_portEdit;
  wxTextCtrl* m_sourceFileEdit;
  wxTextCtrl* m_threadsEdit;
  wxTextCtrl* m_userNameEdit;
};

// The sheet around the one task page, with OK and Cancel and no Apply:
//   CTaskPropertySheet sheet(u"任务属性", parent);
//   sheet.SetCategory(1);
//   sheet.Page().m_server = ...;
//   if (sheet.ShowModal() == wxID_OK) { ... sheet.Page().m_port ... }
class CTaskPropertySheet : public wxPropertySheetDialog {
 public:
  // Opens on its one page.
  CTaskPropertySheet(const CString& caption, wxWindow* parent);

  void SetCategory(int category) { m_page->m_category = category; }
  CPropPageTaskInfo& Page() { return *m_page; }

 private:
  void OnInitDialog(wxInitDialogEvent& event);
  void OnOk(wxCommandEvent& event);

  CPropPageTaskInfo* m_page;
};
